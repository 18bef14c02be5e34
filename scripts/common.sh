# Shared shell helpers for the project's scripts. Source it; it sets IRVO_ROOT and the bounds its
# functions use (their rows stand in guide/limits.md) and defines functions, and does nothing else.

IRVO_ROOT="${IRVO_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

irvo_say() { printf '[setup] %s\n' "$*" >&2; }

# Runs a command as root: directly when we are root, through sudo otherwise.
irvo_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Runs a command as the database server's owner. PostgreSQL refuses to run as root, so root hands
# the server to the unprivileged "postgres" account; anyone else runs it as themselves.
irvo_as_pg_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# The newest installed PostgreSQL server's program folder.
irvo_pg_bindir() {
  local dir
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$dir" ] || { irvo_say "no PostgreSQL server installed"; return 1; }
  printf '%s\n' "$dir"
}

# True when something accepts TCP connections on 127.0.0.1:$1.
irvo_port_busy() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The start time of process $1, which tells it apart from a later process with the same id; empty
# when no such process runs.
irvo_process_stamp() {
  local stat
  if [ -r "/proc/$1/stat" ]; then
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }  # the fields after the program's name, from the third on
    set -- $stat
    printf '%s\n' "${20}"
  else
    ps -o lstart= -p "$1" 2>/dev/null || true
  fi
}

# The white space dropped around a port setting's number: the six ASCII white-space characters, in
# any locale, as the server drops them. Any other (a no-break space, U+3000) is refused.
IRVO_PORT_BLANKS=$' \t\n\v\f\r'

# The port that the setting named $1 holds in $2, as a plain number, when it is a decimal whole
# number of ASCII digits from $3 to 65535 (IRVO_PORT_BLANKS around it dropped), as the server reads
# it (port_setting, common/env/port_setting.cpp). Otherwise, an empty value too, a line naming the
# setting says what it takes, and the call fails.
irvo_port_setting() {
  local name=$1 value=$2 lowest=$3 shown trimmed number
  trimmed=${value#"${value%%[!$IRVO_PORT_BLANKS]*}"}
  trimmed=${trimmed%"${trimmed##*[!$IRVO_PORT_BLANKS]}"}
  case "$trimmed" in
    '' | *[!0123456789]*) ;;
    *) number=${trimmed#"${trimmed%%[!0]*}"}  # its leading zeros dropped
       number=${number:-0}
       if [ ${#number} -le 5 ] && [ "$number" -ge "$lowest" ] && [ "$number" -le 65535 ]; then
         printf '%s\n' "$number"
         return 0
       fi ;;
  esac
  # Quoted when it holds anything but letters, digits and . _ + -, so that white space shows; tabs
  # and line breaks written as \t, \n ..., so that the line stays one line.
  shown=$value
  case "$value" in
    '' | *[!a-zA-Z0123456789._+-]*)
      shown=${shown//$'\t'/\\t}
      shown=${shown//$'\n'/\\n}
      shown=${shown//$'\v'/\\v}
      shown=${shown//$'\f'/\\f}
      shown=${shown//$'\r'/\\r}
      shown="'$shown'" ;;
  esac
  irvo_say "$name=$shown is not a port: give a number from $lowest to 65535, or unset $name"
  return 1
}

# The lowest port that a program without the right to bind any port may listen on, from the kernel's
# setting $1 (/proc/sys/net/ipv4/ip_unprivileged_port_start unless told); empty when it cannot be read.
irvo_unprivileged_port_start() {
  local start=
  { read -r start <"${1:-/proc/sys/net/ipv4/ip_unprivileged_port_start}"; } 2>/dev/null || true
  case "$start" in '' | *[!0-9]*) ;; *) printf '%s\n' "$start" ;; esac
}

# True when this script's programs may listen on any port: the script holds the right to bind
# ports below the kernel's unprivileged start (CAP_NET_BIND_SERVICE, which root normally has).
irvo_may_bind_any_port() {
  local caps
  caps=$(awk '$1 == "CapEff:" { print $2 }' "/proc/$$/status" 2>/dev/null) || return 1
  case "$caps" in '' | *[!0-9a-fA-F]*) return 1 ;; esac
  [ $(( (16#$caps >> 10) & 1 )) -eq 1 ]
}

# Fails with a line naming the setting $1 when its port $2 lies below the lowest port that the
# program to listen there, $4 ("the server", say), may take; $3 is 1 when that program keeps this
# script's rights (it may then bind what this script may), 0 when it runs as an account without them
# (the embedded database's server, which root hands to the "postgres" account). Port 0 asks the
# system for a free port.
irvo_check_port_allowed() {
  local name=$1 port=$2 keeps_rights=$3 who=$4 start
  start=$(irvo_unprivileged_port_start)
  [ -n "$start" ] && [ "$port" -gt 0 ] && [ "$port" -lt "$start" ] || return 0
  if [ "$keeps_rights" = 1 ] && irvo_may_bind_any_port; then return 0; fi
  irvo_say "$name=$port is below $start, the lowest port $who may listen on (net.ipv4.ip_unprivileged_port_start): choose a port from $start up, or unset $name"
  return 1
}

# The kernel's range for outgoing connections as "LOW HIGH", from the file $1
# (/proc/sys/net/ipv4/ip_local_port_range unless told); Linux's default when it cannot be read.
irvo_outgoing_port_range() {
  local low= high=
  { read -r low high <"${1:-/proc/sys/net/ipv4/ip_local_port_range}"; } 2>/dev/null || true
  case "$low$high" in
    '' | *[!0-9]*) printf '32768 60999\n' ;;
    *) printf '%s %s\n' "$low" "$high" ;;
  esac
}

# The ports irvo_free_port hands out begin here: the tests' own port picker
# (tests/support/free_port.cpp) takes those below when it stays below the outgoing range.
IRVO_FREE_PORT_LOWEST=20000
# A side of the outgoing range with fewer free ports than this is passed over.
IRVO_FREE_PORT_FEWEST=100
# Random ports irvo_free_port tries before it gives up.
IRVO_FREE_PORT_TRIES=200

# The ports irvo_free_port picks from, as "LOWEST HIGHEST", for the kernel's range for outgoing
# connections (irvo_outgoing_port_range, of the file $1 when given). Below the range from
# IRVO_FREE_PORT_LOWEST where there is room; else the upper half of the ports above the range (the
# tests' port picker takes the lower half, from the same middle, when it goes above the range);
# else, with too few ports in that half as well, anywhere from IRVO_FREE_PORT_LOWEST up. The two
# never meet: the tests' picker hands out ports below 20000 except when it takes the lower half
# (the range starts below 10100, so there is no room below it here either), and then this picker
# takes the upper half, which never holds fewer ports than the lower one.
irvo_free_port_bounds() {
  local low high middle
  read -r low high < <(irvo_outgoing_port_range "${1:-}")
  if [ $(( low - IRVO_FREE_PORT_LOWEST )) -ge $IRVO_FREE_PORT_FEWEST ]; then
    printf '%s %s\n' $IRVO_FREE_PORT_LOWEST $(( low - 1 ))
    return 0
  fi
  middle=$(( high + 1 + (65535 - high) / 2 ))
  if [ $middle -lt $IRVO_FREE_PORT_LOWEST ]; then middle=$IRVO_FREE_PORT_LOWEST; fi
  if [ $(( 65536 - middle )) -ge $IRVO_FREE_PORT_FEWEST ]; then
    printf '%s 65535\n' $middle
  else
    printf '%s 65535\n' $IRVO_FREE_PORT_LOWEST
  fi
}

# Prints a TCP port on the loopback address that nothing listens on, outside the kernel's range for
# outgoing connections (of the file $1 when given) where it leaves room (irvo_free_port_bounds): any
# connection this machine opens may take a port of that range, while a server is stopped or before
# it binds it.
irvo_free_port() {
  local lowest highest port tries=0
  read -r lowest highest < <(irvo_free_port_bounds "${1:-}")
  while [ $tries -lt $IRVO_FREE_PORT_TRIES ]; do
    port=$(( lowest + (RANDOM * 32768 + RANDOM) % (highest - lowest + 1) ))
    if ! irvo_port_busy "$port"; then printf '%s\n' "$port"; return 0; fi
    tries=$((tries + 1))
  done
  irvo_say "no free port found between $lowest and $highest"; return 1
}

# Creates the folder $1 when it is missing and prints its absolute path, so that a relative folder
# keeps naming the same place after a script changes its working folder.
irvo_absolute_dir() {
  mkdir -p -- "$1" && (cd -- "$1" && pwd)
}

# A random password of 32 hexadecimal digits.
irvo_random_secret() {
  od -An -tx1 -N16 /dev/urandom | tr -d ' \n'
}

# The machine's memory in MB, as a program here may use it: the physical memory, or the memory
# limit of the control group this script runs in when that is lower. Empty when neither can be read.
irvo_machine_memory_mb() {
  local mb= limit
  if [ -r /proc/meminfo ]; then
    mb=$(awk '$1 == "MemTotal:" { print int($2 / 1024) }' /proc/meminfo)
  elif command -v sysctl >/dev/null 2>&1; then
    mb=$(sysctl -n hw.memsize 2>/dev/null | awk '{ print int($1 / 1048576) }')
  fi
  case "$mb" in ''|*[!0-9]*) return 0 ;; esac
  for limit in /sys/fs/cgroup/memory.max /sys/fs/cgroup/memory/memory.limit_in_bytes; do
    [ -r "$limit" ] || continue
    limit=$(cat "$limit" 2>/dev/null)
    case "$limit" in ''|*[!0-9]*) continue ;; esac
    limit=$((limit / 1048576))
    if [ "$limit" -gt 0 ] && [ "$limit" -lt "$mb" ]; then mb=$limit; fi
  done
  printf '%s
' "$mb"
}

# Bounds of the embedded database's buffer pool, in MB: never below PostgreSQL's own default,
# and no larger than a year of stored history needs several times over.
IRVO_PG_POOL_MIN_MB=128
IRVO_PG_POOL_MAX_MB=8192
# The pool wanted is the machine's memory divided by this: a quarter, as PostgreSQL's guidance has
# it for a server of its own.
IRVO_PG_POOL_MEMORY_PART=4
# The server's other shared memory beside its pool: about this part of the pool (a fortieth), and
# this many MB for its connections.
IRVO_PG_SHARED_EXTRA_PART=40
IRVO_PG_SHARED_EXTRA_MB=64
# How long pg_ctl waits for the server to start, and to stop.
IRVO_PG_START_TIMEOUT_S=60
IRVO_PG_STOP_TIMEOUT_S=60

# The huge pages of the memory report $1 (/proc/meminfo unless told) as "RESERVED FREE SIZE": how many
# the system has reserved, how many of them a server starting now can take (the free ones less
# those that a running program has reserved and not touched yet), and their size in kB. "0 0 0"
# when the report cannot be read or shows none.
irvo_huge_pages() {
  local meminfo=${1:-/proc/meminfo}
  [ -r "$meminfo" ] || { printf '0 0 0\n'; return 0; }
  awk '$1 == "HugePages_Total:" { total = $2 } $1 == "HugePages_Free:" { free = $2 }
       $1 == "HugePages_Rsvd:" { reserved = $2 } $1 == "Hugepagesize:" { size = $2 }
       END { if (size > 0) printf "%d %d %d\n", total, (free - reserved > 0 ? free - reserved : 0), size
             else print "0 0 0" }' "$meminfo"
}

# The huge pages that a server starting now can take, in MB, as the memory report $1 (/proc/meminfo
# unless told) shows them (irvo_huge_pages). 0 when the report cannot be read or shows none.
irvo_huge_pages_free_mb() {
  local reserved free size
  read -r reserved free size < <(irvo_huge_pages "${1:-}")
  printf '%s\n' $(( free * size / 1024 ))
}

# The buffer pool wanted for a machine of $1 MB of memory, in MB: its IRVO_PG_POOL_MEMORY_PART of
# the memory, within IRVO_PG_POOL_MIN_MB and IRVO_PG_POOL_MAX_MB.
irvo_pg_pool_wanted_mb() {
  local pool=$(( $1 / IRVO_PG_POOL_MEMORY_PART ))
  if [ "$pool" -lt "$IRVO_PG_POOL_MIN_MB" ]; then pool=$IRVO_PG_POOL_MIN_MB; fi
  if [ "$pool" -gt "$IRVO_PG_POOL_MAX_MB" ]; then pool=$IRVO_PG_POOL_MAX_MB; fi
  printf '%s\n' "$pool"
}

# The huge pages in MB that a pool of $1 MB needs free: the pool with the server's other shared
# memory (IRVO_PG_SHARED_EXTRA_PART and IRVO_PG_SHARED_EXTRA_MB).
irvo_pg_pool_huge_need_mb() {
  printf '%s\n' $(( $1 + $1 / IRVO_PG_SHARED_EXTRA_PART + IRVO_PG_SHARED_EXTRA_MB ))
}

# The buffer pool for a machine of $1 MB of memory with $2 MB of huge pages free, in MB: the wanted
# one (irvo_pg_pool_wanted_mb) when the free huge pages hold it (irvo_pg_pool_huge_need_mb). Without
# them PostgreSQL's default: every new connection maps each pool page it touches one small page at
# a time, so a pool that holds the stored vectors makes the first search of each connection several
# times slower than reading them from the system's file cache, and slows every other connection of
# the machine meanwhile.
irvo_pg_pool_mb() {
  local memory=$1 huge=${2:-0} pool
  case $huge in '' | *[!0-9]*) huge=0 ;; esac
  pool=$(irvo_pg_pool_wanted_mb "$memory")
  if [ "$huge" -lt "$(irvo_pg_pool_huge_need_mb "$pool")" ]; then pool=$IRVO_PG_POOL_MIN_MB; fi
  printf '%s\n' "$pool"
}

# Prints the line that tells why a machine of $1 MB of memory, with $2 huge pages reserved of which
# $3 are free for the server, in pages of $4 kB, takes a smaller buffer pool than it wants: the pool
# taken, the one wanted, the pages that one needs and those free. Nothing when it takes the pool it
# wants, or when no huge pages are reserved (PostgreSQL's default pool is then the expected one).
irvo_pg_pool_note() {
  local memory=$1 reserved=$2 free=$3 size=$4 wanted taken needed
  [ "$reserved" -gt 0 ] && [ "$size" -gt 0 ] || return 0
  wanted=$(irvo_pg_pool_wanted_mb "$memory")
  taken=$(irvo_pg_pool_mb "$memory" $(( free * size / 1024 )))
  [ "$taken" -lt "$wanted" ] || return 0
  needed=$(( ($(irvo_pg_pool_huge_need_mb "$wanted") * 1024 + size - 1) / size ))
  printf '%s\n' "the embedded database takes a buffer pool of $taken MB, not $wanted MB: that pool needs $needed free huge pages of $size kB, and $free of the $reserved reserved are free (grep Huge /proc/meminfo)"
}

# The server options that size the buffer pool for this machine (irvo_pg_pool_mb; none when its
# memory cannot be read: PostgreSQL's default then), on huge pages where the system has them free
# (huge_pages=try: otherwise the pool takes ordinary pages), as the memory report $1 (/proc/meminfo
# unless told) shows them. A pool smaller than wanted for too few huge pages is told
# (irvo_pg_pool_note).
irvo_pg_pool_options() {
  local memory reserved free size note
  memory=$(irvo_machine_memory_mb)
  printf '%s\n' "-c huge_pages=try"
  if [ -n "$memory" ]; then
    read -r reserved free size < <(irvo_huge_pages "${1:-}")
    printf '%s\n' "-c shared_buffers=$(irvo_pg_pool_mb "$memory" $(( free * size / 1024 )))MB"
    note=$(irvo_pg_pool_note "$memory" "$reserved" "$free" "$size")
    if [ -n "$note" ]; then irvo_say "$note"; fi
  fi
}

# Creates a PostgreSQL cluster in $1 (owned by the server account) with the superuser "postgres"
# reachable only through the owner's private socket folder $2, and TCP logins by password.
irvo_pg_initdb() {
  local data=$1 sockets=$2 bindir
  bindir=$(irvo_pg_bindir)
  mkdir -p "$(dirname "$data")" "$sockets"
  # Root changes owners without following symbolic links (the folders may already belong to the
  # server's account, which could have placed one there) and leaves the mode to that account.
  if [ "$(id -u)" -eq 0 ]; then chown -h postgres -- "$(dirname "$data")" "$sockets"; fi
  irvo_as_pg_owner chmod 700 -- "$sockets"
  irvo_as_pg_owner "$bindir/initdb" -D "$data" -U postgres --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
}

# Starts the cluster in $1 on 127.0.0.1:$3 with its socket in $2 and its log in $4; extra server
# options follow.
irvo_pg_start() {
  local data=$1 sockets=$2 port=$3 log=$4 bindir
  shift 4
  bindir=$(irvo_pg_bindir)
  # The server's account writes the log (pg_ctl makes it when missing); an older one is handed over
  # without following a symbolic link in its place.
  if [ "$(id -u)" -eq 0 ]; then chown -h postgres -- "$log" 2>/dev/null || true; fi
  # The server must not hold the scripts' lock files (descriptors 8 and 9) open for its life.
  irvo_as_pg_owner "$bindir/pg_ctl" -D "$data" -l "$log" -w -t "$IRVO_PG_START_TIMEOUT_S" \
    -o "-p $port -k '$sockets' -c listen_addresses=127.0.0.1 $*" start >/dev/null 8>&- 9>&-
}

irvo_pg_stop() {
  local data=$1 bindir
  bindir=$(irvo_pg_bindir)
  irvo_as_pg_owner "$bindir/pg_ctl" -D "$data" -m fast -w -t "$IRVO_PG_STOP_TIMEOUT_S" stop >/dev/null 2>&1 || true
}

# Runs SQL as the cluster's superuser through its socket: irvo_pg_sql SOCKETS PORT DB SQL
# The SQL goes in on standard input, so that a password in it never shows in the process list.
irvo_pg_sql() {
  local sockets=$1 port=$2 db=$3 sql=$4
  printf '%s\n' "$sql" |
    irvo_as_pg_owner env PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 \
      -h "$sockets" -p "$port" -U postgres -d "$db" -f -
}

# SQL that brings an older installed version of the `vector` type to the version the server has
# files for, when update scripts lead there.
irvo_pg_vector_update_sql() {
  printf '%s\n' "DO \$\$BEGIN
  IF EXISTS (SELECT 1 FROM pg_extension e
             JOIN pg_available_extensions a ON a.name = e.extname
             JOIN pg_extension_update_paths('vector') p
               ON p.source = e.extversion AND p.target = a.default_version
             WHERE e.extname = 'vector' AND p.path IS NOT NULL) THEN
    ALTER EXTENSION vector UPDATE;
  END IF;
END\$\$;"
}

# The `vector` type in the database $3, and an older installed version brought to the version the
# server has files for when update scripts lead there (they keep the stored values). Run as the
# superuser, who owns the extension in the databases that this cluster's scripts make. A failed
# update only warns: the older version reads and writes the same values.
irvo_pg_ensure_vector() {
  local sockets=$1 port=$2 db=$3
  irvo_pg_sql "$sockets" "$port" "$db" "CREATE EXTENSION IF NOT EXISTS vector;" || return 1
  irvo_pg_sql "$sockets" "$port" "$db" "$(irvo_pg_vector_update_sql)" || irvo_say "warning: the vector extension in $db keeps its older version"
}

# In one session: the role $3 (password $4, able to create databases), the databases DATABASE...
# created when missing (owned by that role), and the `vector` type in each of them, an older
# version updated (as irvo_pg_ensure_vector does). Fails at the first failing statement.
#   irvo_pg_prepare_databases SOCKETS PORT ROLE PASSWORD DATABASE...
irvo_pg_prepare_databases() {
  local sockets=$1 port=$2 role=$3 password=$4 name names=''
  shift 4
  for name in "$@"; do names+="${names:+,}'$name'"; done
  {
    printf '%s\n' "DO \$\$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '$role') THEN CREATE ROLE \"$role\" LOGIN CREATEDB; END IF; END\$\$;"
    printf '%s\n' "ALTER ROLE \"$role\" PASSWORD '$password';"
    printf '%s\n' "SELECT format('CREATE DATABASE %I OWNER %I', d, '$role') FROM unnest(ARRAY[$names]) d
WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = d) \\gexec"
    for name in "$@"; do
      printf '%s\n' "\\connect $name" "CREATE EXTENSION IF NOT EXISTS vector;"
      irvo_pg_vector_update_sql
    done
  } | irvo_as_pg_owner env PGOPTIONS='-c client_min_messages=warning' psql -X -q -v ON_ERROR_STOP=1 \
        -h "$sockets" -p "$port" -U postgres -d postgres -f -
}

# The role the back end logs in with, able to create databases, and the `vector` type in template1
# so that every database created afterwards has it.
irvo_pg_prepare_role() {
  local sockets=$1 port=$2 role=$3 password=$4
  irvo_pg_sql "$sockets" "$port" postgres \
    "DO \$\$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '$role') THEN CREATE ROLE \"$role\" LOGIN CREATEDB; END IF; END\$\$; ALTER ROLE \"$role\" PASSWORD '$password';"
  irvo_pg_ensure_vector "$sockets" "$port" template1 ||
    irvo_say "warning: the vector extension is not installed"
}
