#!/usr/bin/env bash
# Checks that the includes of the two programs' code run downward. The areas are stacked from
# bottom to top below; a file may include its own area's files and those of the areas under it,
# never those of an area above. embrix's areas lie under tarvel's: libtarvel.so is loaded by embrix
# and calls the services embrix exports, so tarvel may include embrix's interface headers (listed
# below) and nothing else of it, and embrix never includes tarvel. common/ lies under both and
# includes neither. Another area is reached only through its interface header (see below), never
# through the `<area>_internal.h` that its own files share. What the server never calls lies in the
# areas' uncalled/ folders (declared in <area>/uncalled/uncalled.h), built apart for the tests and
# benchmarks: only files in an uncalled/ folder include a header from one, never the code that runs.
# tools/, tests/ and bench/ link both and are not checked, except that a test folder tests/<name>/
# includes the internal headers of the area named <name> only.
#
# Usage: check-include-layers.sh [source folder]   (default: this checkout)
# Prints each include that breaks the order and exits 1 when there is one.
set -euo pipefail

root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

# Bottom to top.
layers=(
  common
  embrix/launcher
  embrix/services
  embrix/pdf_generator
  embrix/routes
  tarvel/core
  tarvel/storage
  tarvel/codeedit
  tarvel/memory
  tarvel/knowledge
  tarvel/projects
  tarvel/routing
  tarvel/messaging
  tarvel/filetools
  tarvel/wsmemory
  tarvel/workspaces
  tarvel/turn
  tarvel/chat
  tarvel/app
  tarvel/tarvel_entry.cpp
)

# What tarvel may include of embrix: the headers of the services embrix exports to it.
embrix_interface=(
  embrix/launcher/pack_table.h
  embrix/services/documents/documents.h
  embrix/services/pdf_text/pdf_text.h
  embrix/services/project_file_index/project_file_index.h
  embrix/services/video/video.h
  embrix/routes/routes.h
)

# Another area is reached through its interface: the header named after it (<area>/<name>.h), or
# one of these.
more_interface=(
  embrix/launcher/pack_table.h
  embrix/services/pdf/pdf_writer.h
)

declare -A level
for i in "${!layers[@]}"; do
  level[${layers[$i]}]=$i
done

# Sets `area` to the area of a path: the longest listed prefix that is the path or a folder above
# it; empty when there is none.
find_area() {
  local path=$1 layer
  area=""
  for layer in "${layers[@]}"; do
    if [[ $path == "$layer" || $path == "$layer"/* ]] && [ ${#layer} -gt ${#area} ]; then
      area=$layer
    fi
  done
}

# Sets `normal` to `path` with its "." and ".." steps taken.
normalize() {
  local part
  local -a parts=() steps
  IFS=/ read -r -a steps <<<"$1"
  for part in "${steps[@]}"; do
    case $part in
      "" | .) ;;
      ..) [ ${#parts[@]} -gt 0 ] && unset 'parts[${#parts[@]}-1]' ;;
      *) parts+=("$part") ;;
    esac
  done
  normal=""
  for part in "${parts[@]}"; do
    normal+=${normal:+/}$part
  done
}

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

# Every file of the programs lies in a listed area: a new area must be placed in the order.
while IFS= read -r file; do
  find_area "$file"
  [ -n "$area" ] || fail "$file: not in any area of the list in scripts/check-include-layers.sh"
done < <(find common embrix tarvel -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) 2>/dev/null | sort)

# Quoted includes are looked for beside the including file first, then from the source root, as
# the compiler does; angled ones from the source root only.
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]*)[">]'
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}
  number=${rest%%:*}
  [[ ${rest#*:} =~ $include_re ]] || continue
  written=${BASH_REMATCH[2]}
  if [ "${BASH_REMATCH[1]}" = '"' ] && [ -f "${file%/*}/$written" ]; then
    normalize "${file%/*}/$written"
  elif [[ $written == */.* || $written == .* ]]; then
    normalize "$written"
  else
    normal=$written
  fi
  target=$normal
  case $target in
    common/* | embrix/* | tarvel/*) ;;
    *) continue ;;
  esac
  find_area "$file"
  from=$area
  find_area "$target"
  to=$area
  [ -n "$from" ] || continue
  if [ -z "$to" ]; then
    fail "$file:$number includes $target, which lies in no area of the list"
    continue
  fi
  if [[ $target == */uncalled/* && $file != */uncalled/* ]]; then
    fail "$file:$number includes $target: only an uncalled/ folder includes what the server never calls"
    continue
  fi
  [ "$from" = "$to" ] && continue
  if [ "${level[$from]}" -lt "${level[$to]}" ]; then
    fail "$file:$number includes $target: $from lies below $to"
    continue
  fi
  if [ "$to" != common ] && [ "$target" != "$to/${to##*/}.h" ]; then
    allowed=0
    for header in "${more_interface[@]}" "${embrix_interface[@]}"; do
      [ "$target" = "$header" ] && allowed=1
    done
    if [ $allowed -eq 0 ]; then
      fail "$file:$number includes $target: another area is reached only through its interface header"
      continue
    fi
  fi
  if [[ $from == tarvel/* && $target == embrix/* ]]; then
    allowed=0
    for header in "${embrix_interface[@]}"; do
      [ "$target" = "$header" ] && allowed=1
    done
    [ $allowed -eq 1 ] || fail "$file:$number includes $target: tarvel includes only embrix's interface headers (${embrix_interface[*]})"
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' --include='*.cpp' --include='*.h' --include='*.c' \
           common embrix tarvel 2>/dev/null | sort)

# A test folder mirrors one area (tests/<name>/ the area whose folder is named <name>) and may
# include that area's internal headers, no other's.
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}
  number=${rest%%:*}
  [[ ${rest#*:} =~ $include_re ]] || continue
  normalize "${BASH_REMATCH[2]}"
  [[ $normal == *_internal.h ]] || continue
  find_area "$normal"
  [ -n "$area" ] || continue
  folder=${file#tests/}
  folder=${folder%%/*}
  [ "${area##*/}" = "$folder" ] ||
    fail "$file:$number includes $normal: a test folder includes only its own area's internal headers"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' --include='*.cpp' --include='*.h' --include='*.c' \
           tests 2>/dev/null | sort)

if [ $failures -gt 0 ]; then
  echo "check-include-layers: $failures include(s) break the order of the areas" >&2
  exit 1
fi
echo "check-include-layers: every include runs downward"
