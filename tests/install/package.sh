#!/bin/sh
# Builds the Debian packages (binq and libbinq-dev), checks their control
# fields and (where lintian is installed) that lintian finds no error and no
# warning, then unpacks them and runs the packaged tools, and the example
# service built with the packaged kit, from the unpacked tree.
# Usage: package.sh SOURCE-DIR BUILD-DIR CXX
set -eu
src=$1 build=$2 cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/install/check_tree.sh"
. "$src/tests/install/check_kit.sh"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; exit 1; }
for name in binq libbinq-dev; do
    set -- "$tmp"/out/${name}_*.deb
    [ -f "$1" ] || { echo "FAIL: cpack made no ${name}_*.deb" >&2; cat "$tmp/cpack.log"; exit 1; }
    dpkg-deb -f "$1" Package Section Maintainer Depends Recommends >"$tmp/$name.fields"
    grep -qx "Package: $name" "$tmp/$name.fields" || { echo "FAIL: package name" >&2; cat "$tmp/$name.fields"; exit 1; }
done
for dependency in libc6 libstdc++6; do
    grep -q "^Depends:.*$dependency" "$tmp/binq.fields" || { echo "FAIL: no dependency on $dependency" >&2; exit 1; }
done
grep -qx 'Section: libdevel' "$tmp/libbinq-dev.fields" || { echo "FAIL: libbinq-dev's section" >&2; exit 1; }
grep -q '^Recommends: binq (= ' "$tmp/libbinq-dev.fields" || { echo "FAIL: libbinq-dev does not recommend binq" >&2; exit 1; }
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$tmp"/out/*.deb
else
    echo "lintian is not installed (scripts/setup.sh installs it); lintian check skipped"
fi
for deb in "$tmp"/out/*.deb; do
    dpkg-deb -x "$deb" "$tmp/root"
done
check_tree "$tmp/root" /usr
check_kit "$tmp/root/usr"
