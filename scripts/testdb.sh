# A throwaway PostgreSQL cluster for the tests. Source this file, then:
#   testdb_start [server options]
#                  creates and starts it on a free loopback port and exports IRVO_DB_*: the tests
#                  reach it through its private socket folder, as the run command does; TCP
#                  logins on 127.0.0.1:$TESTDB_PORT take the password in $TESTDB_PASSWORD
#   testdb_stop    stops it and removes its folder
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The test database's connections unless the caller asks for more: test programs run in parallel,
# each with up to kDbOperationsAtOnce database operations at once.
TESTDB_MAX_CONNECTIONS=600
# Free ports tried for it before its start fails (another program may take the port first).
TESTDB_START_TRIES=5

testdb_start() {
  local port tries=0
  TESTDB_DIR=$(mktemp -d /tmp/irvo-testdb.XXXXXX)
  chmod 755 "$TESTDB_DIR"
  irvo_pg_initdb "$TESTDB_DIR/data" "$TESTDB_DIR/sockets" || return 1
  while :; do
    port=$(irvo_free_port) || return 1
    if irvo_pg_start "$TESTDB_DIR/data" "$TESTDB_DIR/sockets" "$port" "$TESTDB_DIR/server.log" \
         -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=$TESTDB_MAX_CONNECTIONS \
         -c autovacuum=off "$@"; then
      break
    fi
    tries=$((tries + 1))
    if [ $tries -ge $TESTDB_START_TRIES ]; then
      irvo_say "test database did not start:"; cat "$TESTDB_DIR/server.log" >&2; return 1
    fi
  done
  TESTDB_PORT=$port
  local password
  password=$(irvo_random_secret)
  irvo_pg_prepare_role "$TESTDB_DIR/sockets" "$port" irvo_test "$password" || return 1
  export IRVO_DB_HOST=$TESTDB_DIR/sockets IRVO_DB_PORT=$port IRVO_DB_USER=irvo_test
  unset IRVO_DB_PASSWORD
  export TESTDB_DIR TESTDB_PORT TESTDB_PASSWORD=$password
  irvo_say "test database on 127.0.0.1:$port and in $TESTDB_DIR/sockets"
}

testdb_stop() {
  [ -n "${TESTDB_DIR:-}" ] || return 0
  irvo_pg_stop "$TESTDB_DIR/data"
  rm -rf "$TESTDB_DIR"
  unset TESTDB_DIR
}
