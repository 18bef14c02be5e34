#!/usr/bin/env bash
# Builds our `vector` extension (extensions/vector) and installs it into the newest installed
# PostgreSQL server, unless that server already has a `vector` extension of another origin.
# Installs only when the extension is missing or its sources changed since the last install.
#   install-vector.sh [build folder, default build/]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir=$(irvo_absolute_dir "${1:-$IRVO_ROOT/build}")
source_dir=$IRVO_ROOT/extensions/vector

pg_config=$(irvo_pg_bindir)/pg_config
if [ ! -x "$pg_config" ]; then
  irvo_say "vector: $pg_config is missing (install the server's postgresql-server-dev package)"
  exit 1
fi
extension_dir=$("$pg_config" --sharedir)/extension
library=$("$pg_config" --pkglibdir)/vector.so
control=$extension_dir/vector.control
# Marks an install as ours and holds the digest of the sources it was built from.
stamp=$extension_dir/vector.irvo-stamp

if [ -f "$control" ] && [ ! -f "$stamp" ]; then
  irvo_say "vector: the server has its own vector extension; left alone"
  exit 0
fi

# One digest over the names and contents of the extension's sources (never of build products).
digest=$(cd "$source_dir" &&
  find . -type f \( -name Makefile -o -name '*.control' -o -name '*.sql' -o -name '*.c' -o -name '*.h' \) \
    -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d ' ' -f 1)

if [ -f "$control" ] && [ -f "$library" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$digest" ]; then
  irvo_say "vector: up to date"
  exit 0
fi

# Build in a fresh copy so the source folder stays clean and no stale object survives.
work=$build_dir/vector-ext
log=$build_dir/vector-ext.log
mkdir -p "$build_dir"
rm -rf "$work"
cp -R "$source_dir" "$work"
if ! make -C "$work" with_llvm=no PG_CONFIG="$pg_config" >"$log" 2>&1; then
  cat "$log" >&2
  irvo_say "vector: build failed"
  exit 1
fi

# The stamp goes in first, so that an interrupted install is still known as ours and redone.
printf 'installing\n' | irvo_as_root tee "$stamp" >/dev/null
if ! irvo_as_root make -C "$work" with_llvm=no PG_CONFIG="$pg_config" install >>"$log" 2>&1; then
  cat "$log" >&2
  irvo_say "vector: install failed"
  exit 1
fi
printf '%s\n' "$digest" | irvo_as_root tee "$stamp" >/dev/null
irvo_say "vector: built and installed into $("$pg_config" --version)"
