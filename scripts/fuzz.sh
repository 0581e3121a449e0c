#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer into ./build-fuzz and runs
# each for SECONDS (default 60), two at a time, on a scratch copy of its seed
# corpus: new inputs and crash reproducers go under build-fuzz/runs/TARGET,
# never into the tree. Prints each target's executions and whether it
# crashed; exits non-zero if any did.
#
#   sh scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Targets: parcel_reader driver_frames service_registry arg_encoder
# reply_decoder path_calls (all when none is named). See docs/development.md.
set -eu
cd "$(dirname "$0")/.."
all="parcel_reader driver_frames service_registry arg_encoder reply_decoder path_calls"
seconds=60
case "${1:-}" in
    '' | *[!0-9]*) ;;
    *) seconds=$1; shift ;;
esac
targets=${*:-$all}
for t in $targets; do
    case " $all " in
        *" $t "*) ;;
        *) echo "scripts/fuzz.sh: unknown target '$t' (targets: $all)" >&2; exit 2 ;;
    esac
done

sh scripts/setup.sh fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBINQ_FUZZ=ON -DBINQ_TESTS=OFF -DBINQ_BENCH=OFF >/dev/null
# shellcheck disable=SC2046
cmake --build build-fuzz -j2 --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
runs=build-fuzz/runs

start() {
    dir=$runs/$1
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/crashes"
    cp fuzz/corpus/"$1"/* "$dir/corpus/"
    build-fuzz/fuzz/fuzz_"$1" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$dir/crashes/" "$dir/corpus" >"$dir/log" 2>&1 &
}

# Prints one line for a finished target; false when it crashed.
report() {
    dir=$runs/$1
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")
    if [ "$2" -ne 0 ] || [ -n "$(ls -A "$dir/crashes")" ]; then
        echo "$1: CRASHED after ${execs:-?} executions; log $dir/log, input in $dir/crashes/"
        return 1
    fi
    echo "$1: ${execs:-?} executions (${speed:-?}/s), no crash"
}

failed=0
set -- $targets
while [ $# -gt 0 ]; do
    first=$1; shift
    start "$first"; pid1=$!
    second=""
    if [ $# -gt 0 ]; then
        second=$1; shift
        start "$second"; pid2=$!
    fi
    status=0; wait "$pid1" || status=$?
    report "$first" "$status" || failed=1
    if [ -n "$second" ]; then
        status=0; wait "$pid2" || status=$?
        report "$second" "$status" || failed=1
    fi
done
exit "$failed"
