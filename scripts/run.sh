#!/usr/bin/env bash
# Sets up, builds and starts the server on 127.0.0.1:${IRVO_PORT:-8001}; the server says when it is
# ready. Unless IRVO_DB_HOST names a server of your own, the embedded database is created and
# started first when needed; the last run command that uses it stops it when its server ends,
# unless it was running before or IRVO_DB_KEEP=1. IRVO_BUILD_DIR names another build folder
# (default build/).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"

# The ports are checked before anything is set up, so that a bad or taken one is told at once,
# naming its setting: the server's port (IRVO_PORT) is a port this user may listen on and free.
server_port=$(irvo_port_setting IRVO_PORT "${IRVO_PORT-8001}" 0) || exit 1
irvo_check_port_allowed IRVO_PORT "$server_port" 1 "the server" || exit 1
if irvo_port_busy "$server_port"; then
  irvo_say "port $server_port is already in use: stop the program that uses it, or choose another port with IRVO_PORT (for instance IRVO_PORT=8002 bash scripts/run.sh)"
  exit 1
fi
# So is a database port named with IRVO_DB_PORT that cannot be used (the embedded database checks
# it again when it starts), and the embedded database's port is not the server's.
source "$root/scripts/embedded-db.sh"
embedded_db_check_port_setting || exit 1
if [ -z "${IRVO_DB_HOST:-}" ]; then
  db_port=$(embedded_db_port_to_use) || exit 1
  if [ "$db_port" = "$server_port" ]; then
    if [ -n "$(embedded_db_named_port)" ]; then
      irvo_say "IRVO_DB_PORT and IRVO_PORT both name port $server_port: the embedded database and the server each need a port of their own; choose another for one of them"
    else
      irvo_say "the embedded database uses port $db_port, which IRVO_PORT names too: choose another port for the server with IRVO_PORT, or one for the database with IRVO_DB_PORT"
    fi
    exit 1
  fi
fi

build_dir=${IRVO_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
# Only what the server runs; the test command builds the rest.
bash "$root/scripts/build.sh" "$build_dir" embrix tarvel pdf_text_layer irvo_data
if [ -z "${IRVO_DB_HOST:-}" ]; then
  trap embedded_db_release EXIT  # also when a later step fails
  embedded_db_use
fi
# A pack chosen through the pack switch is saved for the next start; pass it on unless
# IRVO_LOCAL_PACK already names one (the launcher would otherwise default it to "general").
if [ -z "${IRVO_LOCAL_PACK:-}" ] && [ -n "${HOME:-}" ]; then
  pack_config="$HOME/.config/Irvo/pack_config.json"
  if [ "$(uname -s)" = Darwin ]; then
    pack_config="$HOME/Library/Application Support/Irvo/pack_config.json"
  fi
  if [ -f "$pack_config" ]; then
    saved_pack=$( { sed -n 's/.*"active_pack_id"[[:space:]]*:[[:space:]]*"[[:space:]]*\([A-Za-z_]*\)[[:space:]]*".*/\1/p' \
                      "$pack_config" | head -n 1 | tr '[:upper:]' '[:lower:]'; } 2>/dev/null || true)
    case "$saved_pack" in
      general|code|legal|realtor|medical|commercial_realtor|fitness) export IRVO_LOCAL_PACK="$saved_pack" ;;
    esac
  fi
fi
if [ "${EMBEDDED_DB_IN_USE:-0}" = 1 ]; then
  embedded_db_serve "$build_dir/embrix"  # the use of the database ends after the server
fi
exec "$build_dir/embrix"
