#!/usr/bin/env bash
# The example script (scripts/run-example.sh) with a stand-in program that writes a results file
# beside the model it is given: the script runs the bar on a copy, says where the log and the
# results are and tells how to run the other examples.
# Usage: run_example_test.sh <project folder>
set -euo pipefail
project="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; cat "$work/output" >&2 2>/dev/null || true; exit 1; }

mkdir -p "$work/build/bin"
cat > "$work/build/bin/vorbix" <<'SCRIPT'
#!/usr/bin/env bash
model="$1"
echo "results" > "${model%.xmd}.oub"
echo "Process finished." > "${model%.xmd}.log"
SCRIPT
chmod +x "$work/build/bin/vorbix"

bash "$project/scripts/run-example.sh" "$work/build" > "$work/output" 2>&1 || fail "the script failed"
[ -s "$work/build/example-run/bar/bar.oub" ] || fail "no results of the bar's copy"
grep -q "^The run finished (exit status 0)." "$work/output" || fail "no word of the finished run"
grep -q "examples/README.md" "$work/output" || fail "no pointer to the list of examples"
grep -q -- "$work/build/bin/vorbix examples/.*\.xmd -o autoexit" "$work/output" || fail "no command for another example"
# The command it gives names an example that exists.
model="$(grep -o 'examples/[a-z_]*/[a-z_]*\.xmd' "$work/output" | head -n 1)"
[ -f "$project/$model" ] || fail "the command names $model, which does not exist"
echo "passed"
