#!/usr/bin/env bash
# Keeps the model-input reference (docs/model_input.md) in step with the examples:
#  1. every element name and keyword value of the examples' model files (examples/*/*.xmd), every
#     record name of their mesh (.fe) and geometry (.geo) files, and every element name, property
#     and element type that the example generator (examples/example_models.cpp) writes, has a
#     row in the reference: a table line that begins with `name` and links an example;
#  2. every relative link of the docs (docs/*.md) leads to a file or folder that exists;
#  3. in a table row of the reference that begins with `name`, every link to a file holds that
#     name as a word (the linked example really uses the entry).
# Prints what is missing or wrong and ends with 1; ends with 0 when all holds.
# Usage: check-model-reference.sh [project folder]   (default: the folder above this script)
set -euo pipefail
export LC_ALL=C
project="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
reference="$project/docs/model_input.md"
[ -f "$reference" ] || { echo "no reference: $reference" >&2; exit 1; }
shopt -s nullglob
models=("$project"/examples/*/*.xmd)
meshes=("$project"/examples/*/*.fe)
groups=("$project"/examples/*/*.geo)
generator="$project/examples/example_models.cpp"
[ ${#models[@]} -gt 0 ] || { echo "no example models under $project/examples" >&2; exit 1; }

failures=0
complain() { echo "$*" >&2; failures=$((failures + 1)); }

# --- 1. Names the examples use --------------------------------------------------------------------
names() {
  # Element names of the model files.
  grep -oh '<[A-Za-z_][A-Za-z0-9_]*' "${models[@]}" | cut -c2-
  # Texts of elements that are no numbers: keywords (free texts excepted: names and the title).
  grep -oh '<[A-Za-z_][A-Za-z0-9_]*\( [^>]*\)\?>[^<]*</' "${models[@]}" |
    grep -v '^<\(bc_name\|name\|data_title\)[ >]' |
    sed 's/^[^>]*>//; s/<\/$//' |
    grep -Ev '^[[:space:]]*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?[[:space:]]*$' || true
  # Record names of the mesh and geometry files: the first word of a line that is no comment
  # and no continuation.
  if [ ${#meshes[@]} -gt 0 ] || [ ${#groups[@]} -gt 0 ]; then
    awk '$1 ~ /^[A-Za-z_]/ { print $1 }' "${meshes[@]}" "${groups[@]}"
  fi
  if [ -f "$generator" ]; then
    # Element names inside the generator's string literals, the members it writes through its
    # helpers, and the element types of its meshes.
    grep -o '"[^"]*"' "$generator" | grep -o '<[A-Za-z_][A-Za-z0-9_]*' | cut -c2- || true
    grep -o '\(indexed([^,]*, \|valueProperty(\|element(\|named(\)"[A-Za-z_][A-Za-z0-9_]*"' "$generator" |
      sed 's/.*"\([A-Za-z0-9_]*\)"$/\1/' || true
    grep -o '"\(bc\|prop\|mat\|sys\|solver\)_[A-Za-z0-9_]*"' "$generator" | tr -d '"' || true
  fi
}

# Each needs a row of its own: a table line that begins with the name and holds a link.
rows() { grep '^| `[A-Za-z_][A-Za-z0-9_]*` .*](' "$reference" | sed 's/^| `\([^`]*\)`.*/\1/' | sort -u; }
while read -r name; do
  complain "docs/model_input.md has no row for \`$name\` (with a link to an example), which an example uses"
done < <(comm -23 <(names | grep -v '^$' | sort -u) <(rows))

# --- 2. Links lead somewhere ------------------------------------------------------------------------
# The anchors of a Markdown file's headings, as the usual renderers make them: lower case, marks
# other than - and _ dropped, blanks made -.
anchors() {
  grep '^#' "$1" | sed 's/^#* *//' | tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}
for doc in "$project"/docs/*.md; do
  while IFS= read -r target; do
    case "$target" in
      http://* | https://* | mailto:*) continue ;;
    esac
    path="${target%%#*}"
    file="$(dirname "$doc")/$path"
    [ -n "$path" ] || file="$doc"
    if [ ! -e "$file" ]; then
      complain "$(basename "$doc"): the link $target leads nowhere"
    elif [ "$target" != "$path" ] && [[ "$file" == *.md ]]; then
      anchors "$file" | grep -qxF -- "${target#*#}" || complain "$(basename "$doc"): the link $target names no heading"
    fi
  done < <(grep -o '\]([^)]*)' "$doc" | sed 's/^](//; s/)$//')
done

# --- 3. A row's links hold the row's name -------------------------------------------------------------
# (name, link) pairs of the rows, one a line.
row_links() {
  awk '/^\| `[A-Za-z_][A-Za-z0-9_]*`/ {
    name = $0; sub(/^\| `/, "", name); sub(/`.*/, "", name)
    rest = $0
    while (match(rest, /\]\([^)]*\)/)) {
      print name "\t" substr(rest, RSTART + 2, RLENGTH - 3)
      rest = substr(rest, RSTART + RLENGTH)
    }
  }' "$reference"
}
while IFS=$'\t' read -r name target; do
  case "$target" in
    http://* | https://* | '#'*) continue ;;
  esac
  path="$(dirname "$reference")/${target%%#*}"
  [ -f "$path" ] || continue
  grep -qw -- "$name" "$path" || complain "docs/model_input.md: the row of \`$name\` links $target, which does not use it"
done < <(row_links)

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s) in the model-input reference" >&2
  exit 1
fi
echo "The model-input reference lists every class, member and keyword of the examples."
