# The embedded default database of the run command: a private PostgreSQL cluster created on first
# use and started on demand. Source this file, then call embedded_db_start; it exports IRVO_DB_*.
# Run by hand it starts or stops that cluster:
#   bash scripts/embedded-db.sh start|stop|status
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

IRVO_PACK_DATABASES=(irvo_general irvo_code irvo_legal irvo_realtor irvo_medical
                     irvo_commercial_realtor irvo_fitness)

# The back end runs at most 64 database operations at once (one connection each); the rest of the
# cluster's connections stay free for the user's own tools.
EMBEDDED_DB_MAX_CONNECTIONS=100

# Root cannot own the server's files under its own home (the server runs as "postgres"), so root's
# cluster lives under /var/lib; everyone else keeps it in their data folder.
embedded_db_root() {
  if [ "$(id -u)" -eq 0 ]; then
    printf '%s\n' /var/lib/irvo
  else
    printf '%s\n' "${XDG_DATA_HOME:-$HOME/.local/share}/irvo"
  fi
}

# The port our running cluster listens on, from its postmaster.pid; empty when it is not running.
embedded_db_running_port() {
  local data=$1 bindir
  bindir=$(irvo_pg_bindir)
  if irvo_as_pg_owner "$bindir/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    sed -n '4p' "$data/postmaster.pid"
  fi
}

# The port to start on: IRVO_DB_PORT when set, else the one chosen when 5432 was taken before
# (kept in db-port beside the cluster), else 5432.
embedded_db_wanted_port() {
  local root=$1 saved=
  if [ -n "${IRVO_DB_PORT:-}" ]; then
    printf '%s\n' "$IRVO_DB_PORT"
    return
  fi
  if [ -s "$root/db-port" ]; then saved=$(tr -d '[:space:]' <"$root/db-port"); fi
  case "$saved" in
    ''|*[!0-9]*) printf '5432\n' ;;
    *) printf '%s\n' "$saved" ;;
  esac
}

# Creates the cluster when missing, starts it when it is not running, and exports the settings
# that reach it through its socket folder, which only the cluster's owner can enter: logins there
# need no password (TCP logins on 127.0.0.1 still do). Sets EMBEDDED_DB_STARTED=1 when this call
# started the server.
embedded_db_start() {
  local root data sockets secret port wanted
  root=$(embedded_db_root)
  data=$root/postgres/data
  sockets=$root/postgres/sockets
  secret=$root/db-password
  EMBEDDED_DB_STARTED=0
  mkdir -p "$root"
  chmod 700 "$root" 2>/dev/null || true
  if [ "$(id -u)" -eq 0 ]; then chmod 755 "$root"; fi

  if [ ! -f "$data/PG_VERSION" ]; then
    irvo_say "creating the embedded database in $data"
    irvo_pg_initdb "$data" "$sockets"
  fi
  irvo_as_pg_owner chmod 700 -- "$sockets"
  if [ ! -s "$secret" ]; then
    (umask 077; irvo_random_secret >"$secret")
  fi

  port=$(embedded_db_running_port "$data")
  if [ -z "$port" ]; then
    wanted=$(embedded_db_wanted_port "$root")
    port=$wanted
    if irvo_port_busy "$port"; then
      port=$(irvo_free_port)
      irvo_say "port $wanted is taken by a server that is not ours; the embedded database uses port $port, and keeps it from now on"
      (umask 077; printf '%s\n' "$port" >"$root/db-port")
    fi
    irvo_pg_start "$data" "$sockets" "$port" "$root/postgres/server.log" \
      -c max_connections=$EMBEDDED_DB_MAX_CONNECTIONS
    EMBEDDED_DB_STARTED=1
  fi

  irvo_pg_prepare_role "$sockets" "$port" irvo "$(cat "$secret")" >/dev/null
  local name
  for name in "${IRVO_PACK_DATABASES[@]}"; do
    if [ -z "$(irvo_as_pg_owner psql -X -tA -h "$sockets" -p "$port" -U postgres -d postgres \
               -c "SELECT 1 FROM pg_database WHERE datname = '$name'")" ]; then
      irvo_pg_sql "$sockets" "$port" postgres "CREATE DATABASE \"$name\" OWNER irvo"
    fi
    irvo_pg_ensure_vector "$sockets" "$port" "$name" >/dev/null
  done

  export IRVO_DB_HOST=$sockets IRVO_DB_PORT=$port IRVO_DB_USER=irvo
  unset IRVO_DB_PASSWORD
  irvo_say "embedded database on 127.0.0.1:$port (password in $secret) and in $sockets"
}

embedded_db_stop() {
  local data
  data=$(embedded_db_root)/postgres/data
  if [ -n "$(embedded_db_running_port "$data")" ]; then
    irvo_say "stopping the embedded database"
    irvo_pg_stop "$data"
  fi
}

# Stops the cluster when embedded_db_start started it in this shell, unless IRVO_DB_KEEP=1.
embedded_db_stop_if_started() {
  if [ "${EMBEDDED_DB_STARTED:-0}" = 1 ] && [ "${IRVO_DB_KEEP:-}" != 1 ]; then
    EMBEDDED_DB_STARTED=0
    embedded_db_stop
  fi
}

# Runs the server command "$@" until it ends and exits with its status; Ctrl-C and SIGTERM end
# the server first. The caller's EXIT trap then stops what it has to.
embedded_db_serve() {
  local server status=0
  "$@" &
  server=$!
  trap 'kill -TERM "$server" 2>/dev/null || true' INT TERM HUP
  while :; do
    wait "$server" && status=0 || status=$?
    kill -0 "$server" 2>/dev/null || break  # otherwise a signal ended the wait, not the server
  done
  trap - INT TERM HUP
  exit "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-}" in
    start) embedded_db_start ;;
    stop) embedded_db_stop ;;
    status)
      port=$(embedded_db_running_port "$(embedded_db_root)/postgres/data")
      if [ -n "$port" ]; then echo "running on 127.0.0.1:$port"; else echo "stopped"; fi ;;
    *) echo "usage: bash scripts/embedded-db.sh start|stop|status" >&2; exit 2 ;;
  esac
fi
