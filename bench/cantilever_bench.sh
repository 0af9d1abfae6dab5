#!/usr/bin/env bash
# Runs the hexa8 cantilever of the examples at three mesh sizes with the program in a build
# folder, headless and on one worker thread, and prints the wall time and the peak memory of
# each run.
#
#   bench/cantilever_bench.sh [build folder] [NXxNYxNZ ...]
#
# Default build folder: build; default sizes: 40x4x4 80x8x8 160x16x16 (elements along the
# length, the width and the height). NUMBER_OF_PROCESSORS may be set to use more threads.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(40x4x4 80x8x8 160x16x16)

case "$build" in /*) ;; *) build="$top/$build" ;; esac
program="$build/bin/vorbix"
if [ ! -x "$program" ]; then
  echo "No program at $program: build it first (cmake --build $build --target vorbix)." >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The generator of the example jobs: the build's own when there is one, else compiled here.
generator="$build/tests/e2e/make_examples"
if [ ! -x "$generator" ]; then
  generator="$work/make_examples"
  "${CXX:-c++}" -std=c++20 -O2 -I"$top/examples" "$top/examples/example_models.cpp" \
    "$top/examples/make_examples.cpp" -o "$generator"
fi

# Wall time and peak resident memory of one command: GNU time when present, else a small
# helper that reads the child's resource usage.
measure=()
if [ -x /usr/bin/time ]; then
  measure=(/usr/bin/time -f "%e %M" -o "$work/usage")
else
  cat > "$work/measure.cpp" <<'EOF'
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) { execv(argv[3], argv + 3); _exit(127); }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  if (FILE* out = std::fopen(argv[2], "w")) { std::fprintf(out, "%.2f %ld\n", seconds, usage.ru_maxrss); std::fclose(out); }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
EOF
  "${CXX:-c++}" -std=c++20 -O2 "$work/measure.cpp" -o "$work/measure"
  measure=("$work/measure" -o "$work/usage")
fi

export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT=
export NUMBER_OF_PROCESSORS="${NUMBER_OF_PROCESSORS:-1}"
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT
mkdir -p "$work/temp" "$work/config"
export KIVO_TEMP="$work/temp" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work"

printf '%-12s %10s %10s %12s %14s  %s\n' "mesh" "nodes" "elements" "wall (s)" "peak (MB)" "result"
for size in "${sizes[@]}"; do
  IFS=x read -r nx ny nz <<< "$size"
  model="$("$generator" cantilever "$nx" "$ny" "$nz" "$work/jobs")"
  nodes=$(( (nx + 1) * (ny + 1) * (nz + 1) ))
  elements=$(( nx * ny * nz ))
  status=0
  "${measure[@]}" "$program" "$model" -o autoexit 2> "$work/stderr" || status=$?
  # GNU time puts a line about a non-zero status before its own.
  read -r seconds kilobytes < <(tail -n 1 "$work/usage")
  result="exit $status"
  [ "$status" -eq 0 ] || result="$result, see the log: $(tail -n 3 "${model%.xmd}.log" 2>/dev/null | tr '\n' ' ')"
  printf '%-12s %10d %10d %12s %14.1f  %s\n' "$size" "$nodes" "$elements" "$seconds" "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')" "$result"
done
