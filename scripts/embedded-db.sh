# The embedded default database of the run command: a private PostgreSQL cluster created on first
# use and started on demand. Source this file, then call embedded_db_use: it starts the cluster when
# needed, counts the calling script as one of its users and exports IRVO_DB_*; embedded_db_release
# (on the script's exit) gives that use back, and the last user stops a cluster that a user
# started. A cluster started by hand, or with IRVO_DB_KEEP=1, is left running.
# Run by hand it starts, stops or shows that cluster, or prints the port it runs on (for your own
# tools; it fails with a line when the cluster is not running):
#   bash scripts/embedded-db.sh start|stop|status|port
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

IRVO_PACK_DATABASES=(irvo_general irvo_code irvo_legal irvo_realtor irvo_medical
                     irvo_commercial_realtor irvo_fitness)

# The back end runs at most kDbOperationsAtOnce database operations at once (one connection
# each); the rest of the cluster's connections stay free for the user's own tools.
EMBEDDED_DB_MAX_CONNECTIONS=100

# Root cannot own the server's files under its own home (the server runs as "postgres"), so root's
# cluster lives under /var/lib unless XDG_DATA_HOME names a data folder; everyone else keeps it in
# their data folder.
embedded_db_root() {
  if [ -n "${XDG_DATA_HOME:-}" ]; then
    printf '%s\n' "$XDG_DATA_HOME/irvo"
  elif [ "$(id -u)" -eq 0 ]; then
    printf '%s\n' /var/lib/irvo
  else
    printf '%s\n' "$HOME/.local/share/irvo"
  fi
}

# The port our running cluster listens on, from its postmaster.pid; empty when it is not running
# (or no PostgreSQL server is installed yet).
embedded_db_running_port() {
  local data=$1 bindir
  bindir=$(irvo_pg_bindir 2>/dev/null) || return 0
  if irvo_as_pg_owner "$bindir/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    sed -n '4p' "$data/postmaster.pid"
  fi
}

# The port that IRVO_DB_PORT names, as a plain number; empty when it is not set. A value that is no
# port, an empty one too (as the server reads it), is told and fails (irvo_port_setting).
embedded_db_named_port() {
  [ -n "${IRVO_DB_PORT+set}" ] || return 0
  irvo_port_setting IRVO_DB_PORT "$IRVO_DB_PORT" 1
}

# Fails with a line that says why when the database port that IRVO_DB_PORT names cannot be used: it
# is no port, one the server's account may not listen on (root hands the server to the "postgres"
# account, which may not take what root may), another program listens on it, or our cluster already
# runs on another port. A named port is never moved to another one: the user's own settings point at
# it.
embedded_db_check_named_port() {
  local named running keeps_rights=1
  named=$(embedded_db_named_port) || return 1
  [ -n "$named" ] || return 0
  if [ "$(id -u)" -eq 0 ]; then keeps_rights=0; fi
  irvo_check_port_allowed IRVO_DB_PORT "$named" "$keeps_rights" "the embedded database" || return 1
  running=$(embedded_db_running_port "$(embedded_db_root)/postgres/data")
  if [ -n "$running" ]; then
    [ "$running" = "$named" ] && return 0
    irvo_say "the embedded database already runs on port $running, not on port $named that IRVO_DB_PORT names: unset IRVO_DB_PORT (or set it to $running) to use it, or stop it first (bash scripts/embedded-db.sh stop)"
    return 1
  fi
  if irvo_port_busy "$named"; then
    irvo_say "port $named is already in use: stop the program that uses it, or choose another port for the embedded database with IRVO_DB_PORT (for instance IRVO_DB_PORT=5433), or unset IRVO_DB_PORT"
    return 1
  fi
}

# The port to start on when IRVO_DB_PORT names none: the one the cluster chose itself when the port
# it wanted was taken before (kept in db-port beside the cluster, so that the user's own tools find
# it at the same port on every start), else 5432.
embedded_db_wanted_port() {
  local root=$1 saved=
  if [ -s "$root/db-port" ]; then saved=$(tr -d '[:space:]' <"$root/db-port"); fi
  case "$saved" in
    ''|*[!0-9]*) printf '5432\n' ;;
    *) printf '%s\n' "$saved" ;;
  esac
}

# True when the port $1 lies in the kernel's range for outgoing connections while irvo_free_port
# can pick one outside it.
embedded_db_outgoing_port() {
  local low high lowest highest
  read -r low high < <(irvo_outgoing_port_range)
  read -r lowest highest < <(irvo_free_port_bounds)
  # Where the range leaves no room outside it, irvo_free_port picks inside it too: the kept port
  # stays, rather than change at every start.
  [ "$highest" -lt "$low" ] || [ "$lowest" -gt "$high" ] || return 1
  [ "$1" -ge "$low" ] && [ "$1" -le "$high" ]
}

# Fails with a line naming IRVO_DB_PORT when the database port it names cannot be used: for the
# embedded database as embedded_db_check_named_port tells; for a server of your own (IRVO_DB_HOST set)
# when it is no port, as the back end reads it.
embedded_db_check_port_setting() {
  if [ -z "${IRVO_DB_HOST:-}" ]; then
    embedded_db_check_named_port
  elif [ -n "${IRVO_DB_PORT+set}" ]; then
    irvo_port_setting IRVO_DB_PORT "$IRVO_DB_PORT" 1 >/dev/null
  fi
}

# The port the embedded database runs on, or takes at its next start: the one it runs on, else the
# one IRVO_DB_PORT names, else the one it wants (embedded_db_wanted_port; when another program holds
# that one at the start, it picks a free one instead). Fails, with its line, when IRVO_DB_PORT names
# no port.
embedded_db_port_to_use() {
  local root port
  root=$(embedded_db_root)
  port=$(embedded_db_running_port "$root/postgres/data")
  [ -n "$port" ] || port=$(embedded_db_named_port) || return 1
  [ -n "$port" ] || port=$(embedded_db_wanted_port "$root")
  printf '%s\n' "$port"
}

# Creates the cluster when missing, starts it when it is not running, and exports the settings
# that reach it through its socket folder, which only the cluster's owner can enter: logins there
# need no password (TCP logins on 127.0.0.1 still do). Sets EMBEDDED_DB_STARTED=1 when this call
# started the server.
embedded_db_start() {
  local root data sockets secret port wanted why
  root=$(embedded_db_root)
  data=$root/postgres/data
  sockets=$root/postgres/sockets
  secret=$root/db-password
  EMBEDDED_DB_STARTED=0
  # A port named with IRVO_DB_PORT is used for this start only, or refused before anything is made;
  # it is never kept.
  embedded_db_check_named_port || return 1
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
    irvo_as_pg_owner chmod 700 -- "$sockets"
    port=$(embedded_db_named_port)
    if [ -z "$port" ]; then
      wanted=$(embedded_db_wanted_port "$root")
      port=$wanted
      why=
      if irvo_port_busy "$port"; then
        why="is taken by a server that is not ours"
      elif [ "$port" != 5432 ] && embedded_db_outgoing_port "$port"; then
        # A port kept from an earlier start that picked it inside the range: any connection this
        # machine opens may take it while the cluster is stopped.
        why="lies in this machine's range for outgoing connections"
      fi
      if [ -n "$why" ]; then
        port=$(irvo_free_port) || return 1
        irvo_say "port $wanted $why; the embedded database uses port $port, and keeps it from now on"
        (umask 077; printf '%s\n' "$port" >"$root/db-port")
      fi
    fi
    # The buffer pool sized for the machine and its free huge pages (irvo_pg_pool_options): on
    # huge pages, large enough that a year of stored history is read from it rather than copied
    # from the kernel's page cache on each scan.
    if ! irvo_pg_start "$data" "$sockets" "$port" "$root/postgres/server.log" \
           -c max_connections=$EMBEDDED_DB_MAX_CONNECTIONS $(irvo_pg_pool_options); then
      why=
      if [ -n "$(embedded_db_named_port)" ]; then why=" (the port IRVO_DB_PORT names)"; fi
      irvo_say "the embedded database did not start on port $port$why: its log says why: $root/postgres/server.log"
      return 1
    fi
    EMBEDDED_DB_STARTED=1
    # Started for a command (embedded_db_use): its last user stops it.
    if [ "${EMBEDDED_DB_FOR_USER:-0}" = 1 ] && [ "${IRVO_DB_KEEP:-}" != 1 ]; then
      : >"$root/started-by-command"
    fi
  fi

  # The role, the pack databases and the `vector` type in each, in one session; when that fails,
  # step by step, so that the step that fails is told.
  if ! irvo_pg_prepare_databases "$sockets" "$port" irvo "$(cat "$secret")" template1 "${IRVO_PACK_DATABASES[@]}" \
         >/dev/null 2>&1; then
    irvo_pg_prepare_role "$sockets" "$port" irvo "$(cat "$secret")" >/dev/null
    local name
    for name in "${IRVO_PACK_DATABASES[@]}"; do
      if [ -z "$(irvo_as_pg_owner psql -X -tA -h "$sockets" -p "$port" -U postgres -d postgres \
                 -c "SELECT 1 FROM pg_database WHERE datname = '$name'")" ]; then
        irvo_pg_sql "$sockets" "$port" postgres "CREATE DATABASE \"$name\" OWNER irvo"
      fi
      irvo_pg_ensure_vector "$sockets" "$port" "$name" >/dev/null
    done
  fi

  export IRVO_DB_HOST=$sockets IRVO_DB_PORT=$port IRVO_DB_USER=irvo
  unset IRVO_DB_PASSWORD
  irvo_say "embedded database on 127.0.0.1:$port (password in $secret) and in $sockets"
}

embedded_db_stop() {
  local root data
  root=$(embedded_db_root)
  data=$root/postgres/data
  rm -f "$root/started-by-command"
  if [ -n "$(embedded_db_running_port "$data")" ]; then
    irvo_say "stopping the embedded database"
    irvo_pg_stop "$data"
  fi
}

# The users of the cluster: one file per script that uses it, named after its process id and
# holding that process's start time, so that a file left by a script that was killed, or by a
# process whose id was reused since, counts for nothing.
embedded_db_users() { printf '%s\n' "$(embedded_db_root)/users"; }

# Prints the number of live users and removes the files of the others.
embedded_db_live_users() {
  local folder file pid count=0
  folder=$(embedded_db_users)
  for file in "$folder"/*; do
    [ -f "$file" ] || continue
    pid=${file##*/}
    if [ -n "$(irvo_process_stamp "$pid")" ] && [ "$(cat "$file" 2>/dev/null)" = "$(irvo_process_stamp "$pid")" ]; then
      count=$((count + 1))
    else
      rm -f "$file"
    fi
  done
  printf '%s\n' "$count"
}

# Runs "$@" holding the cluster's lock, so that starts, uses and stops of several scripts follow
# one another.
embedded_db_locked() {
  local root status=0
  root=$(embedded_db_root)
  mkdir -p "$root"
  (
    exec 8>"$root/db.lock"
    flock 8
    "$@"
  ) || status=$?
  return $status
}

# Starts the cluster when needed and counts this script (process $$) as one of its users. A
# cluster that this call started is stopped by its last user, unless IRVO_DB_KEEP=1.
embedded_db_use() {
  local root
  root=$(embedded_db_root)
  mkdir -p "$root"
  exec 8>"$root/db.lock"
  flock 8
  # Counted first: when the start fails half-way, the release on exit stops what was started.
  mkdir -p "$(embedded_db_users)"
  chmod 700 "$(embedded_db_users)"
  irvo_process_stamp $$ >"$(embedded_db_users)/$$"
  EMBEDDED_DB_IN_USE=1
  EMBEDDED_DB_FOR_USER=1 embedded_db_start
  flock -u 8
  exec 8>&-
}

# Gives back this script's use of the cluster; the last user stops a cluster that a user started
# (unless IRVO_DB_KEEP=1, which leaves it running from then on).
embedded_db_release() {
  [ "${EMBEDDED_DB_IN_USE:-0}" = 1 ] || return 0
  EMBEDDED_DB_IN_USE=0
  local root
  root=$(embedded_db_root)
  exec 8>"$root/db.lock"
  flock 8
  rm -f "$(embedded_db_users)/$$"
  if [ -f "$root/started-by-command" ] && [ "$(embedded_db_live_users)" -eq 0 ]; then
    if [ "${IRVO_DB_KEEP:-}" = 1 ]; then
      rm -f "$root/started-by-command"
    else
      embedded_db_stop
    fi
  fi
  flock -u 8
  exec 8>&-
}

# Runs the server command "$@" until it ends and exits with its status; Ctrl-C, SIGTERM and SIGHUP
# ask the server to stop (SIGTERM, after which it ends with status 0). A server stopped by Ctrl-C
# exits 130, as an interrupted command does. The caller's EXIT trap then stops what it has to.
embedded_db_serve() {
  local server status=0 interrupted=0
  "$@" &
  server=$!
  trap 'interrupted=1; kill -TERM "$server" 2>/dev/null || true' INT
  trap 'kill -TERM "$server" 2>/dev/null || true' TERM HUP
  while :; do
    wait "$server" && status=0 || status=$?
    kill -0 "$server" 2>/dev/null || break  # otherwise a signal ended the wait, not the server
  done
  trap - INT TERM HUP
  if [ "$interrupted" = 1 ] && [ "$status" = 0 ]; then status=130; fi
  exit "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-}" in
    start) embedded_db_locked embedded_db_start ;;
    stop)
      users=$(embedded_db_locked embedded_db_live_users)
      if [ "$users" -gt 0 ]; then
        irvo_say "warning: $users running command(s) still use the embedded database; their servers answer 503 until it is started again"
      fi
      embedded_db_locked embedded_db_stop ;;
    status)
      port=$(embedded_db_running_port "$(embedded_db_root)/postgres/data")
      if [ -n "$port" ]; then
        echo "running on 127.0.0.1:$port, used by $(embedded_db_locked embedded_db_live_users) running command(s)"
      else
        echo "stopped"
      fi ;;
    port)
      port=$(embedded_db_running_port "$(embedded_db_root)/postgres/data")
      if [ -z "$port" ]; then
        irvo_say "the embedded database is not running: start it with 'bash scripts/embedded-db.sh start' (or run the server)"
        exit 1
      fi
      printf '%s\n' "$port" ;;
    *) echo "usage: bash scripts/embedded-db.sh start|stop|status|port" >&2; exit 2 ;;
  esac
fi
