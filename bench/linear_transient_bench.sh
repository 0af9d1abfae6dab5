#!/usr/bin/env bash
# Paired timings of linear transient stages and of the start of a small run: this build against
# another build of the program (e.g. the build of the day before), and against the peer solver
# CalculiX (ccx) on the same meshes. Run by hand; it is no test.
#
#   bench/linear_transient_bench.sh OTHER_BUILD [BUILD] [RUNS]
#
# BUILD (default build) and OTHER_BUILD are build folders of two checkouts (relative to this
# checkout unless absolute); RUNS (default 5) the timed runs of each program, taken in turn (A B A
# B ...) after one run not counted. Printed for each model: the median wall seconds of each, the
# ratio of the medians, and the counts of this build's log summary (element passes, those that
# formed the stiffness, factorisations; the other build's too when its log has the line, else its
# Newton iterations), with the steps and the iterations of each log. KEEP=1 keeps the models and
# the runs' folders; MODELS (default "plate heat start") the models timed.
#
#   plate   the dynamic tetra10 plate 100 x 40 x 5 (24 x 8 x 2 cells of six tetrahedra: 4,165
#           nodes, 12,495 equations), E 210000, nu 0.3, density 7.85e-9, clamped at x = 0, a tip
#           shear of 1000 N ramped over 30 implicit steps of 1e-6; on 1 and on 4 threads, and
#           the peer's *DYNAMIC,DIRECT of the same mesh (C3D10, the same fixed increments, the tip
#           force shared equally by the tip nodes) on as many threads
#   heat    the transient conduction of a 40 x 8 x 8 hexa8 beam 10 x 1 x 1 (k 50, rho 7.8, c 0.46),
#           its end x = 0 raised to 100 over the first second and held, 40 steps of 0.1 s: one
#           factorisation and 41 element passes (one after each solution, and the first iterate
#           of step 1: later ramp steps take the end's move kept from it)
#   start   the start of a run of 2 hexa8 elements (a static cantilever of 2 x 1 x 1 cells), against
#           the peer on the same 2 elements (C3D8)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 1 ] || { sed -n '2,26p' "$0" >&2; exit 2; }
other="$1"
build="${2:-build}"
runs="${3:-5}"
case "$other" in /*) ;; *) other="$top/$other" ;; esac
. "$top/bench/bench_tools.sh"
bench_program_and_generator
peer_program="$other/bin/vorbix"
[ -x "$peer_program" ] || { echo "No $peer_program: build the other checkout first." >&2; exit 1; }
command -v ccx > /dev/null || echo "No ccx (Debian package calculix-ccx): the peer's columns stay empty." >&2

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-transient-XXXXXX")"
[ "${KEEP:-0}" = 1 ] && echo "models and runs kept in $work" >&2 || trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT=
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_DEBUG KIVO_TEMP TEMP TMPDIR

# The models: job folders with job.xmd, .fe and .geo, and the peer's decks.
"$generator" tetra-cantilever 24 8 2 "$work/gen" > /dev/null
"$generator" cantilever 40 8 8 "$work/gen" > /dev/null
"$generator" cantilever 2 1 1 "$work/gen" > /dev/null
python3 - "$work" <<'EOF'
import re, sys
from pathlib import Path

work = Path(sys.argv[1])

def job(source, name, xmd):
    folder = work / name
    folder.mkdir()
    (folder / "job.xmd").write_text(xmd)
    for ext in ("fe", "geo"):
        (folder / ("job." + ext)).write_text((source.with_suffix("." + ext)).read_text())

def sub(text, old, new):
    assert old in text, old
    return text.replace(old, new, 1)

def scaled_fe(path, factors):
    lines = []
    for line in path.read_text().splitlines():
        p = line.split()
        if p and p[0] == "node":
            lines.append("node %s %.9g %.9g %.9g" % (p[1], *(float(v) * f for v, f in zip(p[2:5], factors))))
        else:
            lines.append(line)
    path.write_text("\n".join(lines) + "\n")

# The plate: 100 x 40 x 5, dynamic, 30 steps of 1e-6, the tip shear ramped over them.
plate = work / "gen/cantilever_tetra10_24x8x2/cantilever_tetra10_24x8x2.xmd"
x = plate.read_text()
x = sub(x, "<sys_analysis_type>static", "<sys_analysis_type>dynamic")
x = sub(x, "<finish_time>1</finish_time>", "<finish_time>3e-05</finish_time>")
x = sub(x, "<start_time_increment>1</start_time_increment>", "<start_time_increment>1e-06</start_time_increment>")
x = sub(x, "<minstepsize>0.1</minstepsize>", "<minstepsize>1e-08</minstepsize>")
x = sub(x, "<maxstepsize>1</maxstepsize>", "<maxstepsize>1e-06</maxstepsize>")
x = re.sub(r"(<prop_young_modulus>\s*<value>)[^<]+", r"\g<1>210000", x)
x = re.sub(r"(<prop_poisson_ratio>\s*<value>)[^<]+", r"\g<1>0.3", x)
x = sub(x, "</prop_poisson_ratio>", "</prop_poisson_ratio>\n\t\t<prop_mass_density><value>7.85e-09</value></prop_mass_density>")
tip = x.index("<bc_name>tip shear</bc_name>")
x = x[:tip] + x[tip:].replace('<time_values i="2">1</time_values>', '<time_values i="2">3e-05</time_values>', 1)
# The tip shear of 1000 N in all, as the peer's: 5 N/mm2 over the 40 x 5 tip.
x = re.sub(r'(<bc_name>tip shear</bc_name>.*?<type_values i="0">)[^<]+', r"\g<1>5", x, flags=re.S)
job(plate, "plate", x)
scaled_fe(work / "plate/job.fe", (10.0, 40.0, 5.0))

# The peer's plate: the same nodes and tetrahedra (ours A AB B AC BC C AD BD CD D; C3D10 A B C D
# AB BC CA AD BD CD), clamped at x = 0, the tip force shared by the nodes at x = 100.
nodes, elements = {}, []
for line in (work / "plate/job.fe").read_text().splitlines():
    p = line.split()
    if p and p[0] == "node":
        nodes[int(p[1])] = tuple(float(v) for v in p[2:5])
    elif p and p[0] == "tetra10":
        elements.append((int(p[1]), [int(v) for v in p[3:13]]))
order = [0, 2, 5, 9, 1, 4, 3, 6, 7, 8]
xmax = max(c[0] for c in nodes.values())
fixed = [n for n, c in nodes.items() if c[0] == 0.0]
loaded = [n for n, c in nodes.items() if c[0] == xmax]
deck = ["*NODE, NSET=NALL"] + ["%d, %.9g, %.9g, %.9g" % (n, *c) for n, c in sorted(nodes.items())]
deck.append("*ELEMENT, TYPE=C3D10, ELSET=EALL")
deck += ["%d, %s" % (e, ", ".join(str(v[i]) for i in order)) for e, v in elements]
deck.append("*NSET, NSET=FIX")
deck += [", ".join(map(str, fixed[i:i + 8])) for i in range(0, len(fixed), 8)]
deck += ["*BOUNDARY", "FIX, 1, 3", "*MATERIAL, NAME=STEEL", "*ELASTIC", "210000, 0.3", "*DENSITY", "7.85e-09",
         "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL", "*AMPLITUDE, NAME=RAMP", "0., 0., 3e-05, 1.",
         "*STEP, INC=100", "*DYNAMIC, DIRECT", "1e-06, 3e-05", "*CLOAD, AMPLITUDE=RAMP"]
deck += ["%d, 3, %.9g" % (n, 1000.0 / len(loaded)) for n in loaded]
deck += ["*NODE FILE", "U", "*END STEP"]
(work / "peer_plate").mkdir()
(work / "peer_plate/plate.inp").write_text("\n".join(deck) + "\n")

# The heat model: the 40 x 8 x 8 beam's transient conduction, 40 steps of 0.1 s.
beam = work / "gen/cantilever_hexa8_40x8x8/cantilever_hexa8_40x8x8.xmd"
h = beam.read_text()
h = sub(h, "<sys_analysis_type>static", "<sys_analysis_type>dynamic")
h = sub(h, "continuum_field</sys_analysis_field>", "thermal_field</sys_analysis_field>")
h = sub(h, "<finish_time>1</finish_time>", "<finish_time>4</finish_time>")
h = sub(h, "<start_time_increment>1</start_time_increment>", "<start_time_increment>0.1</start_time_increment>")
h = sub(h, "<minstepsize>0.1</minstepsize>", "<minstepsize>0.01</minstepsize>")
h = sub(h, "<maxstepsize>1</maxstepsize>", "<maxstepsize>0.1</maxstepsize>")
h = re.sub(r"<material i=\"0\">.*?</material>", """<material i="0">
\t\t<name>steel</name>
\t\t<material_type i="0">thermal_field</material_type>
\t\t<geometry i="0">4</geometry>
\t\t<geometry i="1">1</geometry>
\t\t<prop_thermal_conductivity><value>50</value></prop_thermal_conductivity>
\t\t<prop_mass_density><value>7.8</value></prop_mass_density>
\t\t<prop_thermal_capacity><value>0.46</value></prop_thermal_capacity>
\t</material>""", h, flags=re.S)
h = re.sub(r"<boundary_condition i=\"0\">.*</boundary_condition>", """<boundary_condition i="0">
\t\t<bc_name>heated end</bc_name>
\t\t<type>bc_nodefixed</type>
\t\t<geometry i="0">6</geometry>
\t\t<geometry i="1">1</geometry>
\t\t<type_variables i="0">temp</type_variables>
\t\t<type_values i="0">100</type_values>
\t\t<time><type>1</type><time_values i="0">0</time_values><time_values i="1">0</time_values><time_values i="2">1</time_values><time_values i="3">1</time_values><time_values i="4">4</time_values><time_values i="5">1</time_values></time>
\t</boundary_condition>""", h, flags=re.S)
job(beam, "heat", h)

# Two elements, and the peer's deck of the same two hexa8 (C3D8 corners 000 100 110 010, 001 ...).
two = work / "gen/cantilever_hexa8_2x1x1/cantilever_hexa8_2x1x1.xmd"
job(two, "start", two.read_text())
nodes, elements = {}, []
for line in (work / "start/job.fe").read_text().splitlines():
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
(work / "peer_start").mkdir()
(work / "peer_start/start.inp").write_text("\n".join(deck) + "\n")
EOF

seconds() { bench_seconds "$work/out" "$@"; }
median() { bench_median; }

# counts LOG: the summary's counts (or none in a log without them), the steps and the Newton
# iterations.
counts() {
  local line
  line="$(grep -m1 '^  Element passes: ' "$1" || true)"
  if [ -n "$line" ]; then
    printf '%s, ' "$(echo "$line" | sed -E 's/ *Element passes: ([0-9]+) \(stiffness formed in ([0-9]+)\), factorisations: ([0-9]+)/passes \1, stiffness \2, factorisations \3/')"
  fi
  echo "steps $(grep -c '^Iter 1 ' "$1"), iterations $(grep -c '^Iter ' "$1")"
}

# pair NAME THREADS: this build and the other in turn on job NAME, then the peer when a deck is there.
pair() {
  local name="$1" threads="$2" a=() b=() c=() i which run folder t
  for i in $(seq 0 "$runs"); do
    for which in mine other; do
      run="$program"
      [ "$which" = other ] && run="$peer_program"
      folder="$work/$name-$which"
      rm -rf "$folder" && cp -r "$work/$name" "$folder"
      t="$(cd "$folder" && NUMBER_OF_PROCESSORS="$threads" seconds "$run" job.xmd -o autoexit)"
      [ "$i" = 0 ] && continue
      if [ "$which" = mine ]; then a+=("$t"); else b+=("$t"); fi
    done
    if [ -f "$work/peer_$name/$name.inp" ] && command -v ccx > /dev/null; then
      t="$(cd "$work/peer_$name" && OMP_NUM_THREADS="$threads" CCX_NPROC_EQUATION_SOLVER="$threads" seconds ccx -i "$name")"
      [ "$i" = 0 ] || c+=("$t")
    fi
  done
  local ma mb mc=""
  ma="$(printf '%s\n' "${a[@]}" | median)"
  mb="$(printf '%s\n' "${b[@]}" | median)"
  [ ${#c[@]} -gt 0 ] && mc="$(printf '%s\n' "${c[@]}" | median)"
  printf '%-6s %2s thr | this %8.4f s  other %8.4f s  this/other %5.2f' "$name" "$threads" "$ma" "$mb" \
    "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print a / b }')"
  if [ -n "$mc" ]; then
    printf ' | peer %8.4f s  this/peer %5.2f  other/peer %5.2f' "$mc" "$(awk -v a="$ma" -v b="$mc" 'BEGIN { print a / b }')" \
      "$(awk -v a="$mb" -v b="$mc" 'BEGIN { print a / b }')"
  fi
  printf '\n       this: %s; other: %s\n' "$(counts "$work/$name-mine/job.log")" "$(counts "$work/$name-other/job.log")"
}

for model in ${MODELS:-plate heat start}; do
  case "$model" in
    plate | heat) pair "$model" 1 && pair "$model" 4 ;;
    start) pair start 1 ;;
    *) echo "No model $model (plate, heat, start)." >&2 ;;
  esac
done
