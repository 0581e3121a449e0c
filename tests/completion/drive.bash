# Cases for drive.sh: each gives the line up to the cursor, then the words
# bash would put in COMP_WORDS (it splits at ':' and '=' too), the last being
# the one completed. Run as: bash drive.bash SOURCE-DIR
source "$1/completion/binq.bash"
offer() {
    COMP_LINE=$1 COMP_POINT=${#1}
    shift
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1))
    _binq
    printf '%s|' "${COMPREPLY[@]}"
    echo
}
offer 'binq ' binq ''
offer 'binq c' binq c
offer 'binq check ' binq check ''
offer 'binq check od' binq check od
offer 'binq call odd\ name:' binq call 'odd\ name' :
offer 'binq check demo.' binq check demo.
offer 'binq call demo.echo 7 ' binq call demo.echo 7 ''
offer 'binq call demo.echo 7 i32 ' binq call demo.echo 7 i32 ''
offer 'binq call demo.echo -1 i32 -5 n' binq call demo.echo -1 i32 -5 n
offer "binq call demo.echo 7 s16 '' " binq call demo.echo 7 s16 "''" ''
offer 'binq call demo.echo 7 intent ' binq call demo.echo 7 intent ''
offer 'binq call demo.echo 7 intent action=x la' binq call demo.echo 7 intent action = x la
offer 'binq list ' binq list ''
