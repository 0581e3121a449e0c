#!/bin/sh
# Writes the seed corpus of every fuzz target into fuzz/corpus/TARGET/ with
# fuzz_seeds (fuzz/seeds/), built in ./build. Seeds kept in the corpus that
# the generator does not write (regression inputs of fixed bugs) are left
# alone. Run it after changing a target's input layout, and commit the result.
set -eu
cd "$(dirname "$0")/.."
cmake --build build --target fuzz_seeds
mkdir -p fuzz/corpus
build/fuzz/fuzz_seeds fuzz/corpus
