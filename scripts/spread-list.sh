#!/bin/sh
# Lists services spread one per process, many more processes than a caller
# may hold paths to, and checks what that leaves behind: every service is
# listed with its interface, and the driver, the service manager and every
# serving process hold as many descriptors after the listings as before.
#
#   sh scripts/spread-list.sh [PROCESSES [LISTINGS]]   (default 1000 and 3)
#
# Uses the build in ./build (sh scripts/build.sh makes it). The test suite
# runs the same check over 70 processes (DirectPaths tests).
set -eu
cd "$(dirname "$0")/.."
processes=${1:-1000}
listings=${2:-3}
bin=build/bin
[ -x "$bin/binq-sandbox" ] || { echo "spread-list: no build; run sh scripts/build.sh" >&2; exit 2; }

set --
i=1
while [ "$i" -le "$processes" ]; do
    set -- "$@" --fixture "$bin/fixture-host --threads 1 --service spread.$i --interface spread.I$i"
    i=$((i + 1))
done

# Inside the sandbox: descriptors of every platform process, the listings,
# then the same count again once the paths they made have closed.
exec "$bin/binq-sandbox" "$@" -- sh -c '
    count() {
        total=0
        for p in $(pgrep -x binderd; pgrep -x svcmgr; pgrep -x fixture-host); do
            n=$(ls /proc/$p/fd | wc -l)
            total=$((total + n))
        done
        echo "$total"
    }
    processes=$1
    listings=$2
    before=$(count)
    i=0
    while [ "$i" -lt "$listings" ]; do
        out=$(binq list) || { echo "spread-list: binq list failed" >&2; exit 1; }
        listed=$(printf "%s\n" "$out" | grep -c "spread\.I" || true)
        empty=$(printf "%s\n" "$out" | grep -c ": \[\]$" || true)
        if [ "$listed" -ne "$processes" ] || [ "$empty" -ne 0 ]; then
            echo "spread-list: listing $i showed $listed of $processes interfaces, $empty empty" >&2
            exit 1
        fi
        i=$((i + 1))
    done
    # Closes reach the serving processes as they wake for them.
    tries=0
    after=$(count)
    while [ "$after" -ne "$before" ] && [ "$tries" -lt 50 ]; do
        sleep 0.1
        after=$(count)
        tries=$((tries + 1))
    done
    echo "spread-list: $listings listings of $processes processes; platform descriptors $before before, $after after"
    [ "$after" -eq "$before" ]
' sh "$processes" "$listings"
