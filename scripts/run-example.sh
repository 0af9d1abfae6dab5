#!/usr/bin/env bash
# Runs an example model with the program built in the given build folder.
set -euo pipefail
build="${1:-build}"
if [ ! -x "$build/app/vorbix" ]; then
  echo "No example model exists yet: the solver program is not built so far."
  exit 0
fi
