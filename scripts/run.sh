#!/usr/bin/env bash
# Sets up, builds and starts the server on 127.0.0.1:${IRVO_PORT:-8001}. Unless IRVO_DB_HOST names a
# server of your own, the embedded database is created and started first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
if [ -z "${IRVO_DB_HOST:-}" ]; then
  source "$root/scripts/embedded-db.sh"
  embedded_db_start
fi
exec "$root/build/embrix"
