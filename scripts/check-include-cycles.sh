#!/usr/bin/env bash
# Checks that the files of a folder include one another in no loop. A header and its source
# (name.h, name.cpp) are one unit; unit A uses unit B when a file of A has #include "B.h". A loop
# is a set of two or more units of one folder (its sub-folders included) each of which reaches
# every other through such uses; an include of another folder is no use here (the floors are
# scripts/check-layering.sh's). Build folders are not read.
#
#   scripts/check-include-cycles.sh <source dir> <folder>...
#
# Prints one line per loop, its folder and its units in order of name. Exit status 0 without a
# loop, 1 with some, 2 for a bad command line.
set -euo pipefail
export LC_ALL=C

src=${1:-}
if [[ -z "$src" || ! -d "$src" || $# -lt 2 ]]; then
  echo "usage: $0 <source dir> <folder>..." >&2
  exit 2
fi
src=${src%/}
shift

loops=0
for folder in "$@"; do
  if [[ ! -d "$src/$folder" ]]; then
    echo "no folder $folder under $src" >&2
    exit 2
  fi
  # Edges "user used" between the units of the folder, from the include lines of its files.
  # The folder's headers (any that exist, as the include names them) and its files outside build
  # folders, read in one pass of awk: a process per file costs seconds on a large tree.
  found=$(
    {
      find "$src/$folder" -type f -name '*.h' -print | sed 's:^:header :'
      find "$src/$folder" \( -name 'build' -o -name 'build-*' \) -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print |
        sort | sed 's:^:file :'
    } | awk -v src="$src" -v folder="$folder" '
        $1 == "header" { sub(/^header /, ""); headers[substr($0, length(src) + 2)] = 1; next }
        { sub(/^file /, ""); files[++count] = $0 }
        END {
          for (f = 1; f <= count; ++f) {
            file = files[f]
            unit = substr(file, length(src) + 2)
            sub(/\.[^.\/]*$/, "", unit)
            while ((getline line < file) > 0) {
              if (!match(line, /^[ \t\r\f\v]*#[ \t\r\f\v]*include[ \t\r\f\v]*"[^"]+\.h"/)) continue
              used = substr(line, RSTART, RLENGTH)
              sub(/^[^"]*"/, "", used)
              sub(/\.h"$/, "", used)
              if (index(used, folder "/") == 1 && used != unit && ((used ".h") in headers)) print unit " " used
            }
            close(file)
          }
        }' | sort -u |
      awk -v folder="$folder" '
        # Tarjan: the strongly connected sets of the unit graph; those of two or more units are loops.
        { if (!($1 in seen)) { seen[$1] = 1; units[++n] = $1 }
          if (!($2 in seen)) { seen[$2] = 1; units[++n] = $2 }
          edges[$1] = edges[$1] " " $2 }
        function visit(v,    count, k, w, i, members, sorted, j, t) {
          index_of[v] = low[v] = ++counter
          stack[++top] = v; onstack[v] = 1
          count = split(edges[v], ws, " ")
          for (k = 1; k <= count; ++k) {
            w = ws[k]
            if (!(w in index_of)) {
              visit(w)
              count = split(edges[v], ws, " ")  # ws is shared with the descent: split again
              if (low[w] < low[v]) low[v] = low[w]
            } else if (onstack[w] && index_of[w] < low[v]) low[v] = index_of[w]
          }
          if (low[v] == index_of[v]) {
            i = 0
            do { w = stack[top--]; onstack[w] = 0; members[++i] = w } while (w != v)
            if (i > 1) {
              for (j = 2; j <= i; ++j) { t = members[j]; k = j - 1
                while (k >= 1 && members[k] > t) { members[k + 1] = members[k]; --k }
                members[k + 1] = t }
              line = members[1]
              for (j = 2; j <= i; ++j) line = line " " members[j]
              print "include loop in " folder "/ (" i " units): " line
            }
          }
        }
        END { for (u = 1; u <= n; ++u) if (!(units[u] in index_of)) visit(units[u]) }'
  )
  while IFS= read -r line; do
    [[ -n "$line" ]] || continue
    echo "$line"
    loops=$((loops + 1))
  done <<<"$found"
done

if ((loops > 0)); then
  echo "$loops include loop(s)" >&2
  exit 1
fi
echo "no include loop"
