# Cases for drive.sh. Run as: fish drive.fish SOURCE-DIR
source $argv[1]/completion/binq.fish
for line in 'binq ' 'binq -' 'binq check ' 'binq call od' 'binq call demo.echo 7 ' 'binq call demo.echo 7 s16 x ' \
        'binq call demo.echo 7 intent '
    complete -C $line | string replace -r '\t.*' '' | string join '|'
end
