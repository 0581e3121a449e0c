#!/bin/sh
# Compiles the client library and the stand-in's programs with clang's
# thread-safety analysis into ./build-tsa: a field touched without the lock
# its annotation names, or a function called without the lock it needs,
# fails the build. Nothing is run; the other builds run the tests.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-tsa -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBINQ_THREAD_SAFETY=ON \
      -DBINQ_TESTS=OFF -DBINQ_BENCH=OFF -DBINQ_STATIC_TOOL=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g0" >/dev/null
cmake --build build-tsa --target binq_platform binderd svcmgr fixture-host
