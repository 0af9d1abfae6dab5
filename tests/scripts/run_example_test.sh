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
echo "Run finished: results in ${model%.xmd}.oub, log in ${model%.xmd}.log"
SCRIPT
chmod +x "$work/build/bin/vorbix"

bash "$project/scripts/run-example.sh" "$work/build" > "$work/output" 2>&1 || fail "the script failed"
[ -s "$work/build/example-run/bar/bar.oub" ] || fail "no results of the bar's copy"
[ "$(grep -c "finished" "$work/output")" -eq 1 ] || fail "the end of the run is not told exactly once"
grep -q "^The run finished (exit status 0)." "$work/output" || fail "no word of the finished run"
grep -q "examples/README.md" "$work/output" || fail "no pointer to the list of examples"
grep -q -- "^  ./run example [a-z_]*$" "$work/output" || fail "no command for another example"
# The command it gives names an example that exists, and the script runs it under the build folder.
other="$(grep -o -- '^  ./run example [a-z_]*$' "$work/output" | awk '{ print $3 }')"
[ -f "$project/examples/$other/$other.xmd" ] || fail "the command names $other, which is no example"
bash "$project/scripts/run-example.sh" "$work/build" "$other" > "$work/output" 2>&1 || fail "the script failed on $other"
[ -s "$work/build/example-run/$other/$other.oub" ] || fail "no results of the copy of $other"
# A name that is no example is refused before anything runs.
if bash "$project/scripts/run-example.sh" "$work/build" no_such_example > "$work/output" 2>&1; then
  fail "the script ran an example that does not exist"
fi
grep -q "No example named no_such_example" "$work/output" || fail "no message for an unknown example"
echo "passed"
