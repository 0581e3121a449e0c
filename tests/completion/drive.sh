#!/bin/sh
# Asks a shell for the completions of the command lines in drive.SHELL,
# inside a sandbox whose services have awkward names, and checks exactly
# what it offers against expected.SHELL. A shell that is not installed
# skips the test.
# Usage: drive.sh SHELL SOURCE-DIR BIN-DIR
set -eu
shell=$1 src=$2 bin=$3
here=$src/tests/completion
command -v "$shell" >/dev/null || { echo "$shell is not installed (scripts/setup.sh installs it); skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin/binq-sandbox" --fixture-args fixture-host --service 'odd name: [x]' --service demo.echo ';' \
    -- "$shell" "$here/drive.$shell" "$src" >"$tmp/actual"
diff -u "$here/expected.$shell" "$tmp/actual"
