# Shared by the install and package tests (sourced, not run): checks an
# installed tree under ROOT with prefix PREFIX, then runs its sandbox, with
# a bare PATH so that nothing outside the tree is found, against one of its
# fixture services with its binq.
check_tree() {
    root=$1 prefix=$2
    for file in bin/binq bin/binq-sandbox bin/binq-trace libexec/binq/binderd libexec/binq/svcmgr libexec/binq/fixture-host; do
        [ -x "$root$prefix/$file" ] || { echo "FAIL: $prefix/$file is not installed" >&2; return 1; }
    done
    for file in binderd svcmgr fixture-host; do
        [ ! -e "$root$prefix/bin/$file" ] || { echo "FAIL: helper $file is in bin/" >&2; return 1; }
    done
    for file in man/man1/binq.1.gz man/man1/binq-sandbox.1.gz man/man1/binq-trace.1.gz man/man1/fixture-host.1.gz man/man8/binderd.8.gz \
        man/man8/svcmgr.8.gz bash-completion/completions/binq zsh/site-functions/_binq \
        fish/vendor_completions.d/binq.fish bash-completion/completions/binq-trace \
        zsh/site-functions/_binq-trace fish/vendor_completions.d/binq-trace.fish doc/binq/copyright doc/binq/changelog.gz; do
        [ -f "$root$prefix/share/$file" ] || { echo "FAIL: share/$file is not installed" >&2; return 1; }
    done
    printf 'Found 1 services:\n0\tdemo.echo: [binq.test.IFixture]\n' >"$tmp/expected"
    env -i PATH=/usr/bin:/bin "$root$prefix/bin/binq-sandbox" --fixture "fixture-host --service demo.echo" \
        -- "$root$prefix/bin/binq" list >"$tmp/listed"
    diff -u "$tmp/expected" "$tmp/listed"
    # COMMAND finds the installed binq by name too.
    env -i PATH=/usr/bin:/bin "$root$prefix/bin/binq-sandbox" --fixture-args fixture-host --service demo.echo ';' \
        -- binq list >"$tmp/listed"
    diff -u "$tmp/expected" "$tmp/listed"
}
