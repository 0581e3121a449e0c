#!/bin/sh
# Installs the Debian packages the build, the tests, the benchmarks, the
# manual page check, the Debian packages (lintian, dpkg-shlibdeps) and the
# kit test (pkg-config) need, if any is missing. Safe to run again.
#
#   sh scripts/setup.sh        what the build and the test run need
#   sh scripts/setup.sh fuzz   that, plus libFuzzer (scripts/fuzz.sh)
set -eu
packages="g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev llvm-14 valgrind
          mandoc groff-base lintian dpkg-dev zsh fish pkg-config clang"
# Only fuzzing needs clang's runtimes, so the ordinary test run does not
# download them; the test run needs clang itself for its thread-safety check.
if [ "${1:-}" = fuzz ]; then
    packages="$packages libclang-rt-14-dev"
fi
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/setup.sh: missing packages:$missing (install them as root)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
