#!/usr/bin/env bash
# Installs the pinned npm tokenizer packages into <build>/npm and converts js-tiktoken's
# cl100k_base ranks into <build>/data/cl100k_base.tiktoken, the file the back end loads.
# Usage: tokenizer-data.sh [build folder]. Quick when both are already there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir=$(irvo_absolute_dir "${1:-$IRVO_ROOT/build}")
npm_dir=$build_dir/npm
data_dir=$build_dir/data
ranks_file=$data_dir/cl100k_base.tiktoken
converter=$IRVO_ROOT/scripts/tokenizer-data.mjs
PINNED=(js-tiktoken@1.0.21 tiktoken@1.0.22)
# The npm install's longest run, and the conversion's; each is ended then.
npm_install_timeout_s=900
convert_timeout_s=300

# True when node_modules holds the package at exactly the pinned version.
installed_at() {
  local name=${1%@*} version=${1##*@} manifest
  manifest=$npm_dir/node_modules/$name/package.json
  # Read without starting node when the manifest is laid out as npm writes it.
  [ -f "$manifest" ] && {
    grep -qE "^  \"version\": *\"${version//./\\.}\"" "$manifest" ||
      [ "$(node -e 'process.stdout.write(require(process.argv[1]).version)' "$manifest")" = "$version" ]
  }
}

command -v node >/dev/null 2>&1 || { irvo_say "node is missing: run scripts/setup.sh"; exit 1; }

missing=()
for package in "${PINNED[@]}"; do
  installed_at "$package" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  command -v npm >/dev/null 2>&1 || { irvo_say "npm is missing: run scripts/setup.sh"; exit 1; }
  irvo_say "installing npm packages: ${missing[*]}"
  mkdir -p "$npm_dir"
  [ -f "$npm_dir/package.json" ] || printf '{ "private": true }\n' >"$npm_dir/package.json"
  if ! (cd "$npm_dir" && timeout "$npm_install_timeout_s" npm install --no-audit --no-fund --ignore-scripts \
          --save-exact "${PINNED[@]}" >"$npm_dir/npm-install.log" 2>&1); then
    cat "$npm_dir/npm-install.log" >&2
    irvo_say "npm install failed"
    exit 1
  fi
fi

# npm keeps the packages' own file times, so a fresh install is what tells that the ranks are stale.
if [ ${#missing[@]} -gt 0 ] || [ ! -s "$ranks_file" ] || [ "$converter" -nt "$ranks_file" ]; then
  mkdir -p "$data_dir"
  timeout "$convert_timeout_s" node "$converter" "$npm_dir" "$ranks_file"
  irvo_say "tokenizer ranks written to $ranks_file"
fi
