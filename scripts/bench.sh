#!/bin/sh
# Builds everything and runs the benchmarks inside private platforms, each
# twice: as the machine runs, and with the whole instance on one CPU (the
# first we may use), where a process that spins takes the CPU from the one
# it waits for. The mask is set on the sandbox, and every process it starts
# inherits it; tool_bench makes both passes itself.
#
#   sh scripts/bench.sh [TRANSPORT_BENCH_ARGS...]
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
echo "== transport_bench, as the machine runs"
tools/sandbox -- build/bin/transport_bench "$@"
echo
echo "== transport_bench, the instance on CPU $cpu"
taskset --cpu-list "$cpu" tools/sandbox -- build/bin/transport_bench "$@"
build/bin/tool_bench
