# binq-trace's bash completion, asked for the words it offers at each step.
# Usage: bash drive_trace.bash SOURCE-DIR
set -eu
. "$1/completion/binq-trace.bash"
cd "$(mktemp -d)"
trap 'rm -rf "$PWD"' EXIT
touch calls.jsonl
offers() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _binq_trace
    printf '%s\n' "${COMPREPLY[*]}"
}
expected='timeline summary -h --help
summary
--json
calls.jsonl
calls.jsonl'
actual=$(offers binq-trace ''; offers binq-trace s; offers binq-trace summary --j; offers binq-trace summary c;
         offers binq-trace timeline '')
[ "$actual" = "$expected" ] || { printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"; exit 1; }
