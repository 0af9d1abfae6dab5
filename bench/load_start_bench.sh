#!/usr/bin/env bash
# When a small run's solver library begins to load: a static cantilever of 2 hexa8 elements run
# by this build and by another (e.g. main's) in turn, each run watched by a loader audit module
# made here (LD_AUDIT) that notes the time from the process's start to the moment its own
# libraries are in place (before any start-up code runs) and to the moment the solver library is
# opened. The first solution waits for that library, whose load cannot begin before the threads
# the run keeps are made: what the start does before it is on the way to the first solution.
# Prints each build's median and minimum milliseconds, both from the process's start and from its
# libraries being in place (what the program's own start-up code takes). The audit slows every
# load a little, alike in both. An earlier load is not by itself a shorter run: what the start no
# longer does before the load it does beside it, on a machine the loader keeps busy mapping
# (bench/start_bench.sh times the whole run). Run by hand; it is no test; x86-64 only.
#
#   bench/load_start_bench.sh [--runs N] OTHER_BUILD [BUILD]
#
#   --runs N      runs of each build (default 200), after two not counted
#   OTHER_BUILD   the build folder to compare with (its bin/vorbix)
#   BUILD         this build's folder (default build); its tests/e2e/make_examples writes the model
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

runs=200
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a count above 0." >&2; exit 2; }; runs="$2"; shift 2 ;;
    -*) echo "Unknown option $1." >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || { sed -n '2,18p' "$0" >&2; exit 2; }
other="$1"
build="${2:-build}"
case "$other" in /*) ;; *) other="$top/$other" ;; esac
. "$top/bench/bench_tools.sh"
bench_program_and_generator
other_program="$other/bin/vorbix"
[ -x "$other_program" ] || { echo "No $other_program: build the other checkout first." >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-load-start-XXXXXX")"
[ "${KEEP:-0}" = 1 ] && echo "models and runs kept in $work" >&2 || trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT= NUMBER_OF_PROCESSORS=1
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_DEBUG KIVO_TEMP TEMP

# The audit module runs inside the loader before the C library is set up: it calls the system
# itself and keeps to its own code.
cat > "$work/audit.c" <<'AUDIT'
#define _GNU_SOURCE
#include <link.h>
#include <stdint.h>
#include <time.h>
static int64_t start, ready;
static long call(long number, long a, long b, long c) {
  long r;
  __asm__ volatile("syscall" : "=a"(r) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return r;
}
static int64_t now(void) {
  struct timespec t;
  call(228, CLOCK_MONOTONIC, (long)&t, 0);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}
static int holds(const char* s, const char* w) {
  for (; *s; ++s) {
    const char *a = s, *b = w;
    while (*a && *b && *a == *b) ++a, ++b;
    if (!*b) return 1;
  }
  return 0;
}
static char* put(char* p, const char* s) { while (*s) *p++ = *s++; return p; }
static char* number(char* p, int64_t v) {
  char t[24];
  int n = 0;
  do t[n++] = (char)('0' + v % 10), v /= 10; while (v > 0);
  while (n) *p++ = t[--n];
  return p;
}
unsigned int la_version(unsigned int v) { start = now(); return v; }
void la_preinit(uintptr_t* cookie) { (void)cookie; ready = now(); }
unsigned int la_objopen(struct link_map* map, Lmid_t lmid, uintptr_t* cookie) {
  (void)lmid; (void)cookie;
  if (map->l_name && holds(map->l_name, "libpcglss-8.0-x64.so")) {
    const int64_t t = now();
    char line[96];
    char* p = put(line, "load-start-audit ");
    p = number(p, ready - start);
    p = put(p, " ");
    p = number(p, t - start);
    *p++ = '\n';
    call(1, 2, (long)line, p - line);
  }
  return 0;
}
AUDIT
cc -O2 -shared -fPIC -nostdlib "$work/audit.c" -o "$work/audit.so"

"$generator" cantilever 2 1 1 "$work/gen" > /dev/null
python3 - "$work" "$program" "$other_program" "$runs" <<'EOF_PY'
import os, re, shutil, statistics, subprocess, sys
from pathlib import Path

work, mine, other, runs = Path(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
source = work / "gen/cantilever_hexa8_2x1x1/cantilever_hexa8_2x1x1"
programs = [("this", mine), ("other", other)]
for name, _ in programs:
    (work / name).mkdir()
    for ext in ("xmd", "fe", "geo"):
        shutil.copy(source.with_suffix("." + ext), work / name / ("job." + ext))
env = dict(os.environ, LD_AUDIT=str(work / "audit.so"))
times = {name: [] for name, _ in programs}
for round in range(runs + 2):
    for name, program in (programs if round % 2 == 0 else programs[::-1]):
        run = subprocess.run([program, "job.xmd", "-o", "autoexit"], cwd=work / name, env=env, capture_output=True,
                             text=True)
        if run.returncode != 0:
            sys.exit("%s failed (status %d): %s" % (name, run.returncode, run.stdout + run.stderr))
        found = re.search(r"load-start-audit (\d+) (\d+)", run.stderr)
        if not found:
            sys.exit("%s: the solver library was not opened" % name)
        if round >= 2:
            times[name].append((int(found.group(1)) / 1e6, int(found.group(2)) / 1e6))

load = open("/proc/loadavg").read().split()[0]
print("2-element run, %d runs each, load %s: ms to the solver library's load (from the process's start; "
      "from its libraries in place)" % (runs, load))
for name, _ in programs:
    whole = [t[1] for t in times[name]]
    own = [t[1] - t[0] for t in times[name]]
    print("  %-5s median %6.3f  min %6.3f ;  median %6.3f  min %6.3f" % (name, statistics.median(whole), min(whole),
                                                                      statistics.median(own), min(own)))
EOF_PY
