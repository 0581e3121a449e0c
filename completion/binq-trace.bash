# bash completion for binq-trace: its commands, summary's --json, and file
# names for the trace.
_binq_trace() {
    local cur=${COMP_WORDS[COMP_CWORD]} word command=''
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == timeline || $word == summary ]] && command=$word && break
    done
    COMPREPLY=()
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'timeline summary -h --help' -- "$cur"))
    elif [[ $command == summary && $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--json' -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -o filenames -F _binq_trace binq-trace
