#!/bin/sh
# Runs binq's three commands under valgrind's memcheck inside a private
# platform with demo services: any invalid access, use of uninitialised
# memory or definite leak fails the run. binq is linked dynamically for this
# (a static libc confuses memcheck), in its own build folder.
set -eu
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-valgrind -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBINQ_STATIC_TOOL=OFF \
    -DBINQ_TESTS=OFF -DBINQ_BENCH=OFF >/dev/null
cmake --build build-valgrind
BINQ_BUILD_DIR=build-valgrind tools/sandbox \
    --fixture "fixture-host --service demo.echo --interface demo.IEcho --service demo.broken --descriptor-status -1" \
    -- sh -c '
        check() {
            echo "valgrind: binq $*" >&2
            valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
                binq "$@" >/dev/null
            status=$?
            [ "$status" -ne 99 ] || { echo "valgrind: binq $* has memory errors" >&2; exit 1; }
        }
        check list
        check check demo.echo
        check check demo.missing
        check call demo.echo 7 i32 -5 s16 "" null intent action=demo.VIEW launchFlags=16
        check call demo.broken 1
        check -h
    '
echo "valgrind: no memory errors in binq list, check and call"
