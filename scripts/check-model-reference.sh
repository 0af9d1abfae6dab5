#!/usr/bin/env bash
# Keeps the model-input reference (docs/model_input.md) in step with the examples, and the results
# reference (docs/results.md) in step with the result columns the program writes:
#  1. every element name and keyword value of the examples' model files (examples/*/*.xmd), every
#     record name of their mesh (.fe) and geometry (.geo) files, and every element name, property
#     and element type that the example generator (examples/example_models.cpp) writes, has a
#     row in the reference: a table line that begins with `name` and links an example;
#  2. every relative link of the docs (docs/*.md) leads to a file or folder that exists;
#  3. in a table row of the reference that begins with `name`, every link to a file holds that
#     name as a word (the linked example really uses the entry);
#  4. every result column the program writes has a row of its own in docs/results.md (a table
#     line that begins with `name`), and every such row names a column the program writes. The
#     columns are the names the result writers (results/result_columns.*, results/mode_shapes.cpp)
#     write themselves, the names of the value groups they take from the nodal value layout
#     (analysis_data/nodal_layout.cpp, through core/store/keyword_codes.def and
#     database_schema.def), and the frequency-domain phases they name by keyword code.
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

# --- 4. The results reference lists the columns the program writes ---------------------------------
results_doc="$project/docs/results.md"
writers=("$project/results/result_columns.cpp" "$project/results/result_columns.h" "$project/results/mode_shapes.cpp")
node_layout="$project/analysis_data/nodal_layout.cpp"
keywords="$project/core/store/keyword_codes.def"
databases="$project/core/store/database_schema.def"
for source in "$results_doc" "${writers[@]}" "$node_layout" "$keywords" "$databases"; do
  [ -f "$source" ] || complain "no ${source#"$project"/}: the result columns cannot be checked"
done
if [ -f "$results_doc" ] && [ -f "$node_layout" ] && [ -f "$keywords" ] && [ -f "$databases" ]; then
  # The name of a keyword identifier (KwDispx) or a database identifier (DbNodeMass).
  keyword_name() { awk -F', *' -v id="$1" '$2 == id { gsub(/"|\).*/, "", $3); print $3 }' "$keywords"; }
  database_name() { awk -F', *' -v id="$1" '$2 == id { gsub(/"/, "", $3); print $3 }' "$databases"; }
  written_columns() {
    # The names the writers write themselves: the lower-case literals that are no file name,
    # no header word and no include.
    grep -oh '"[a-z][a-z0-9_]*"' "${writers[@]}" | tr -d '"' | grep -vx 'node_result' || true
    # The value groups the node columns are named from: their layout slots, and the codes the
    # layout gives those slots (a statement that assigns the slot, with the codes of a helper
    # lambda it calls).
    local slots
    slots="$(grep -h 'codes\.name(\|addGroup(sink' "${writers[@]}" | grep -o 'kStart[A-Za-z]*' | sort -u)"
    tr '\n' ' ' < "$node_layout" | sed 's#//[^;]*##g' | tr ';' '\n' > "$work_statements"
    local slot statement helper
    for slot in $slots; do
      while IFS= read -r statement; do
        printf '%s\n' "$statement"
        for helper in $(printf '%s\n' "$statement" | grep -o '[A-Za-z]*()' | tr -d '()' | sort -u); do
          grep "auto $helper = \[" "$work_statements" || true
        done
      done < <(grep "groupStart\[$slot\] *=" "$work_statements" || true)
    done | grep -o '\bk\(Kw\|Db\)[A-Za-z0-9]*' | sort -u | while read -r code; do
      case "$code" in
        kKw*) keyword_name "${code#k}" ;;
        kDb*) database_name "${code#k}" ;;
      esac
    done
    # Codes named in a row of their own: a keyword code and the five after it (the phases of
    # the displacements and rotations).
    grep -oh 'mdbDatabaseName(kKw[A-Za-z0-9]* + i)' "${writers[@]}" | grep -o 'Kw[A-Za-z0-9]*' | sort -u |
      while read -r code; do
        awk -F', *' -v id="$code" '$2 == id { n = 6 } n > 0 { name = $3; gsub(/"|\).*/, "", name); print name; n-- }' \
          "$keywords"
      done
  }
  work_statements="$(mktemp)"
  trap 'rm -f "$work_statements"' EXIT
  written="$(written_columns | grep -v '^$' | sort -u)"
  documented="$(grep '^| `[A-Za-z_][A-Za-z0-9_]*` |' "$results_doc" | sed 's/^| `\([^`]*\)`.*/\1/' | sort -u)"
  while read -r name; do
    [ -n "$name" ] && complain "docs/results.md has no row for the result column \`$name\`, which the program writes"
  done < <(comm -23 <(printf '%s\n' "$written") <(printf '%s\n' "$documented"))
  while read -r name; do
    [ -n "$name" ] && complain "docs/results.md has a row for \`$name\`, a column the program does not write"
  done < <(comm -13 <(printf '%s\n' "$written") <(printf '%s\n' "$documented"))
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures problem(s) in the model-input and results references" >&2
  exit 1
fi
echo "The model-input reference lists every class, member and keyword of the examples."
echo "The results reference lists every result column the program writes."
