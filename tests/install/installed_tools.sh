#!/bin/sh
# Installs the build with a prefix, and again with DESTDIR, and runs the
# installed tools from each tree.
# Usage: installed_tools.sh SOURCE-DIR BUILD-DIR
set -eu
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/install/check_tree.sh"

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check_tree "" "$tmp/prefix"
DESTDIR="$tmp/staged" cmake --install "$build" --prefix /opt/binq >/dev/null
check_tree "$tmp/staged" /opt/binq
