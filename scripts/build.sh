#!/usr/bin/env bash
# Configures and builds into the build folder ($1, default build/) the targets named after it
# (everything when none is named), then makes sure the database server has the `vector` type and
# the tokenizer has its data. Shows the build's progress; the compiler's full output goes to
# <build folder>/ninja.log.
#   build.sh [build folder [target...]]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir=$(irvo_absolute_dir "${1:-$IRVO_ROOT/build}")
targets=("${@:2}")
log=$build_dir/ninja.log
# One build at a time in a folder: two runs writing the same archives would break each other.
exec 9>"$build_dir/.build-lock"
if ! flock -n 9; then
  irvo_say "waiting for another build in $build_dir to finish"
  flock 9
fi
# A compiler cache, when the machine has one, makes rebuilds in several checkouts cheap.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # The test programs share a precompiled header, which the cache serves only with these settings.
  export CCACHE_BASEDIR=$IRVO_ROOT CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
fi
if [ ! -f "$build_dir/build.ninja" ]; then
  irvo_say "configuring the build in $build_dir"
  cmake -S "$IRVO_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi

# The width of a progress line on a terminal whose width cannot be read.
progress_width=80

# Turns ninja's "[done/total] step" lines of compiling, linking and configuring into progress: on a
# terminal one line rewritten in place, elsewhere one line per step. The steps that run on every
# build (the glob check, the data copy) and all other output stay in the log only.
show_progress() {
  local line started=0 terminal=0 width=$progress_width
  # Said before the first step ends: on a fresh folder that takes minutes.
  irvo_say "building in $build_dir (full log: $log)"
  if [ -t 2 ]; then
    terminal=1
    width=$( { stty size <&2 | cut -d ' ' -f 2; } 2>/dev/null || true)
    [[ $width =~ ^[0-9]+$ ]] && [ "$width" -gt 1 ] || width=$progress_width
  fi
  while IFS= read -r line; do
    [[ $line =~ ^\[[0-9]+/[0-9]+\]\ (Building|Linking|Re-running) ]] || continue
    started=1
    if [ $terminal -eq 1 ]; then
      printf '\r\033[K%s' "${line:0:width-1}" >&2
    else
      printf '%s\n' "$line" >&2
    fi
  done
  if [ $terminal -eq 1 ] && [ $started -eq 1 ]; then printf '\r\033[K' >&2; fi
}

if ! ninja -C "$build_dir" "${targets[@]}" 2>&1 | tee "$log" | show_progress; then
  grep -vE '^\[[0-9]+/[0-9]+\] ' "$log" >&2 || true
  irvo_say "build failed (full log: $log)"
  exit 1
fi
irvo_say "built in $build_dir"
bash "$IRVO_ROOT/scripts/install-vector.sh" "$build_dir"
bash "$IRVO_ROOT/scripts/tokenizer-data.sh" "$build_dir"
