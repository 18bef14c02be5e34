#!/usr/bin/env bash
# Stores the Irvo cloud key, which the cloud calls other than the embeddings send, for the local
# user of the database the run command uses (the embedded one unless IRVO_DB_HOST names your own;
# the pack from IRVO_LOCAL_PACK or the saved pack choice). The key is asked for with echo off, or
# read from standard input; it is never taken from the command line and never printed.
#   bash scripts/set-cloud-key.sh              asks for the key
#   bash scripts/set-cloud-key.sh < key-file   reads it from a file (one line)
# IRVO_BUILD_DIR names another build folder (default build/).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"

if [ $# -gt 0 ]; then
  irvo_say "the key is never taken from the command line: run the command without arguments to be asked for it, or send it on standard input (bash scripts/set-cloud-key.sh < key-file)"
  exit 2
fi

# A database port that cannot be used is told before anything is set up, naming its setting.
source "$root/scripts/embedded-db.sh"
embedded_db_check_port_setting </dev/null || exit 1

# Nothing before the key program may read standard input: it holds the key.
build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh" </dev/null
bash "$root/scripts/build.sh" "$build_dir" set_cloud_key irvo_data </dev/null
# The embedded database is started when needed and, when this command started it and no server
# uses it meanwhile, stopped again afterwards.
if [ -z "${IRVO_DB_HOST:-}" ]; then
  trap embedded_db_release EXIT
  embedded_db_use </dev/null
fi
"$build_dir/set_cloud_key"
