#!/bin/sh
# Stages an install under one prefix and uses it from another folder, so
# that only relative paths can find anything, then checks the kit there.
# Usage: kit.sh SOURCE-DIR BUILD-DIR CXX
set -eu
src=$1 build=$2 cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/install/check_kit.sh"

DESTDIR="$tmp/staged" cmake --install "$build" --prefix /opt/binq >/dev/null
mv "$tmp/staged/opt/binq" "$tmp/moved"
check_kit "$tmp/moved"
