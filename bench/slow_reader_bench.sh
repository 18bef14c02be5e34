#!/usr/bin/env bash
# Steady readers (2, 4, 16, 64 kB/s and 4 MB/s, default socket buffers) of a 16 MiB chat answer
# and of the message list holding it, whole or cut, beside an unthrottled reader; with --beside,
# the same of another build's embrix side by side: runs slow_reader_bench on a throwaway database
# cluster (built first when needed).
#   bench/slow_reader_bench.sh [--mib 16] [--slow 90] [--embrix <program>] [--beside <another build's embrix>]
# IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" slow_reader_bench "$@"
