#!/usr/bin/env bash
# Runs an example model with the program built in the given build folder.
set -euo pipefail
build="${1:-build}"
echo "Vorbix is built ($build/bin/vorbix), but no example model exists yet: the analysis itself is still to come."
