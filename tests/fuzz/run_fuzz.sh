#!/bin/sh
# Runs a fuzz target for a fixed number of inputs from its seeds, new inputs going to a
# corpus emptied first, so every run starts alike: run_fuzz.sh <target> <runs> <seeds dir>
# [more seed dirs].
set -e
rm -rf corpus
mkdir corpus
target="$1"
runs="$2"
shift 2
exec "$target" -runs="$runs" -seed=1 -max_len=16384 -timeout=30 -close_fd_mask=1 corpus "$@"
