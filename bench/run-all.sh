#!/usr/bin/env bash
# Runs every benchmark and prints its tables: the reader link (bench/link),
# the script engine (bench/script), the window (bench/gui) and its exchange
# log window (bench/logwindow). Each figure is measured against a baseline in
# the same run (cat, picocom, CuteCom, a bare dialog, a pty ping-pong, the
# window without its log window). The window runs offscreen and, when Xvfb
# is installed, on a virtual X display.
#
#   bench/run-all.sh [BUILD-FOLDER]      default: ./build, as made by `make build`
#   QUICK=1 bench/run-all.sh ...         a short smoke run (about two minutes)
#   X=0 bench/run-all.sh ...             the window offscreen only
#   COMPARE=OTHER-BUILD/bench/gui/gui_bench COMPARE_NAME=before bench/run-all.sh ...
#                                        another tree's window alongside, same run
#
# The output is also kept in BUILD-FOLDER/bench-results.txt, with screenshots
# of the window and of CuteCom halfway through the last rate runs
# (BUILD-FOLDER/bench-*.png).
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
targets=(link_bench script_bench)
if [ "$(cached ORV_GUI)" = OFF ]; then
  echo "$build was set up with ORV_GUI=OFF: the window's benchmark does not run" >&2
else
  targets+=(gui_bench logwindow_bench)
fi
cmake --build "$build" --target "${targets[@]}" -j "${JOBS:-2}" >/dev/null

quick="${QUICK:-}"
[ "$quick" = 0 ] && quick=""
if [ -n "$quick" ]; then
  link_args=(5 2)
  script_args=(1000 3 20000)
else
  link_args=(50 10)
  script_args=(5000 7 100000)
fi

status=0
{
  echo "Benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr)," \
    "tree $(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)"
  echo
  echo "== Reader link without the window (bench/link)"
  "$build/bench/link/link_bench" "${link_args[@]}" || status=1
  echo
  echo "== Script engine on the simulated board (bench/script)"
  "$build/bench/script/script_bench" "${script_args[@]}" || status=1
  if [[ " ${targets[*]} " == *" gui_bench "* ]]; then
    BENCH_SHOTS="$build" "$build/bench/gui/gui_bench" || status=1
    "$build/bench/logwindow/logwindow_bench" || status=1
  fi
} 2>&1 | tee "$build/bench-results.txt"
status=$(( status | PIPESTATUS[0] ))
echo
echo "Results kept in $build/bench-results.txt"
exit "$status"
