#!/usr/bin/env bash
# Runs every benchmark and prints its tables: the reader link (bench/link),
# the window (bench/gui) and its exchange log window (bench/logwindow). Each
# figure is measured against a baseline in the same run (cat, picocom, a bare
# dialog, a pty ping-pong, the window without its log window).
#
#   bench/run-all.sh [BUILD-FOLDER]      default: ./build, as made by `make build`
#   QUICK=1 bench/run-all.sh ...         a short smoke run (about a minute)
#
# The output is also kept in BUILD-FOLDER/bench-results.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TESTS=OFF >/dev/null
fi
cached() { sed -n "s/^$1:BOOL=//p" "$build/CMakeCache.txt"; }
if [ "$(cached ORV_BENCH)" = OFF ]; then
  echo "$build was set up with ORV_BENCH=OFF: no benchmarks to run" >&2
  exit 1
fi
targets=(link_bench)
if [ "$(cached ORV_GUI)" = OFF ]; then
  echo "$build was set up with ORV_GUI=OFF: only the reader link's benchmark runs" >&2
else
  targets+=(gui_bench logwindow_bench)
fi
cmake --build "$build" --target "${targets[@]}" -j "${JOBS:-2}" >/dev/null

quick="${QUICK:-}"
[ "$quick" = 0 ] && quick=""
if [ -n "$quick" ]; then
  link_args=(5 2)
else
  link_args=(50 10)
fi

status=0
{
  echo "Benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr)," \
    "tree $(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)"
  echo
  echo "== Reader link without the window (bench/link)"
  "$build/bench/link/link_bench" "${link_args[@]}" || status=1
  if [[ " ${targets[*]} " == *" gui_bench "* ]]; then
    "$build/bench/gui/gui_bench" || status=1
    "$build/bench/logwindow/logwindow_bench" || status=1
  fi
} 2>&1 | tee "$build/bench-results.txt"
status=$(( status | PIPESTATUS[0] ))
echo
echo "Results kept in $build/bench-results.txt"
exit "$status"
