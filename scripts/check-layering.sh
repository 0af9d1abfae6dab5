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
#   - the targets the CMake files of the folders define and the libraries they link each to: a
#     target of ours that stands on no floor (one this check does not know) and a cycle of
#     links are crossings too;
#   - with a build dir, the symbols each subsystem library's objects use and a library of a
#     floor above defines (calls no include shows).
# Inside elements/ and constraints/contact/ the files stand in rooms, which also go one way (each
# room includes only the rooms before it in this order):
#   elements/: common -> simd -> kinematics -> materials -> finite -> prestress -> assembly -> solid -> field -> line -> shell -> loads -> worker -> dravo -> pass
#   constraints/contact/: common -> law -> search -> point -> rows -> pass -> steps
# A file of such a folder outside its rooms, a room this check does not know and an include of a
# room further on are crossings.
#
# Exit status 0 without crossings, 1 with some, 2 for a bad command line.
#
# The readings run in the shell's own words (no program started per include, target or symbol), so
# that the check takes seconds also on a busy machine.
set -euo pipefail
export LC_ALL=C

src=${1:-}
build=${2:-}
if [[ -z "$src" || ! -d "$src" || (-n "$build" && ! -d "$build") ]]; then
  echo "usage: $0 <source dir> [<build dir>]" >&2
  exit 2
fi

# The floor of a folder or of a target into $floor ("" for none); "libs" and "mesher" stand
# beside the floors.
floor_of() {
  case "$1" in
    core) floor=0 ;;
    model) floor=1 ;;
    analysis_data | analysis_layout) floor=2 ;;
    results) floor=3 ;;
    elements) floor=4 ;;
    constraints) floor=5 ;;
    solver) floor=6 ;;
    app | app_start | vorbix | vorbix-window) floor=7 ;;
    *) floor="" ;;
  esac
}

# Quillet's targets, beside the floors.
is_mesher() { case "$1" in mesher | quillet_shell | quillet) return 0 ;; *) return 1 ;; esac; }

folders=(core model analysis_data results elements constraints solver app mesher libs)
crossings=0

# Every match of the extended regular expression $2 in the text $1, in order and not overlapping
# (as grep -o finds them), into the array matches; with a group in $2, the group's text.
all_matches() {
  local rest=$1 whole
  matches=()
  while [[ -n "$rest" && "$rest" =~ $2 ]]; do
    whole=${BASH_REMATCH[0]}
    [[ -n "$whole" ]] || break
    matches+=("${BASH_REMATCH[1]:-$whole}")
    rest=${rest#*"$whole"}
  done
}
target_pattern='(add_library|add_executable)\([[:space:]]*([A-Za-z0-9_.+-]+)'
# The names of the targets a text defines (the second group of target_pattern) into names.
defined_names() {
  local rest=$1 whole
  names=()
  while [[ -n "$rest" && "$rest" =~ $target_pattern ]]; do
    whole=${BASH_REMATCH[0]}
    names+=("${BASH_REMATCH[2]}")
    rest=${rest#*"$whole"}
  done
}

# The targets of the source tree (add_library, add_executable), each with the CMake file that
# defines it; the build folders inside the tree are not read. A call counts where it stands on
# one line, comments dropped.
declare -A defined_in=()
while IFS= read -r cm; do
  while IFS= read -r line || [[ -n "$line" ]]; do
    line=${line%%#*}
    [[ "$line" == *add_* ]] || continue
    defined_names "$line"
    for name in "${names[@]}"; do defined_in[$name]=${cm#"$src"/}; done
  done < "$cm"
done < <(find "$src" \( -name 'build*' -prune \) -o \( -name CMakeLists.txt -o -name '*.cmake' \) -type f -print)

# The kind of a target of ours: its floor, "mesher", "libs" (the run-time libraries and their
# interface targets), "tool" (the top CMake file's targets every library may link, such as the
# warning flags), or nothing for a target that stands on no floor.
# The kind is set into $kind.
kind_of() {
  local name=$1 floor
  floor_of "$name"
  if [[ -n "$floor" ]]; then kind=$floor; return; fi
  if is_mesher "$name"; then kind=mesher; return; fi
  case "${defined_in[$name]:-}" in
    libs/*) kind=libs ;;
    CMakeLists.txt) kind=tool ;;
    *) kind="" ;;
  esac
}

# 0 when folder (or target) $1 may use folder (or target) $2; a folder or target on no floor
# may neither use nor be used.
may_use() {
  local from=$1 to=$2 a b kind
  [[ "$from" == "$to" ]] && return 0
  if [[ "$from" == libs || "$from" == mesher ]]; then a=$from; else kind_of "$from"; a=$kind; fi
  if [[ "$to" == libs || "$to" == mesher ]]; then b=$to; else kind_of "$to"; b=$kind; fi
  [[ -z "$a" || -z "$b" ]] && return 1
  [[ "$b" == libs || "$b" == tool ]] && return 0
  case "$a" in
    libs | tool) return 1 ;;
    mesher) case "$b" in 0 | 1 | mesher) return 0 ;; *) return 1 ;; esac ;;
  esac
  [[ "$b" == mesher ]] && return 1
  ((b <= a))
}

# 1. Includes.
for folder in "${folders[@]}"; do
  [[ -d "$src/$folder" ]] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    [[ "$rest" =~ ^[^\"]*\"([^\"/]+)/ ]] || continue
    target=${BASH_REMATCH[1]}
    [[ -d "$src/$target" ]] || continue
    if ! may_use "$folder" "$target"; then
      echo "include against the floors: ${file#"$src"/}:$line includes $target/ from $folder/"
      crossings=$((crossings + 1))
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$src/$folder" --include='*.h' --include='*.cpp' || true)
done

# 1b. The rooms of elements/ and of constraints/contact/: each room includes only the rooms
#     before it. A file in the folder itself, a room the check does not know and an include of a
#     room further on are crossings. check_rooms <folder> <what the folder is> <room>...
check_rooms() {
  local folder=$1 what=$2 path rel room hit file rest line header from to from_rank to_rank
  shift 2
  local rooms=("$@")
  [[ -d "$src/$folder" ]] || return 0
  # The place of room $1 in the order into $rank ("" for no room).
  room_rank() {
    local i
    rank=""
    for i in "${!rooms[@]}"; do
      [[ "${rooms[$i]}" == "$1" ]] && { rank=$i; return 0; }
    done
    return 0
  }
  while IFS= read -r path; do
    rel=${path#"$src"/}
    echo "file outside the rooms: $rel stands in $folder/ itself"
    crossings=$((crossings + 1))
  done < <(find "$src/$folder" -mindepth 1 -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  while IFS= read -r path; do
    room=${path##*/}
    room_rank "$room"
    if [[ -z "$rank" ]]; then
      echo "unknown room: $folder/$room/ is no room of the $what"
      crossings=$((crossings + 1))
    fi
  done < <(find "$src/$folder" -mindepth 1 -maxdepth 1 -type d | sort)
  while IFS= read -r hit; do
    file=${hit%%:*}
    rel=${file#"$src"/}
    rest=${hit#*:}
    line=${rest%%:*}
    [[ "$rest" =~ ^[^\"]*\"([^\"]+)\" ]] || continue
    header=${BASH_REMATCH[1]}
    from=${rel#"$folder"/}
    from=${from%%/*}
    to=${header#"$folder"/}
    to=${to%%/*}
    room_rank "$from"
    from_rank=$rank
    room_rank "$to"
    to_rank=$rank
    [[ -n "$from_rank" && -n "$to_rank" ]] || continue
    ((to_rank > from_rank)) || continue
    echo "include against the rooms: $rel:$line includes $folder/$to/ from $folder/$from/"
    crossings=$((crossings + 1))
  done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$folder/[^\"/]+/" "$src/$folder" \
             --include='*.h' --include='*.cpp' || true)
}
check_rooms elements "element floor" common simd kinematics materials finite prestress assembly solid field line shell loads worker dravo pass
check_rooms constraints/contact "contact pass" common law search point rows pass steps

# 2. Targets and links named in the CMake files of the folders: every target they define stands
#    on a floor (or beside them), target_link_libraries(<target> ... <library> ...) links down
#    the floors, and no chain of links between our targets comes back to where it started.
links_file=$(mktemp)
edges_file=$(mktemp)
for folder in "${folders[@]}"; do
  for cm in "$src/$folder"/CMakeLists.txt "$src/$folder"/*.cmake "$src/$folder"/*/CMakeLists.txt "$src/$folder"/*/*.cmake; do
    [[ -f "$cm" ]] || continue
    # The file as one line, comments dropped.
    text=""
    while IFS= read -r line || [[ -n "$line" ]]; do text+="${line%%#*} "; done < "$cm"
    defined_names "$text"
    for name in "${names[@]}"; do
      kind_of "$name"
      if [[ "$folder" == libs ]]; then
        [[ "$kind" == libs ]] && continue
      elif [[ -n "$kind" && "$kind" != libs && "$kind" != tool ]]; then
        continue
      fi
      echo "unknown target: ${cm#"$src"/} defines $name, which stands on no floor"
    done
    all_matches "$text" 'target_link_libraries\([^)]*\)'
    for call in "${matches[@]}"; do
      words=${call#target_link_libraries(}
      words=${words%)}
      read -r -a w <<<"$words"
      [[ ${#w[@]} -gt 0 ]] || continue
      target=${w[0]}
      kind_of "$target"
      if [[ -z "$kind" ]]; then
        echo "unknown target: ${cm#"$src"/} links $target, which stands on no floor"
        continue
      fi
      for lib in "${w[@]:1}"; do
        # Only our own targets; keywords, imported targets and variables are not ours.
        [[ -n "${defined_in[$lib]:-}" ]] || continue
        kind_of "$lib"
        if [[ -z "$kind" ]]; then
          echo "unknown target: ${cm#"$src"/} links $target to $lib, which stands on no floor"
        elif ! may_use "$target" "$lib"; then
          echo "link against the floors: ${cm#"$src"/} links $target to $lib"
        fi
        [[ "$lib" != "$target" ]] && echo "$target $lib" >> "$edges_file"
      done
    done
  done
done > "$links_file"
# tsort names the targets of each cycle it meets on its standard error, one a line after the
# line that announces the cycle.
tsort "$edges_file" 2>&1 >/dev/null | awk '
  /input contains a loop/ { if (cycle != "") print "link cycle: " cycle; cycle = ""; next }
  /^tsort: / { sub(/^tsort: /, ""); cycle = cycle (cycle == "" ? "" : " -> ") $0 }
  END { if (cycle != "") print "link cycle: " cycle }' >> "$links_file" || true
if [[ -s "$links_file" ]]; then
  cat "$links_file"
  crossings=$((crossings + $(wc -l <"$links_file")))
fi
rm -f "$links_file" "$edges_file"

# 3. Calls seen in the built objects: a symbol a library leaves undefined and a library of a
#    floor above defines (functions, data; not the inline and template copies every user keeps).
if [[ -n "$build" ]]; then
  libraries=(core model analysis_layout analysis_data results elements constraints solver app mesher quillet_shell)
  defined=$(mktemp)
  used=$(mktemp)
  trap 'rm -f "$defined" "$used"' EXIT
  found=0
  # The first archive of each name the walk meets, outside the tests.
  declare -A archive_of=()
  while IFS= read -r path; do
    name=${path##*/}
    [[ -n "${archive_of[$name]:-}" ]] || archive_of[$name]=$path
  done < <(find "$build" -name 'lib*.a' -not -path '*/tests/*')
  for lib in "${libraries[@]}"; do
    archive=${archive_of[lib$lib.a]:-}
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
