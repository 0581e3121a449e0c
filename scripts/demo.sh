#!/bin/sh
# Builds everything, then runs binq against a private platform instance with
# a few demo services.
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh
tools/sandbox \
    --fixture "fixture-host --service demo.echo --interface demo.IEcho \
               --service demo.clock --interface demo.IClock --reply empty \
               --service demo.broken --interface demo.IBroken --descriptor-status -1" \
    -- sh -c '
        show() { printf "\n$ %s\n" "$*"; "$@"; echo "(exit status $?)"; }
        show binq list
        show binq check demo.echo
        show binq check demo.missing
        show binq call demo.echo 7 i32 42 s16 hello null
        show binq call demo.echo 1 intent action=demo.VIEW launchFlags=16
        show binq call demo.broken 1
    '
