#!/bin/sh
# Builds everything with AddressSanitizer, LeakSanitizer and UBSan into
# ./build-asan and runs every test there. A memory error, undefined behaviour
# or leak in any program (binq, the driver, the service manager, fixtures)
# makes it exit with status 86, which the sandbox reports as a failure.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
# Line tables are all a report needs; -O1 builds in two thirds of the time.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBINQ_SANITIZE=ON -DBINQ_BENCH=OFF \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build build-asan
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && symbolize="external_symbolizer_path=$symbolizer" || symbolize="symbolize=0"
ASAN_OPTIONS="exitcode=86:detect_leaks=1:$symbolize" \
LSAN_OPTIONS="exitcode=86" \
UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1" \
    ctest --test-dir build-asan --output-on-failure -j2
