# fish completion for binq-trace: its commands, summary's --json, and file
# names for the trace.
set -l commands timeline summary

complete -c binq-trace -n "not __fish_seen_subcommand_from $commands" -f -a "$commands"
complete -c binq-trace -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'print the usage text'
complete -c binq-trace -n '__fish_seen_subcommand_from summary' -l json -d 'print one JSON array'
complete -c binq-trace -n "__fish_seen_subcommand_from $commands" -F
