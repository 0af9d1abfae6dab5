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
# Prints what is missing or wrong and ends with 1; ends with 0 when all holds. Each reading runs
# as a few programs over all the files at once (none per link, row or code), so that the check takes
# a second or two also on a busy machine.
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
  # One reading of the model files, the mesh and geometry files and the generator.
  local generated=()
  [ -f "$generator" ] && generated=("$generator")
  awk -v generator="$generator" '
    # Element names of the model files, and the texts of their elements that are no numbers:
    # keywords (free texts excepted: names and the title).
    FILENAME ~ /\.xmd$/ {
      rest = $0
      while (match(rest, /<[A-Za-z_][A-Za-z0-9_]*/)) {
        print substr(rest, RSTART + 1, RLENGTH - 1)
        rest = substr(rest, RSTART + RLENGTH)
      }
      rest = $0
      while (match(rest, /<[A-Za-z_][A-Za-z0-9_]*( [^>]*)?>[^<]*<\//)) {
        element = substr(rest, RSTART, RLENGTH)
        rest = substr(rest, RSTART + RLENGTH)
        if (element ~ /^<(bc_name|name|data_title)[ >]/) continue
        sub(/^[^>]*>/, "", element)
        sub(/<\/$/, "", element)
        if (element ~ /^[ \t\n\v\f\r]*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?[ \t\n\v\f\r]*$/) continue
        print element
      }
      next
    }
    # The generator: element names inside its string literals, the members it writes through its
    # helpers, and the element types of its meshes.
    FILENAME == generator {
      rest = $0
      while (match(rest, /"[^"]*"/)) {
        literal = substr(rest, RSTART, RLENGTH)
        rest = substr(rest, RSTART + RLENGTH)
        while (match(literal, /<[A-Za-z_][A-Za-z0-9_]*/)) {
          print substr(literal, RSTART + 1, RLENGTH - 1)
          literal = substr(literal, RSTART + RLENGTH)
        }
      }
      rest = $0
      while (match(rest, /(indexed\([^,]*, |valueProperty\(|element\(|named\()"[A-Za-z_][A-Za-z0-9_]*"/)) {
        call = substr(rest, RSTART, RLENGTH - 1)
        rest = substr(rest, RSTART + RLENGTH)
        sub(/.*"/, "", call)
        print call
      }
      rest = $0
      while (match(rest, /"(bc|prop|mat|sys|solver)_[A-Za-z0-9_]*"/)) {
        print substr(rest, RSTART + 1, RLENGTH - 2)
        rest = substr(rest, RSTART + RLENGTH)
      }
      next
    }
    # Record names of the mesh and geometry files: the first word of a line that is no comment
    # and no continuation.
    $1 ~ /^[A-Za-z_]/ { print $1 }' "${models[@]}" "${meshes[@]}" "${groups[@]}" "${generated[@]}"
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
  awk '/^#/ {
    s = $0; sub(/^#* */, "", s); s = tolower(s); gsub(/[^a-z0-9 _-]/, "", s); gsub(/ /, "-", s); print s
  }' "$1"
}
# The anchors of each Markdown file a link names, read once: a line each, between newlines.
declare -A anchors_of=()
has_anchor() {
  if [[ -z "${anchors_of[$1]+set}" ]]; then
    anchors_of[$1]=$'\n'"$(anchors "$1" || true)"$'\n'
  fi
  [[ "${anchors_of[$1]}" == *$'\n'"$2"$'\n'* ]]
}
# The links of all the docs, a doc and a target a line.
doc_links() {
  awk '{
    rest = $0
    while (match(rest, /\]\([^)]*\)/)) {
      print FILENAME "\t" substr(rest, RSTART + 2, RLENGTH - 3)
      rest = substr(rest, RSTART + RLENGTH)
    }
  }' "$@"
}
docs=("$project"/docs/*.md)
if [ ${#docs[@]} -gt 0 ]; then
  while IFS=$'\t' read -r doc target; do
    case "$target" in
      http://* | https://* | mailto:*) continue ;;
    esac
    path="${target%%#*}"
    file="${doc%/*}/$path"
    [ -n "$path" ] || file="$doc"
    if [ ! -e "$file" ]; then
      complain "${doc##*/}: the link $target leads nowhere"
    elif [ "$target" != "$path" ] && [[ "$file" == *.md ]]; then
      has_anchor "$file" "${target#*#}" || complain "${doc##*/}: the link $target names no heading"
    fi
  done < <(doc_links "${docs[@]}")
fi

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
# The pairs whose file is there, then one reading of those files: the pairs whose name is no word
# of their file (as grep -w finds words: letters, digits and _), in the rows' order.
linked_pairs() {
  while IFS=$'\t' read -r name target; do
    case "$target" in
      http://* | https://* | '#'*) continue ;;
    esac
    path="${reference%/*}/${target%%#*}"
    [ -f "$path" ] || continue
    printf '%s\t%s\t%s\n' "$name" "$target" "$path"
  done < <(row_links)
}
unused_links() {
  awk -F'\t' '
    function uses(path, name,    line, found) {
      found = 0
      while ((getline line < path) > 0) {
        if (line ~ ("(^|[^A-Za-z0-9_])" name "([^A-Za-z0-9_]|$)")) { found = 1; break }
      }
      close(path)
      return found
    }
    { if (!uses($3, $1)) print $1 "\t" $2 }'
}
while IFS=$'\t' read -r name target; do
  complain "docs/model_input.md: the row of \`$name\` links $target, which does not use it"
done < <(linked_pairs | unused_links)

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
  # The columns the program writes, in one reading of the writers, the layout and the tables of
  # keyword and database identifiers:
  #  - the names the writers write themselves: the lower-case literals that are no file name, no
  #    header word and no include;
  #  - the value groups the node columns are named from: their layout slots (kStart..., named
  #    where the writers name a column or add a group), and the names of the codes the layout
  #    gives those slots (kKw... from the keyword table, kDb... from the database table): the
  #    codes of each statement that assigns the slot, and of the helper lambdas it calls;
  #  - codes named in a row of their own: a keyword code and the five after it (the phases of the
  #    displacements and rotations).
  written_columns() {
    awk -F', *' -v keywords="$keywords" -v databases="$databases" -v layout="$node_layout" '
      # The codes (a kKw or kDb identifier that starts a word) of text into the array codes.
      function add_codes(text,    rest, offset, before) {
        rest = text
        offset = 0
        while (match(rest, /k(Kw|Db)[A-Za-z0-9]*/)) {
          before = offset + RSTART - 1 > 0 ? substr(text, offset + RSTART - 1, 1) : ""
          if (before !~ /[A-Za-z0-9_]/) codes[substr(rest, RSTART, RLENGTH)] = 1
          offset += RSTART
          rest = substr(rest, RSTART + 1)
        }
      }
      FILENAME == keywords { keywordCount++; keywordId[keywordCount] = $2; keywordName[keywordCount] = $3; next }
      FILENAME == databases { databaseCount++; databaseId[databaseCount] = $2; databaseName[databaseCount] = $3; next }
      FILENAME == layout { layoutText = layoutText $0 " "; next }
      {
        line = $0
        rest = line
        while (match(rest, /"[a-z][a-z0-9_]*"/)) {
          literal = substr(rest, RSTART + 1, RLENGTH - 2)
          if (literal != "node_result") print literal
          rest = substr(rest, RSTART + RLENGTH)
        }
        if (index(line, "codes.name(") || index(line, "addGroup(sink")) {
          rest = line
          while (match(rest, /kStart[A-Za-z]*/)) {
            slots[substr(rest, RSTART, RLENGTH)] = 1
            rest = substr(rest, RSTART + RLENGTH)
          }
        }
        rest = line
        while (match(rest, /mdbDatabaseName\(kKw[A-Za-z0-9]* \+ i\)/)) {
          call = substr(rest, RSTART, RLENGTH)
          rest = substr(rest, RSTART + RLENGTH)
          if (match(call, /Kw[A-Za-z0-9]*/)) phases[substr(call, RSTART, RLENGTH)] = 1
        }
      }
      END {
        gsub(/\/\/[^;]*/, "", layoutText)
        count = split(layoutText, statement, ";")
        for (slot in slots) {
          for (r = 1; r <= count; r++) {
            if (statement[r] !~ ("groupStart\\[" slot "\\] *=")) continue
            add_codes(statement[r])
            rest = statement[r]
            while (match(rest, /[A-Za-z]*\(\)/)) {
              helper = substr(rest, RSTART, RLENGTH - 2)
              rest = substr(rest, RSTART + RLENGTH)
              if (helper == "") continue
              for (h = 1; h <= count; h++) {
                if (index(statement[h], "auto " helper " = [")) add_codes(statement[h])
              }
            }
          }
        }
        for (q = 1; q <= keywordCount; q++) {
          name = keywordName[q]
          gsub(/"|\).*/, "", name)
          if (("k" keywordId[q]) in codes) print name
          if (keywordId[q] in phases) n = 6
          if (n > 0) { print name; n-- }
        }
        for (q = 1; q <= databaseCount; q++) {
          name = databaseName[q]
          gsub(/"/, "", name)
          if (("k" databaseId[q]) in codes) print name
        }
      }' "$keywords" "$databases" "$node_layout" "${writers[@]}"
  }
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
