#!/usr/bin/env bash
# Runs an example model with the program built in the given build folder: the uniaxial bar of
# examples/bar unless another example is named, copied into a folder of its own under the build
# folder (so that the checkout stays as it is), headless and on one worker thread. Tells where
# the log and the results are, and how to run the other examples.
# Usage: run-example.sh [build folder] [example]   (defaults: build, bar)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
program="$build/bin/vorbix"
example="${2:-bar}"

if [ ! -f "$top/examples/$example/$example.xmd" ]; then
  echo "No example named $example: examples/README.md lists them." >&2
  exit 2
fi
if [ ! -x "$program" ]; then
  echo "No program at $program: build it first." >&2
  exit 1
fi

job="$build/example-run/$example"
rm -rf "$job"
mkdir -p "$job/work" "$job/config"
for extension in xmd fe geo; do
  cp "$top/examples/$example/$example.$extension" "$job/"
done
model="$job/$example.xmd"
log="$job/$example.log"
results="$job/$example.oub"

echo "Example: $(cat "$top/examples/$example/README.md")"
echo "Running $model"
# The program's own lines go to files beside the run; this script says how it ended, once.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u KIVO_AUTOEXIT \
  QT_QPA_PLATFORM=offscreen LC_ALL=C NUMBER_OF_PROCESSORS="${NUMBER_OF_PROCESSORS:-1}" \
  KIVO_TEMP="$job/work" KIVO_PROCESSEXIT= XDG_CONFIG_HOME="$job/config" XDG_RUNTIME_DIR="$job" \
  "$program" "$model" -o autoexit > "$job/stdout.txt" 2> "$job/stderr.txt" || status=$?

# A modal or buckling job writes its mode shapes (.eib) in place of step results.
[ -s "$results" ] || [ ! -s "$job/$example.eib" ] || results="$job/$example.eib"
if [ "$status" -ne 0 ] || [ ! -s "$results" ]; then
  echo "The example run failed (exit status $status)." >&2
  cat "$job/stderr.txt" >&2
  [ -f "$log" ] && echo "Its log is $log." >&2
  exit 1
fi
echo "The run finished (exit status 0)."
echo "  log:     $log"
echo "  results: $results (docs/results.md describes them)"
echo "The other examples are listed in examples/README.md with what each verifies; run one, e.g. heated_slab, with"
echo "  ./run example heated_slab"
if [ -x "$build/mesher/quillet" ]; then
  echo "Quillet, the mesh generator, is $build/mesher/quillet; its --help lists what it does."
fi
