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

# A fresh copy of what the check reads, then one change; the check must fail and name it.
expect_fault() {
  local what="$1" message="$2"
  [ -d "$work/copy" ] || fail "no copy for: $what"
  if bash "$check" "$work/copy" > "$work/output" 2>&1; then fail "passed with $what"; fi
  grep -qF -- "$message" "$work/output" || fail "$what: no message \"$message\""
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

fresh
sed -i 's#<data_title>#<sys_mystery>1</sys_mystery><data_title>#' "$work/copy/examples/bar/bar.xmd"
expect_fault "a member no row lists" 'no row for `sys_mystery`'

fresh
sed -i 's#<type>bc_nodefixed</type>#<type>bc_mystery</type>#' "$work/copy/examples/bar/bar.xmd"
expect_fault "a keyword no row lists" 'no row for `bc_mystery`'

fresh
printf 'tetra4 11 0 1 2 3 12\n' >> "$work/copy/examples/bar/bar.fe"
printf 'edgenode 1 = Edge\nedgenode 1 1 2\n' >> "$work/copy/examples/bar/bar.geo"
bash "$check" "$work/copy" > "$work/output" 2>&1 && fail "passed with records that have no row"
grep -qF 'no row for `tetra4`' "$work/output" || fail "no message for the mesh record"
grep -qF 'no row for `edgenode`' "$work/output" || fail "no message for the geometry record"

fresh
sed -i 's#return valueProperty("prop_mass_density"#return valueProperty("prop_mystery", 1.0) + valueProperty("prop_mass_density"#' \
  "$work/copy/examples/example_models.cpp"
expect_fault "a property only the generator writes" 'no row for `prop_mystery`'

fresh
sed -i 's#^| `prop_thickness` |\(.*\)](../examples/shell_plate_16x16/shell_plate_16x16.xmd)#| `prop_thickness` |\1](../examples/bar/bar.xmd)#' \
  "$work/copy/docs/model_input.md"
expect_fault "a row whose example does not use it" 'row of `prop_thickness` links ../examples/bar/bar.xmd'

fresh
sed -i 's#(../examples/truss/truss.fe)#(../examples/truss/trus.fe)#' "$work/copy/docs/model_input.md"
expect_fault "a link that leads nowhere" 'the link ../examples/truss/trus.fe leads nowhere'

fresh
sed -i 's|(#geometry-items)|(#geometry-item)|' "$work/copy/docs/model_input.md"
expect_fault "a link to a heading that is not there" 'the link #geometry-item names no heading'

fresh
sed -i '/^| `sig_tresca` |/d' "$work/copy/docs/results.md"
expect_fault "a written column without a row" 'no row for the result column `sig_tresca`'

fresh
sed -i 's#sink.add("yield_func"#sink.add("yield_margin"#' "$work/copy/results/result_columns.cpp"
expect_fault "a renamed column" 'no row for the result column `yield_margin`'

fresh
sed -i 's#{kKwTfluxX, kKwTfluxY, kKwTfluxZ}#{kKwTemp, kKwTfluxY, kKwTfluxZ}#g' "$work/copy/analysis_data/nodal_layout.cpp"
expect_fault "a layout group named otherwise" 'row for `tflux_x`, a column the program does not write'

fresh
sed -i 's#^| `eintensity_x` |#| `eintensity_x` | x |\n| `eintensity_w` |#' "$work/copy/docs/results.md"
expect_fault "a row for no column" 'row for `eintensity_w`, a column the program does not write'

fresh
sed -i 's#const auto electricCodes = \[&\]() { return zOnly(n == 1, {kKwEintensityX#const auto electricCodes = [\&]() { return zOnly(n == 1, {kKwEintensityW#' \
  "$work/copy/analysis_data/nodal_layout.cpp"
sed -i 's#^VORBIX_KEYWORD(0x0B6, KwEintensityX, "eintensity_x")#VORBIX_KEYWORD(0x0B6, KwEintensityW, "eintensity_w")#' \
  "$work/copy/core/store/keyword_codes.def"
expect_fault "a group named through a helper" 'no row for the result column `eintensity_w`'

echo "passed"
