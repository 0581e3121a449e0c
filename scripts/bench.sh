#!/bin/sh
# Builds everything and runs the benchmarks inside a private platform.
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh
tools/sandbox -- build/bin/transport_bench "$@"
build/bin/tool_bench
