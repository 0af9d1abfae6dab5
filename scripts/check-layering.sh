#!/usr/bin/env bash
# Checks that every dependence between the folders goes one way, down the floors
#   core -> model -> analysis_data -> results -> elements -> constraints -> solver -> app
# (each folder uses only those below it). Quillet (mesher/) uses the core and the model only,
# and the run-time libraries (libs/) use nothing of ours: their interface headers may be
# included from any floor.
#
#   scripts/check-layering.sh <source dir> [<build dir>]
#
# Three readings, each printing one line per crossing:
#   - the #include "folder/..." lines of the sources;
#   - the libraries each CMakeLists.txt links a library of its folder to;
#   - with a build dir, the symbols each subsystem library's objects use and a library of a
#     floor above defines (calls no include shows).
# Exit status 0 without crossings, 1 with some, 2 for a bad command line.
set -euo pipefail
export LC_ALL=C

src=${1:-}
build=${2:-}
if [[ -z "$src" || ! -d "$src" || (-n "$build" && ! -d "$build") ]]; then
  echo "usage: $0 <source dir> [<build dir>]" >&2
  exit 2
fi

# The floor of a folder or of a library target; "libs" and "mesher" stand beside the floors.
floor_of() {
  case "$1" in
    core) echo 0 ;;
    model) echo 1 ;;
    analysis_data | analysis_layout) echo 2 ;;
    results) echo 3 ;;
    elements) echo 4 ;;
    constraints) echo 5 ;;
    solver) echo 6 ;;
    app) echo 7 ;;
    *) echo "" ;;
  esac
}

# 0 when folder (or target) $1 may use folder (or target) $2.
may_use() {
  local from=$1 to=$2
  [[ "$from" == "$to" ]] && return 0
  case "$to" in libs | *_interface | usrapp16 | kivovf64) return 0 ;; esac
  case "$from" in
    libs) return 1 ;;
    mesher | quillet_shell)
      case "$to" in core | model | mesher) return 0 ;; *) return 1 ;; esac ;;
  esac
  [[ "$to" == mesher || "$to" == quillet_shell ]] && return 1
  local a b
  a=$(floor_of "$from")
  b=$(floor_of "$to")
  [[ -z "$a" || -z "$b" ]] && return 0
  ((b <= a))
}

folders=(core model analysis_data results elements constraints solver app mesher libs)
crossings=0

# 1. Includes.
for folder in "${folders[@]}"; do
  [[ -d "$src/$folder" ]] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[^"]*"([^"/]+)\/.*$/\1/' <<<"$rest")
    [[ -d "$src/$target" ]] || continue
    if ! may_use "$folder" "$target"; then
      echo "include against the floors: ${file#"$src"/}:$line includes $target/ from $folder/"
      crossings=$((crossings + 1))
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$src/$folder" --include='*.h' --include='*.cpp' || true)
done

# 2. Links named in the CMake files: target_link_libraries(<target> ... <library> ...).
for folder in "${folders[@]}"; do
  for cm in "$src/$folder"/CMakeLists.txt "$src/$folder"/*.cmake; do
    [[ -f "$cm" ]] || continue
    # One call per line, comments dropped.
    calls=$(tr '\n' ' ' < <(sed -E 's/#.*$//' "$cm") | grep -oE 'target_link_libraries\([^)]*\)' || true)
    [[ -n "$calls" ]] || continue
    while IFS= read -r call; do
      words=$(sed -E 's/^target_link_libraries\(//; s/\)$//' <<<"$call")
      read -r -a w <<<"$words"
      target=${w[0]}
      [[ -n "$(floor_of "$target")" || "$target" == mesher || "$target" == quillet_shell ]] || continue
      for lib in "${w[@]:1}"; do
        [[ -n "$(floor_of "$lib")" || "$lib" == mesher || "$lib" == quillet_shell ]] || continue
        if ! may_use "$target" "$lib"; then
          echo "link against the floors: ${cm#"$src"/} links $target to $lib"
        fi
      done
    done <<<"$calls"
  done
done > "${TMPDIR:-/tmp}/layering-links.$$"
if [[ -s "${TMPDIR:-/tmp}/layering-links.$$" ]]; then
  cat "${TMPDIR:-/tmp}/layering-links.$$"
  crossings=$((crossings + $(wc -l <"${TMPDIR:-/tmp}/layering-links.$$")))
fi
rm -f "${TMPDIR:-/tmp}/layering-links.$$"

# 3. Calls seen in the built objects: a symbol a library leaves undefined and a library of a
#    floor above defines (functions, data; not the inline and template copies every user keeps).
if [[ -n "$build" ]]; then
  libraries=(core model analysis_layout analysis_data results elements constraints solver app mesher quillet_shell)
  defined=$(mktemp)
  used=$(mktemp)
  trap 'rm -f "$defined" "$used"' EXIT
  found=0
  for lib in "${libraries[@]}"; do
    archive=$(find "$build" -name "lib$lib.a" -not -path '*/tests/*' | head -n 1)
    [[ -n "$archive" ]] || continue
    found=$((found + 1))
    nm -A "$archive" 2>/dev/null | awk -v lib="$lib" -v d="$defined" -v u="$used" '
      { n = split($0, f, " "); sym = f[n]; type = f[n - 1];
        object = f[1]; sub(/:$/, "", object); sub(/^.*\(/, "", object); sub(/\).*$/, "", object);
        sub(/^.*:/, "", object);
        if (type ~ /^[TDBR]$/) print sym, lib >> d;
        else if (type == "U") print sym, lib, object >> u; }'
  done
  if ((found == 0)); then
    echo "no subsystem library found under $build" >&2
    exit 2
  fi
  sort -u "$defined" -o "$defined"
  sort "$used" -o "$used"
  # A symbol two programs' libraries both define (the window classes of Vorbix and Quillet)
  # is fine when one of its owners may be used.
  declare -A allowed=() owners=()
  while read -r sym user object owner; do
    key="$sym $user $object"
    if may_use "$user" "$owner"; then
      allowed[$key]=1
    else
      owners[$key]=$owner
    fi
  done < <(join -j 1 -o 1.1,1.2,1.3,2.2 "$used" "$defined")
  for key in "${!owners[@]}"; do
    [[ -n "${allowed[$key]:-}" ]] && continue
    read -r sym user object <<<"$key"
    echo "call against the floors: $object ($user) uses $(c++filt "$sym") of ${owners[$key]}"
    crossings=$((crossings + 1))
  done
fi

if ((crossings > 0)); then
  echo "$crossings crossing(s) against the floors" >&2
  exit 1
fi
echo "no crossing against the floors"
