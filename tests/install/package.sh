#!/bin/sh
# Builds the Debian package, checks its control fields and (where lintian is
# installed) that lintian finds no error, then unpacks it and runs the
# packaged tools from the unpacked tree.
# Usage: package.sh SOURCE-DIR BUILD-DIR
set -eu
src=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/install/check_tree.sh"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; exit 1; }
set -- "$tmp"/out/binq_*.deb
[ -f "$1" ] || { echo "FAIL: cpack made no binq_*.deb" >&2; cat "$tmp/cpack.log"; exit 1; }
deb=$1
dpkg-deb -f "$deb" Package Section Maintainer Depends >"$tmp/fields"
grep -qx 'Package: binq' "$tmp/fields" || { echo "FAIL: package name" >&2; cat "$tmp/fields"; exit 1; }
for dependency in libc6 libstdc++6; do
    grep -q "^Depends:.*$dependency" "$tmp/fields" || { echo "FAIL: no dependency on $dependency" >&2; exit 1; }
done
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb"
else
    echo "lintian is not installed (scripts/setup.sh installs it); lintian check skipped"
fi
dpkg-deb -x "$deb" "$tmp/root"
check_tree "$tmp/root" /usr
