# The embedded default database of the run command: a private PostgreSQL cluster created on first
# use and started on demand. Source this file, then call embedded_db_start; it exports IRVO_DB_*.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

IRVO_PACK_DATABASES=(irvo_general irvo_code irvo_legal irvo_realtor irvo_medical
                     irvo_commercial_realtor irvo_fitness)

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

embedded_db_start() {
  local root data sockets secret port wanted
  root=$(embedded_db_root)
  data=$root/postgres/data
  sockets=$root/postgres/sockets
  secret=$root/db-password
  mkdir -p "$root"
  chmod 700 "$root" 2>/dev/null || true
  if [ "$(id -u)" -eq 0 ]; then chmod 755 "$root"; fi

  if [ ! -f "$data/PG_VERSION" ]; then
    irvo_say "creating the embedded database in $data"
    irvo_pg_initdb "$data" "$sockets"
  fi
  if [ ! -s "$secret" ]; then
    (umask 077; irvo_random_secret >"$secret")
  fi

  port=$(embedded_db_running_port "$data")
  if [ -z "$port" ]; then
    wanted=${IRVO_DB_PORT:-5432}
    port=$wanted
    if irvo_port_busy "$port"; then
      port=$(irvo_free_port)
      irvo_say "port $wanted is taken by a server that is not ours; the embedded database uses port $port"
    fi
    irvo_pg_start "$data" "$sockets" "$port" "$root/postgres/server.log"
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

  export IRVO_DB_HOST=127.0.0.1 IRVO_DB_PORT=$port IRVO_DB_USER=irvo
  IRVO_DB_PASSWORD=$(cat "$secret")
  export IRVO_DB_PASSWORD
  irvo_say "embedded database on 127.0.0.1:$port"
}
