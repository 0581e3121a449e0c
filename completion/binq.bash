# bash completion for binq: command words, type keywords and intent keys,
# and the names of the services the running platform lists.

# Splits the command line up to the cursor into words the way the shell will
# read them (quotes and backslashes removed) into _binq_words, and leaves the
# word under the cursor, as typed, in _binq_raw. Done here rather than
# through COMP_WORDS, which bash also splits at ':' and '=', both common in
# service names.
_binq_split() {
    local line=${COMP_LINE:0:COMP_POINT} c word='' quote='' i
    _binq_words=()
    _binq_raw=''
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ -z $quote && ( $c == ' ' || $c == $'\t' ) ]]; then
            [[ -n $_binq_raw ]] && _binq_words+=("$word")
            word='' _binq_raw=''
            continue
        fi
        _binq_raw+=$c
        if [[ $quote == "'" ]]; then
            [[ $c == "'" ]] && quote='' || word+=$c
        elif [[ $c == '\' ]] && [[ -z $quote || ${line:i+1:1} == [\"\\\$\`] ]]; then
            ((i++))
            _binq_raw+=${line:i:1}
            word+=${line:i:1}
        elif [[ $c == "'" && -z $quote || $c == '"' ]]; then
            [[ $quote == '"' ]] && quote='' || quote=$c
        else
            word+=$c
        fi
    done
    _binq_words+=("$word")
}

# The service names the platform lists, one per line. A line is INDEX, a tab,
# the name, ": [", the interface and "]"; names may hold ": [" themselves, so
# the interface starts at the last one.
_binq_services() {
    local binq=$1 line rest
    local -a list=("$binq" list)
    command -v timeout >/dev/null && list=(timeout 2 "${list[@]}")
    while IFS= read -r line; do
        [[ $line =~ ^[0-9]+$'\t'.*': ['.*']'$ ]] || continue
        rest=${line#*$'\t'}
        printf '%s\n' "${rest%': ['*}"
    done < <("${list[@]}" 2>/dev/null)
}

_binq() {
    local -a commands=(list check call)
    local -a types=(i32 s16 null intent)
    local -a intent_keys=(action= data= type= launchFlags= component=)
    local -a _binq_words candidates=()
    local _binq_raw
    _binq_split
    local n=$((${#_binq_words[@]} - 1)) cur=${_binq_words[-1]} expect=types i name
    COMPREPLY=()
    if ((n == 1)); then
        candidates=("${commands[@]}" -h)
    elif ((n == 2)) && [[ ${_binq_words[1]} == check || ${_binq_words[1]} == call ]]; then
        while IFS= read -r name; do candidates+=("$name"); done < <(_binq_services "${_binq_words[0]}")
    elif ((n >= 4)) && [[ ${_binq_words[1]} == call ]]; then
        # What the words after the code leave the next one to be.
        for ((i = 4; i < n; i++)); do
            case $expect:${_binq_words[i]} in
                value:*) expect=types ;;
                intent:*) ;;
                *:i32 | *:s16) expect=value ;;
                *:intent) expect=intent ;;
            esac
        done
        [[ $expect == types ]] && candidates=("${types[@]}")
        [[ $expect == intent && $cur != *=* ]] && candidates=("${intent_keys[@]}") && compopt -o nospace 2>/dev/null
    fi
    # Bash replaces only the part of the word after its last break
    # character, so that much of what was typed is cut from each reply.
    local keep=$((${#_binq_raw} - ${#COMP_WORDS[COMP_CWORD]}))
    for name in "${candidates[@]}"; do
        [[ $name == "$cur"* ]] || continue
        name=$(printf '%q' "$name")
        [[ ${name:0:keep} == "${_binq_raw:0:keep}" ]] && COMPREPLY+=("${name:keep}")
    done
}

complete -F _binq binq
