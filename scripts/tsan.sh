#!/bin/sh
# Builds the platform and its tests with ThreadSanitizer into ./build-tsan
# and runs the tests that start platform processes or threads there. A data
# race, a lock taken in two orders or a misuse of a mutex in any program
# (the driver, the service manager, fixtures, binq, the tests themselves)
# makes it exit with status 86, which the sandbox reports as a failure.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBINQ_TSAN=ON -DBINQ_BENCH=OFF >/dev/null
# Only what the platform's tests run: the decoder, the fuzz targets and the
# install checks start no threads of the platform's.
cmake --build build-tsan --target unit_tests platform_e2e_tests binq_e2e_tests binq binq-sandbox binderd svcmgr fixture-host
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && symbolize="external_symbolizer_path=$symbolizer" || symbolize="symbolize=0"
TSAN_OPTIONS="exitcode=86:halt_on_error=1:second_deadlock_stack=1:$symbolize" \
    ctest --test-dir build-tsan --output-on-failure -j2 \
        -E '^(decoder\.|fuzz\.|ToolBoundary\.|completion|man_pages|installed_tools|debian_package)|_completion$'
