#!/usr/bin/env bash
# Reader link benchmark: streams MEGABYTES of reply lines through a
# pseudo-terminal into the serial port, command channel and console, and
# the same stream into cat, then measures an idle open port for 10 s.
#
#   bench/link/run.sh [MEGABYTES] [BUILD-FOLDER]
#
# MEGABYTES defaults to 50. BUILD-FOLDER defaults to ./build when it exists
# (as made by `make build`), otherwise ./build-bench-link is set up without
# the Qt parts.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
megabytes="${1:-50}"
build="${2:-}"
if [ -z "$build" ]; then
  if [ -f "$root/build/CMakeCache.txt" ]; then
    build="$root/build"
  else
    build="$root/build-bench-link"
  fi
fi
case "$build" in /*) ;; *) build="$root/$build" ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_GUI=OFF -DORV_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target link_bench -j "${JOBS:-2}" >/dev/null
exec "$build/bench/link/link_bench" "$megabytes" 10
