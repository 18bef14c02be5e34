#!/usr/bin/env bash
# The running server's memory for the message list of a conversation holding a 99 MiB message (read
# whole, and by clients that leave), after a 99 MB CSV upload, and after a burst of slow
# connections: runs huge_list_memory_bench on a throwaway database cluster (built first when needed).
#   bench/huge_list_memory_bench.sh [--mib 99] [--csv-mb 99] [--slow 256] [--only 1|2|3]    IRVO_BUILD_DIR names another build folder
exec bash "$(dirname "${BASH_SOURCE[0]}")/run_on_testdb.sh" huge_list_memory_bench "$@"
