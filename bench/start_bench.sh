#!/usr/bin/env bash
# The start of a small run: a static cantilever of 2 hexa8 elements (2 x 1 x 1 cells of the
# example generator) run by this build, by another build (e.g. main's, or the build of the day
# before) and by the peer solver CalculiX (ccx) on the same two elements (C3D8, the same supports
# and tip force; E 200000 and nu 0.3 in both), the three taken in turn (this, other, peer, this,
# ...) so that a change in the machine's load falls on each alike. Prints each program's median
# and minimum wall milliseconds, the ratios of this build's to the others', and the CPU
# milliseconds (user + system) of each program's runs (median). Run by hand; it is no test.
#
#   bench/start_bench.sh [--runs N] [--threads N] OTHER_BUILD [BUILD]
#
#   --runs N      timed rounds (default 40), after two rounds not counted
#   --threads N   NUMBER_OF_PROCESSORS of our runs and OMP_NUM_THREADS of the peer's (default 1)
#   OTHER_BUILD   the build folder to compare with (its bin/vorbix)
#   BUILD         this build's folder (default build); its tests/e2e/make_examples writes the model
#
# A run's time is the whole process's, from its start to its end, taken by the script's own clock
# around the wait for it. A run that fails ends the script with status 1. KEEP=1 keeps the folder.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

runs=40
threads=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a count above 0." >&2; exit 2; }; runs="$2"; shift 2 ;;
    --threads) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "--threads takes a count above 0." >&2; exit 2; }; threads="$2"; shift 2 ;;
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
peer="$(command -v ccx || true)"
[ -n "$peer" ] || echo "No ccx (Debian package calculix-ccx): the peer's column stays empty." >&2

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-start-XXXXXX")"
[ "${KEEP:-0}" = 1 ] && echo "models and runs kept in $work" >&2 || trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT=
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_DEBUG KIVO_TEMP TEMP

"$generator" cantilever 2 1 1 "$work/gen" > /dev/null
python3 - "$work" "$program" "$other_program" "$peer" "$runs" "$threads" <<'EOF'
import os, re, shutil, statistics, subprocess, sys, time
from pathlib import Path

work, mine, other, peer = Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
runs, threads = int(sys.argv[5]), sys.argv[6]
source = work / "gen/cantilever_hexa8_2x1x1/cantilever_hexa8_2x1x1"

# The peer's deck of the same two hexa8 (its C3D8 corners 000 100 110 010, 001 ...: ours are
# 000 100 010 110 ...), clamped at x = 0, a unit force along z shared by the nodes at the tip.
nodes, elements = {}, []
for line in source.with_suffix(".fe").read_text().splitlines():
    p = line.split()
    if p and p[0] == "node":
        nodes[int(p[1])] = tuple(float(v) for v in p[2:5])
    elif p and p[0] == "hexa8":
        elements.append((int(p[1]), [int(v) for v in p[3:11]]))
deck = ["*NODE, NSET=NALL"] + ["%d, %.9g, %.9g, %.9g" % (n, *c) for n, c in sorted(nodes.items())]
deck.append("*ELEMENT, TYPE=C3D8, ELSET=EALL")
deck += ["%d, %s" % (e, ", ".join(str(v[i]) for i in (0, 1, 3, 2, 4, 5, 7, 6))) for e, v in elements]
xmax = max(c[0] for c in nodes.values())
fixed = [n for n, c in nodes.items() if c[0] == 0.0]
loaded = [n for n, c in nodes.items() if c[0] == xmax]
deck += ["*NSET, NSET=FIX", ", ".join(map(str, fixed)), "*BOUNDARY", "FIX, 1, 3", "*MATERIAL, NAME=STEEL",
         "*ELASTIC", "200000, 0.3", "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL", "*STEP", "*STATIC", "*CLOAD"]
deck += ["%d, 3, %.9g" % (n, 1.0 / len(loaded)) for n in loaded]
deck += ["*NODE FILE", "U", "*END STEP"]

programs = [("this", [mine]), ("other", [other])]
if peer:
    programs.append(("peer", [peer, "-i", "start"]))
for name, _ in programs:
    folder = work / name
    folder.mkdir()
    if name == "peer":
        (folder / "start.inp").write_text("\n".join(deck) + "\n")
    else:
        for ext in ("fe", "geo"):
            shutil.copy(source.with_suffix("." + ext), folder / ("job." + ext))
        # Poisson's ratio 0.3, as the peer's deck has it.
        xmd = re.sub(r"(<prop_poisson_ratio>\s*<value>)[^<]+", r"\g<1>0.3", source.with_suffix(".xmd").read_text())
        (folder / "job.xmd").write_text(xmd)

def run(name, command):
    folder = work / name
    env = dict(os.environ)
    if name == "peer":
        env.update(OMP_NUM_THREADS=threads, CCX_NPROC_EQUATION_SOLVER=threads)
        args = command
    else:
        env.update(NUMBER_OF_PROCESSORS=threads)
        args = command + ["job.xmd", "-o", "autoexit"]
    with open(folder / "out.txt", "w") as out:
        start = time.perf_counter()
        child = subprocess.Popen(args, cwd=folder, env=env, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed (status %d): see %s" % (name, os.waitstatus_to_exitcode(status), folder / "out.txt"))
    return wall * 1000.0, (usage.ru_utime + usage.ru_stime) * 1000.0

walls = {name: [] for name, _ in programs}
cpus = {name: [] for name, _ in programs}
for round in range(runs + 2):
    for name, command in programs:
        wall, cpu = run(name, command)
        if round >= 2:
            walls[name].append(wall)
            cpus[name].append(cpu)

load = open("/proc/loadavg").read().split()[0]
print("2-element start, %d rounds, %s thread(s), load %s (wall ms; CPU ms = user + system)" % (runs, threads, load))
for name, _ in programs:
    w = walls[name]
    print("  %-5s median %7.2f  min %7.2f  CPU median %7.2f" % (name, statistics.median(w), min(w),
                                                               statistics.median(cpus[name])))
for base in [n for n, _ in programs if n != "this"]:
    print("  this/%-5s median %.2f  min %.2f" % (base, statistics.median(walls["this"]) / statistics.median(walls[base]),
                                               min(walls["this"]) / min(walls[base])))
EOF
