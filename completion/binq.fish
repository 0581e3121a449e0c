# fish completion for binq: command words, type keywords and intent keys,
# and the names of the services the running platform lists.

# What the word under the cursor is to be: command, service, code, types,
# value or intent.
function __binq_expect
    set -l words (commandline -opc)
    set -l n (count $words)
    if test $n -eq 1
        echo command
    else if test $n -eq 2; and contains -- $words[2] check call
        echo service
    else if test $n -eq 3; and test $words[2] = call
        echo code
    else if test $n -ge 4; and test $words[2] = call
        set -l expect types
        for word in $words[4..-1]
            switch $expect:$word
                case 'value:*'
                    set expect types
                case 'intent:*'
                case '*:i32' '*:s16'
                    set expect value
                case '*:intent'
                    set expect intent
            end
        end
        echo $expect
    end
end

# The service names the platform lists. A line is INDEX, a tab, the name,
# ": [", the interface and "]"; names may hold ": [" themselves, so the
# greedy match puts the interface after the last one.
function __binq_services
    set -l binq (commandline -opc)[1]
    set -l list $binq list
    command -q timeout; and set list timeout 2 $list
    command $list 2>/dev/null | string replace -rf '^[0-9]+\t(.*): \[.*\]$' '$1'
end

set -l commands list check call
set -l types i32 s16 null intent
set -l intent_keys action= data= type= launchFlags= component=

complete -c binq -f
complete -c binq -n 'test (__binq_expect) = command' -a "$commands"
complete -c binq -n 'test (__binq_expect) = command' -s h -d 'print the usage text'
complete -c binq -n 'test (__binq_expect) = service' -a '(__binq_services)'
complete -c binq -n 'test (__binq_expect) = types' -a "$types"
complete -c binq -n 'test (__binq_expect) = intent' -a "$intent_keys"
