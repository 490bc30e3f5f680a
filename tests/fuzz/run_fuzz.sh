#!/bin/sh
# Runs a fuzz target from its seeds for a number of inputs or a number of seconds, whichever
# ends first, new inputs going to a corpus emptied first, so every run starts alike:
# run_fuzz.sh <target> <runs> <seconds> <seeds dir> [more seed dirs].
# libFuzzer runs every seed before it mutates, and neither limit cuts that pass short (the
# seconds count from the start, seeds included): all seeds are always run.
set -e
rm -rf corpus
mkdir corpus
target="$1"
runs="$2"
seconds="$3"
shift 3
exec "$target" -runs="$runs" -max_total_time="$seconds" -seed=1 -max_len=16384 -timeout=30 -close_fd_mask=1 corpus "$@"
