#!/usr/bin/env bash
# The model-input reference against the examples and the results reference against the result
# writers (scripts/check-model-reference.sh): the project's own docs pass, and copies of the docs,
# examples and writers with one fault each fail with a message that names the fault.
# Usage: model_reference_test.sh <project folder>
set -euo pipefail
project="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
check="$project/scripts/check-model-reference.sh"

fail() { echo "FAILED: $*" >&2; cat "$work/output" >&2 2>/dev/null || true; exit 1; }

bash "$check" "$project" > "$work/output" 2>&1 || fail "the project's reference does not pass"

# A fresh copy of what the check reads, then several changes that touch apart (a different name
# or file each); the check must fail and name every one of them. Faults that meet in one name stand
# in copies of their own. A run of the check per fault made this test slow on a busy machine.
expect_faults() {
  local what message
  [ -d "$work/copy" ] || fail "no copy for: $1"
  if bash "$check" "$work/copy" > "$work/output" 2>&1; then fail "passed with: $*"; fi
  while [ $# -gt 0 ]; do
    what="$1" message="$2"
    shift 2
    grep -qF -- "$message" "$work/output" || fail "$what: no message \"$message\""
  done
  rm -rf "$work/copy"
}
# The copy is made once (pristine); each case starts from links to its files, which the edits
# below replace rather than change (sed -i writes a new file), except the mesh and geometry of
# examples/bar, which a case appends to: those are copied.
mkdir -p "$work/pristine/tests" "$work/pristine/analysis_data" "$work/pristine/core/store"
cp -r "$project/docs" "$project/examples" "$work/pristine/"
# The links of the reference that lead out of docs/ and examples/.
cp -r "$project/tests/e2e" "$work/pristine/tests/"
# The result writers and the tables their column names come from.
cp -r "$project/results" "$work/pristine/"
cp "$project/analysis_data/nodal_layout.cpp" "$work/pristine/analysis_data/"
cp "$project/core/store/keyword_codes.def" "$project/core/store/database_schema.def" "$work/pristine/core/store/"
fresh() {
  rm -rf "$work/copy"
  cp -al "$work/pristine" "$work/copy"
  rm -f "$work/copy/examples/bar/bar.fe" "$work/copy/examples/bar/bar.geo"
  cp "$work/pristine/examples/bar/bar.fe" "$work/pristine/examples/bar/bar.geo" "$work/copy/examples/bar/"
}
fresh
bash "$check" "$work/copy" > "$work/output" 2>&1 || fail "the unchanged copy does not pass"

# What the examples use without a row: a member, a keyword, mesh and geometry records, a property
# only the generator writes; and a group of the result layout named through a helper.
fresh
sed -i 's#<data_title>#<sys_mystery>1</sys_mystery><data_title>#' "$work/copy/examples/bar/bar.xmd"
sed -i 's#<type>bc_nodefixed</type>#<type>bc_mystery</type>#' "$work/copy/examples/bar/bar.xmd"
printf 'tetra4 11 0 1 2 3 12\n' >> "$work/copy/examples/bar/bar.fe"
printf 'edgenode 1 = Edge\nedgenode 1 1 2\n' >> "$work/copy/examples/bar/bar.geo"
sed -i 's#return valueProperty("prop_mass_density"#return valueProperty("prop_mystery", 1.0) + valueProperty("prop_mass_density"#' \
  "$work/copy/examples/example_models.cpp"
sed -i 's#const auto electricCodes = \[&\]() { return zOnly(n == 1, {kKwEintensityX#const auto electricCodes = [\&]() { return zOnly(n == 1, {kKwEintensityW#' \
  "$work/copy/analysis_data/nodal_layout.cpp"
sed -i 's#^VORBIX_KEYWORD(0x0B6, KwEintensityX, "eintensity_x")#VORBIX_KEYWORD(0x0B6, KwEintensityW, "eintensity_w")#' \
  "$work/copy/core/store/keyword_codes.def"
expect_faults \
  "a member no row lists" 'no row for `sys_mystery`' \
  "a keyword no row lists" 'no row for `bc_mystery`' \
  "a mesh record" 'no row for `tetra4`' \
  "a geometry record" 'no row for `edgenode`' \
  "a property only the generator writes" 'no row for `prop_mystery`' \
  "a group named through a helper" 'no row for the result column `eintensity_w`'

# The links of the docs: a row whose example does not use it, a link that leads nowhere, a link to
# a heading that is not there; and the results reference against the writers: a written column
# without a row, a renamed column, a layout group named otherwise.
fresh
sed -i 's#^| `prop_thickness` |\(.*\)](../examples/shell_plate_16x16/shell_plate_16x16.xmd)#| `prop_thickness` |\1](../examples/bar/bar.xmd)#' \
  "$work/copy/docs/model_input.md"
sed -i 's#(../examples/truss/truss.fe)#(../examples/truss/trus.fe)#' "$work/copy/docs/model_input.md"
sed -i 's|(#geometry-items)|(#geometry-item)|' "$work/copy/docs/model_input.md"
sed -i '/^| `sig_tresca` |/d' "$work/copy/docs/results.md"
sed -i 's#sink.add("yield_func"#sink.add("yield_margin"#' "$work/copy/results/result_columns.cpp"
sed -i 's#{kKwTfluxX, kKwTfluxY, kKwTfluxZ}#{kKwTemp, kKwTfluxY, kKwTfluxZ}#g' "$work/copy/analysis_data/nodal_layout.cpp"
expect_faults \
  "a row whose example does not use it" 'row of `prop_thickness` links ../examples/bar/bar.xmd' \
  "a link that leads nowhere" 'the link ../examples/truss/trus.fe leads nowhere' \
  "a link to a heading that is not there" 'the link #geometry-item names no heading' \
  "a written column without a row" 'no row for the result column `sig_tresca`' \
  "a renamed column" 'no row for the result column `yield_margin`' \
  "a layout group named otherwise" 'row for `tflux_x`, a column the program does not write'

# A row for no column (alone: the helper's fault above names that very column).
fresh
sed -i 's#^| `eintensity_x` |#| `eintensity_x` | x |\n| `eintensity_w` |#' "$work/copy/docs/results.md"
expect_faults "a row for no column" 'row for `eintensity_w`, a column the program does not write'

echo "passed"
