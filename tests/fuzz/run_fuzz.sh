#!/bin/sh
# Runs a fuzz target for a fixed number of inputs from its seeds, new inputs going to a
# corpus emptied first, so every run starts alike: run_fuzz.sh <target> <runs> <seeds dir>.
set -e
rm -rf corpus
mkdir corpus
exec "$1" -runs="$2" -seed=1 -max_len=16384 -timeout=30 -close_fd_mask=1 corpus "$3"
