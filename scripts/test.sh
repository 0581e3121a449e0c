#!/bin/sh
# Builds everything and runs every test: once on the ordinary build, once on
# a build checked by AddressSanitizer, LeakSanitizer and UBSan; then the
# tests that run platform processes once more, checked by ThreadSanitizer.
# Between the first two, clang checks the locking annotations.
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh
ctest --test-dir build --output-on-failure -j2
sh scripts/thread-safety.sh
sh scripts/sanitize.sh
sh scripts/tsan.sh
