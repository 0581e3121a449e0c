#!/bin/sh
# Keeps the completion scripts and binq in step: the command words each
# script offers are exactly those of the usage text `binq -h` prints, every
# type keyword of the usage text is offered, every type keyword and intent
# key offered is one binq acts on, and the three scripts offer the same words.
# Usage: completion_words.sh SOURCE-DIR BIN-DIR
set -eu
src=$1 bin=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# One list of a script, sorted one per line: bash and zsh write
# "local -a NAME=(WORD...)", fish "set -l NAME WORD...".
words() {
    sed -n -e "s/^ *local -a $2=(\(.*\))\$/\1/p" -e "s/^ *set -l $2 \(.*\)\$/\1/p" "$src/completion/$1" |
        tr ' ' '\n' | sed '/^$/d' | sort
}

"$bin/binq-sandbox" -- binq -h >"$tmp/usage"
sed -n 's/^\(Usage:\)\{0,1\} *binq \([a-z][a-z0-9]*\).*/\2/p' "$tmp/usage" | sort >"$tmp/usage.commands"
sed -n 's/^ *\([a-z][a-z0-9]*\): .*/\1/p' "$tmp/usage" | sort >"$tmp/usage.types"
[ -s "$tmp/usage.commands" ] && [ -s "$tmp/usage.types" ] || fail "no command words or type keywords in binq -h"
grep -q '^Usage: binq \[-h|' "$tmp/usage" || fail "binq -h no longer shows the -h the scripts offer"

for script in binq.bash _binq binq.fish; do
    words $script commands >"$tmp/$script.commands"
    words $script types >"$tmp/$script.types"
    words $script intent_keys >"$tmp/$script.keys"
    diff -u "$tmp/usage.commands" "$tmp/$script.commands" || fail "$script: command words differ from binq -h"
    missing=$(comm -23 "$tmp/usage.types" "$tmp/$script.types")
    [ -z "$missing" ] || fail "$script: type keywords of binq -h not offered: $missing"
    for other in types keys; do
        cmp -s "$tmp/binq.bash.$other" "$tmp/$script.$other" || fail "$script: its $other differ from binq.bash's"
    done
done

# binq refuses an unknown type keyword, and ignores an unknown intent key:
# a key it acts on changes what is sent, which the echo service sends back.
# "categories" is read and ignored, so it shows that an ignored key is seen.
set -- $(cat "$tmp/binq.bash.types")
keys=$(sed 's/=$//' "$tmp/binq.bash.keys" | tr '\n' ' ')
"$bin/binq-sandbox" --fixture "fixture-host --service echo" -- sh -c '
    dir=$1; shift
    for type in "$@"; do
        binq call echo 1 "$type" 2>&1 >/dev/null | grep -q "unknown option" && echo "$type unknown"
    done
    binq call echo 1 intent >"$dir/plain"
    for key in '"$keys"' categories; do
        binq call echo 1 intent "$key=5" | cmp -s "$dir/plain" - && echo "$key ignored"
    done
    exit 0
' sh "$tmp" "$@" >"$tmp/verdicts" 2>&1 || fail "sandbox: $(cat "$tmp/verdicts")"
echo "categories ignored" | diff -u - "$tmp/verdicts" || fail "a word offered that binq does not act on"
