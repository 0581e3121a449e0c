#!/bin/sh
# Every manual page renders without a single warning, with mandoc's linter
# and with groff, whichever are installed (scripts/setup.sh installs both).
# Usage: man_pages.sh SOURCE-DIR
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
checked=0 failed=0
for page in "$src"/man/*.[18]; do
    [ -f "$page" ] || continue
    if command -v mandoc >/dev/null; then
        mandoc -T lint -W warning "$page" >"$tmp/out" 2>&1 || true
        [ -s "$tmp/out" ] && { cat "$tmp/out"; failed=1; }
        checked=1
    fi
    if command -v groff >/dev/null; then
        groff -man -ww -z "$page" 2>"$tmp/out" || failed=1
        [ -s "$tmp/out" ] && { sed "s|^|$page: |" "$tmp/out"; failed=1; }
        checked=1
    fi
done
[ "$checked" = 1 ] || { echo "FAIL: neither mandoc nor groff is installed; run scripts/setup.sh" >&2; exit 1; }
exit "$failed"
