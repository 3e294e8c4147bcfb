#!/bin/sh
# Runs every libFuzzer target of a fuzzing build for a while.
#
#   tests/fuzz/run.sh BUILD SECONDS
#
# BUILD is a build folder configured with CXX=clang++ -DORV_FUZZ=ON (the
# Makefile's `make fuzz` and `make test-fuzz` make build-fuzz that way) in
# which the target "fuzzers" was built. Each target runs SECONDS on its
# working corpus BUILD/fuzz-corpus/<target>, which grows from run to run and
# starts from the kept inputs in tests/fuzz/corpus/<target>. An input that
# breaks a rule or crashes is written to BUILD/fuzz-crashes/<target>/ and the
# script fails; each target's full output is in BUILD/fuzz-logs/<target>.log.
# Replay a found input with: BUILD/tests/fuzz/<target>_fuzz FILE
set -u

build=${1:?usage: run.sh BUILD SECONDS}
seconds=${2:?usage: run.sh BUILD SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
status=0

for target in channel reply board transcript; do
    exe="$build/tests/fuzz/${target}_fuzz"
    if [ ! -x "$exe" ]; then
        echo "run.sh: $exe is missing: configure $build with CXX=clang++ -DORV_FUZZ=ON and build the target fuzzers" >&2
        exit 2
    fi
    corpus="$build/fuzz-corpus/$target"
    crashes="$build/fuzz-crashes/$target"
    log="$build/fuzz-logs/$target.log"
    mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
    printf '%s: %s s ... ' "$target" "$seconds"
    if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$corpus" "$here/corpus/$target" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "passed, $runs inputs, $(ls "$corpus" | wc -l) in the corpus"
    else
        echo "FAILED (see $log):"
        tail -n 30 "$log"
        status=1
    fi
done
exit $status
