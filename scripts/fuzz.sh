#!/usr/bin/env bash
# Fuzzes the parsers of outside input (fuzz/<target>.cpp) with clang's libFuzzer, under
# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer. Installs clang and its runtime
# libraries when missing (the set-up script does not), builds the targets into a build folder of
# their own (IRVO_FUZZ_BUILD_DIR, default build-fuzz/), then runs each asked-for target for the
# given number of seconds on one core, one after another. A target starts from its checked-in
# corpus (fuzz/corpus/<target>/) and the inputs earlier runs found (<build>/fuzz-corpus/<target>/);
# an input that crashes, leaks or hangs is written to <build>/fuzz-artifacts/<target>/: once the
# parser is mended, copy it into fuzz/corpus/<target>/ so that the tests replay it. Each target's
# log is <build>/fuzz-logs/<target>.log; its figures are printed at the end.
#   fuzz.sh [target|all [seconds, default default_fuzz_seconds; 0 builds only]]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Each target's run unless the command names its own time.
default_fuzz_seconds=600
# A single input may take this long and this much memory before it counts as a hang or a blow-up.
fuzz_input_timeout_s=25
fuzz_input_memory_mb=2048
# The end of a failed build's messages shown.
failed_build_lines=40

target=${1:-all}
seconds=${2:-$default_fuzz_seconds}
[[ $seconds =~ ^[0-9]+$ ]] || { irvo_say "fuzz: the time must be whole seconds, not '$seconds'"; exit 2; }

all_targets=()
for source in "$IRVO_ROOT"/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  [ "$name" = replay_main ] || all_targets+=("$name")
done
if [ "$target" = all ]; then
  targets=("${all_targets[@]}")
elif [ -f "$IRVO_ROOT/fuzz/$target.cpp" ] && [ "$target" != replay_main ]; then
  targets=("$target")
else
  irvo_say "fuzz: no target '$target'; the targets are: ${all_targets[*]}"
  exit 2
fi

# clang and libFuzzer's runtime (Debian 12: clang-14 and libclang-rt-14-dev).
missing=()
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
dpkg-query -W -f='${Status}\n' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" ||
  missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  irvo_say "fuzz: installing ${missing[*]}"
  irvo_as_root apt-get update -qq
  irvo_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

build_dir=$(irvo_absolute_dir "${IRVO_FUZZ_BUILD_DIR:-$IRVO_ROOT/build-fuzz}")
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$IRVO_ROOT CCACHE_NOHASHDIR=1
fi
if [ ! -f "$build_dir/build.ninja" ]; then
  irvo_say "fuzz: configuring $build_dir with clang"
  cmake -S "$IRVO_ROOT" -B "$build_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_FLAGS="-O1 -g" -DCMAKE_CXX_FLAGS="-O1 -g" \
    -DIRVO_FUZZ=ON -DIRVO_BUILD_TESTS=OFF -DIRVO_UNITY_BUILD=ON "${launcher[@]}" >/dev/null
fi
irvo_say "fuzz: building ${targets[*]} in $build_dir (full log: $build_dir/ninja.log)"
if ! ninja -C "$build_dir" "${targets[@]/#/fuzz_}" >"$build_dir/ninja.log" 2>&1; then
  grep -vE '^\[[0-9]+/[0-9]+\] ' "$build_dir/ninja.log" | tail -n "$failed_build_lines" >&2 || true
  irvo_say "fuzz: build failed (full log: $build_dir/ninja.log)"
  exit 1
fi
[ "$seconds" -gt 0 ] || exit 0

# The targets write temporary files (uploads, workspaces) here, removed at the end.
scratch=$(mktemp -d /tmp/irvo-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build_dir/fuzz-logs"
status=0
for name in "${targets[@]}"; do
  corpus=$build_dir/fuzz-corpus/$name
  artifacts=$build_dir/fuzz-artifacts/$name
  log=$build_dir/fuzz-logs/$name.log
  mkdir -p "$corpus" "$artifacts"
  irvo_say "fuzz: $name for $seconds seconds (log: $log)"
  # Standard output (the parsers' log lines) is closed.
  if ! TMPDIR=$scratch "$build_dir/fuzz/fuzz_$name" "$corpus" "$IRVO_ROOT/fuzz/corpus/$name" \
         -max_total_time="$seconds" -timeout="$fuzz_input_timeout_s" \
         -rss_limit_mb="$fuzz_input_memory_mb" -close_fd_mask=1 \
         -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    status=1
  fi
  done_line=$(grep -aE '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1 || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(find "$artifacts" -type f | wc -l)
  done_line=$(printf '%s' "$done_line" | tr -s '\t ' ' ')
  irvo_say "fuzz: $name: ${runs:-?} runs; ${done_line:-no coverage line}; $found input(s) in $artifacts"
done
exit $status
