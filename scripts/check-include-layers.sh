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

# libpqxx stays behind the headers that others include: common/'s headers and the areas' interface
# headers name a database scope through common/db/db_scope_fwd.h and libpqxx's types through
# <pqxx/types> (declarations only), and reach no other header of libpqxx. A file that runs
# statements includes the SQL-facing headers below itself.
sql_facing=(
  common/db/db_scope.h            # the scope, its statements and their results
  common/ids/id_string_traits.h   # the typed ids as parameters and fields
)

declare -A pqxx_reach=()
# Sets `pqxx_path` to how `header` reaches libpqxx ("a.h -> b.h -> <pqxx/pqxx>"), empty when it
# does not. Follows the includes of the tree (beside the file first, then from the source root).
reaches_pqxx() {
  local header=$1 line written target sql
  if [ -n "${pqxx_reach[$header]+set}" ]; then
    pqxx_path=${pqxx_reach[$header]}
    return
  fi
  pqxx_reach[$header]=""  # no loop through a header met again
  for sql in "${sql_facing[@]}"; do
    if [ "$header" = "$sql" ]; then
      pqxx_reach[$header]=$header
      pqxx_path=$header
      return
    fi
  done
  pqxx_path=""
  [ -f "$header" ] || return 0
  while IFS= read -r line; do
    [[ $line =~ $include_re ]] || continue
    written=${BASH_REMATCH[2]}
    if [ "${BASH_REMATCH[1]}" = '<' ] && [[ $written == pqxx/* ]]; then
      [ "$written" = pqxx/types ] && continue
      pqxx_path="$header -> <$written>"
      break
    fi
    if [ "${BASH_REMATCH[1]}" = '"' ] && [ -f "${header%/*}/$written" ]; then
      normalize "${header%/*}/$written"
    else
      normalize "$written"
    fi
    target=$normal
    case $target in
      common/* | embrix/* | tarvel/*) ;;
      *) continue ;;
    esac
    reaches_pqxx "$target"
    if [ -n "$pqxx_path" ]; then
      pqxx_path="$header -> $pqxx_path"
      break
    fi
  done <"$header"
  pqxx_reach[$header]=$pqxx_path
}

open_headers=()
while IFS= read -r header; do
  open_headers+=("$header")
done < <(find common -type f -name '*.h' 2>/dev/null | sort)
for layer in "${layers[@]}"; do
  [[ $layer == common || $layer == *.cpp ]] && continue
  [ -f "$layer/${layer##*/}.h" ] && open_headers+=("$layer/${layer##*/}.h")
done
for header in "${more_interface[@]}" "${embrix_interface[@]}"; do
  [ -f "$header" ] && open_headers+=("$header")
done
for header in "${open_headers[@]}"; do
  is_sql=0
  for sql in "${sql_facing[@]}"; do
    [ "$header" = "$sql" ] && is_sql=1
  done
  [ $is_sql -eq 1 ] && continue
  reaches_pqxx "$header"
  [ -z "$pqxx_path" ] ||
    fail "$header reaches libpqxx ($pqxx_path): a header other areas include names the database's types only (common/db/db_scope_fwd.h, <pqxx/types>)"
done

if [ $failures -gt 0 ]; then
  echo "check-include-layers: $failures include(s) break the order of the areas" >&2
  exit 1
fi
echo "check-include-layers: every include runs downward"
