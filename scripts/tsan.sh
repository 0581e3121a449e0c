#!/bin/sh
# Builds the platform and its tests with ThreadSanitizer into ./build-tsan
# and runs the tests that start platform processes or threads there. A data
# race, a lock taken in two orders or a misuse of a mutex in any program
# (the driver, the service manager, fixtures, binq, the tests themselves)
# makes it exit with status 86, which the sandbox reports as a failure.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
# Line tables are all a report needs, and -O1 keeps races where they are
# while building in two thirds of the time.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBINQ_TSAN=ON -DBINQ_BENCH=OFF \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
# Only the cases that drive the platform's processes and threads through the
# library: binq itself, the pure pieces, the decoder, the fuzz targets and
# the install checks are single-threaded, and the other two builds run them.
cmake --build build-tsan --target platform_e2e_tests binq binq-sandbox binderd svcmgr fixture-host
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && symbolize="external_symbolizer_path=$symbolizer" || symbolize="symbolize=0"
TSAN_OPTIONS="exitcode=86:halt_on_error=1:second_deadlock_stack=1:$symbolize" \
    ctest --test-dir build-tsan --output-on-failure -j2 \
        -E '^(decoder\.|fuzz\.|ToolBoundary\.|completion|man_pages|installed_tools|debian_package|kit_)|_completion$|_NOT_BUILT$'
