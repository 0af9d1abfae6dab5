# Sourced by the benchmark scripts that make their models with the example generator.
# bench_program_and_generator: with $top the checkout and $build the build folder (relative to
# the checkout unless absolute), sets build, program and generator, or ends the script when the
# program or the generator is not built.
bench_program_and_generator() {
  case "$build" in /*) ;; *) build="$top/$build" ;; esac
  program="$build/bin/vorbix"
  generator="$build/tests/e2e/make_examples"
  for tool in "$program" "$generator"; do
    if [ ! -x "$tool" ]; then
      echo "No $tool: build it first (cmake --build $build --target vorbix make_examples)." >&2
      exit 1
    fi
  done
}

# bench_threads_build_sizes DEFAULT_SIZE... -- "$@": reads [--threads N] [build folder]
# [NXxNYxNZ ...] into threads (default NUMBER_OF_PROCESSORS, else 8), build (default build) and
# the array sizes (default the sizes before --), or ends the script naming a bad argument.
bench_threads_build_sizes() {
  local defaults=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do defaults+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  threads="${NUMBER_OF_PROCESSORS:-8}"
  if [ "${1:-}" = "--threads" ]; then
    [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "--threads takes a count above 0." >&2; exit 2; }
    threads="$2"
    shift 2
  fi
  build="${1:-build}"
  shift || true
  sizes=("$@")
  [ ${#sizes[@]} -gt 0 ] || sizes=("${defaults[@]}")
  local size
  for size in "${sizes[@]}"; do
    [[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "A size is NXxNYxNZ, not '$size'." >&2; exit 2; }
  done
}

# bench_write_enriched_bar NXxNYxNZ WORK: with $top and $generator set, writes WORK/deck/job.xmd
# (.fe and .geo beside it): the plastic bar of bench/peer_models.py (a sliding support at x = 0, an
# axial traction raised past yield in 10 fixed increments) meshed in tetra4 and run in the
# strain-enriched mode. Needs python3.
bench_write_enriched_bar() {
  local size="$1" work="$2" nx ny nz
  IFS=x read -r nx ny nz <<< "$size"
"$generator" cantilever "$nx" "$ny" "$nz" "$work/jobs" > /dev/null
python3 "$top/bench/peer_models.py" write plastic "$work/jobs/cantilever_hexa8_$size/cantilever_hexa8_$size.fe" \
  "$work/hexa" "$work/peer" > /dev/null
# The same deck in tetra4 and in the strain-enriched mode: each hexa8 (corners in the generator's
# order 000 100 010 110 001 101 011 111) cut into the six tetra4 around its diagonal 000-111, each
# numbered so that its volume is positive; the body group lists the new elements.
python3 - "$work/hexa" "$work/deck" <<'EOF'
import sys
from pathlib import Path

source, target = Path(sys.argv[1]), Path(sys.argv[2])
target.mkdir(parents=True, exist_ok=True)
nodes, tetras = {}, []
for line in (source / "job.fe").read_text().splitlines():
    fields = line.split()
    if fields and fields[0] == "node":
        nodes[int(fields[1])] = [float(v) for v in fields[2:5]]
for line in (source / "job.fe").read_text().splitlines():
    fields = line.split()
    if not fields or fields[0] != "hexa8":
        continue
    c = [int(v) for v in fields[3:11]]
    for a, b in ((1, 3), (3, 2), (2, 6), (6, 4), (4, 5), (5, 1)):
        t = [c[0], c[a], c[b], c[7]]
        p = [nodes[n] for n in t]
        u = [[p[k][i] - p[0][i] for i in range(3)] for k in (1, 2, 3)]
        volume = (u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) - u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0])
                  + u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]))
        if volume < 0:
            t[1], t[2] = t[2], t[1]
        tetras.append(t)
fe = [line for line in (source / "job.fe").read_text().splitlines() if line.split()[:1] != ["hexa8"]]
fe = [line.replace("Max Element =%d" % (len(tetras) // 6), "Max Element =%d" % len(tetras)) for line in fe]
fe += ["tetra4 %d 0 %s" % (e + 1, " ".join(str(n) for n in t)) for e, t in enumerate(tetras)]
(target / "job.fe").write_text("\n".join(fe) + "\n")
geo, skip = [], False
for line in (source / "job.geo").read_text().splitlines():
    fields = line.split()
    if fields[:2] == ["bodyelement", "1"] and "=" not in fields:
        geo.append("bodyelement 1 " + " ".join(str(e + 1) for e in range(len(tetras))))
        skip = True
        continue
    if skip and line.startswith(" "):
        continue
    skip = False
    geo.append(line.replace("Max Element =%d" % (len(tetras) // 6), "Max Element =%d" % len(tetras)))
(target / "job.geo").write_text("\n".join(geo) + "\n")
xmd = (source / "job.xmd").read_text()
xmd = xmd.replace("\t\t<field_dimension>3</field_dimension>\n",
                  "\t\t<field_dimension>3</field_dimension>\n\t\t<opt_fem i=\"0\">1</opt_fem>\n", 1)
xmd = xmd.replace("\t\t<integration_type>intgauss</integration_type>\n", "")
(target / "job.xmd").write_text(xmd)
EOF
}

# bench_write_conduction_gap WORK: writes WORK/gap.xmd (.fe and .geo beside it), a transient
# conduction run across a contact gap: a base 2 x 1 x 0.8 of 12 x 6 x 4 hexa8 (z from 0) under a
# block 2 x 1 x 0.6 of 9 x 4 x 3 (z from 0.8; its faces do not match the base's), one steel-like
# conductor (k 50, rho 7.8, c 0.46); the block's base conducts into the base's top with 200 per unit
# area (a thermal contact set over the block's bottom faces and nodes and the base's top faces);
# the block's top raised to 100 over the run, the base's bottom held at 0; 100 fixed steps of
# 0.01, two solutions each (656 equations). Needs python3.
bench_write_conduction_gap() {
  local work="$1"
  mkdir -p "$work"
  python3 - "$work" <<'EOF'
import sys
from pathlib import Path

work = Path(sys.argv[1])
nodes, elements, bodies = [], [], []


def box(lo, hi, n):
    first = len(nodes) + 1
    ident = lambda i, j, k: first + i + (n[0] + 1) * (j + (n[1] + 1) * k)
    for k in range(n[2] + 1):
        for j in range(n[1] + 1):
            for i in range(n[0] + 1):
                nodes.append([lo[a] + (hi[a] - lo[a]) * (i, j, k)[a] / n[a] for a in range(3)])
    body = []
    for k in range(n[2]):
        for j in range(n[1]):
            for i in range(n[0]):
                elements.append([ident(i, j, k), ident(i + 1, j, k), ident(i, j + 1, k), ident(i + 1, j + 1, k),
                                 ident(i, j, k + 1), ident(i + 1, j, k + 1), ident(i, j + 1, k + 1),
                                 ident(i + 1, j + 1, k + 1)])
                body.append(len(elements))
    bodies.append(body)


box((0.0, 0.0, 0.0), (2.0, 1.0, 0.8), (12, 6, 4))
box((0.0, 0.0, 0.8), (2.0, 1.0, 1.4), (9, 4, 3))
near = lambda a, b: abs(a - b) < 1e-9


def faces(body, side, z):
    local = 4 if side == 5 else 0
    out = []
    for e in bodies[body]:
        if all(near(nodes[n - 1][2], z) for n in elements[e - 1][local:local + 4]):
            out += [e, side]
    return out


def listed(name, values):
    return "".join('<%s i="%d">%s</%s>' % (name, i, repr(v), name) for i, v in enumerate(values))


def time_table(table):
    return "<time><type>1</type>" + listed("time_values", table) + "</time>"


top = [i + 1 for i, x in enumerate(nodes) if near(x[2], 1.4)]
bottom = [i + 1 for i, x in enumerate(nodes) if near(x[2], 0.0)]
conditions = [
    '<boundary_condition><bc_name>heated top</bc_name><type>bc_nodefixed</type><geometry i="0">6</geometry>'
    '<geometry i="1">1</geometry><type_variables i="0">temp</type_variables>' + listed("type_values", [100.0]) +
    time_table([0.0, 0.0, 1.0, 1.0]) + "</boundary_condition>",
    '<boundary_condition><bc_name>cold bottom</bc_name><type>bc_nodefixed</type><geometry i="0">6</geometry>'
    '<geometry i="1">2</geometry><type_variables i="0">temp</type_variables>' + listed("type_values", [0.0]) +
    time_table([0.0, 1.0, 1.0, 1.0]) + "</boundary_condition>",
]
# Bits 0, 1 and 3 (nodes, faces, thermal) on the block's base, 1 and 3 on the base's top; the
# conductance per unit area as a negative option.
for group, bits in ((1, 11.0), (2, 10.0)):
    conditions.append('<boundary_condition><bc_name>contact</bc_name><type>bc_contact</type><geometry i="0">7</geometry>'
                      '<geometry i="1">%d</geometry>' % group + listed("type_values", [bits, 0.0, 0.0, -200.0]) +
                      time_table([0.0, 1.0, 1.0, 1.0]) + "</boundary_condition>")
xmd = """<?xml version="1.0" encoding="utf-8"?>
<feamodel><xmd_version>2.53</xmd_version>
<system><data_title>Transient conduction across a contact gap, 100 steps</data_title>
<field_dimension>3</field_dimension><sys_analysis_type>dynamic</sys_analysis_type>
<sys_analysis_field i="0">thermal_field</sys_analysis_field>
<sys_timestep><start_time>0</start_time><finish_time>1</finish_time><start_time_increment>0.01</start_time_increment></sys_timestep>
<sys_timestep_solver><solver1>solver_direct</solver1><solver2>solver_direct</solver2></sys_timestep_solver>
<sys_timestep_solver_tolerance><errornorm>1e-06</errornorm><maxiter>10</maxiter><bool_automaticstep>0</bool_automaticstep>
<minstepsize>0.001</minstepsize><maxstepsize>0.01</maxstepsize></sys_timestep_solver_tolerance></system>
<material><name>steel</name><material_type i="0">thermal_field</material_type><geometry i="0">4</geometry><geometry i="1">1</geometry>
<prop_thermal_conductivity><value>50</value></prop_thermal_conductivity><prop_mass_density><value>7.8</value></prop_mass_density>
<prop_thermal_capacity><value>0.46</value></prop_thermal_capacity></material>
""" + "\n".join(conditions) + "\n</feamodel>\n"
(work / "gap.xmd").write_text(xmd)
fe = ["node %d %r %r %r" % (i + 1, x[0], x[1], x[2]) for i, x in enumerate(nodes)]
fe += ["hexa8 %d 0 %s" % (e + 1, " ".join(str(n) for n in c)) for e, c in enumerate(elements)]
(work / "gap.fe").write_text("\n".join(fe) + "\n")


def line(kind, ident, name, values):
    return "%s %d = %s\n%s %d %s\n" % (kind, ident, name, kind, ident, " ".join(str(v) for v in values))


geo = line("bodyelement", 1, "All", range(1, len(elements) + 1))
geo += line("facenode", 1, "Top", top) + line("facenode", 2, "Bottom", bottom)
geo += line("faceelface", 1, "Block base", faces(1, 4, 0.8)) + line("faceelface", 2, "Base top", faces(0, 5, 0.8))
(work / "gap.geo").write_text(geo)
EOF
}

# bench_seconds OUTPUT COMMAND...: runs COMMAND in the current folder, its output into OUTPUT, and
# prints its wall seconds, or fails with the tail of its output. Needs python3.
bench_seconds() {
  local out="$1"
  shift
  python3 - "$out" "$@" <<'PY' || { tail -n 5 "$out" >&2; return 1; }
import subprocess, sys, time
with open(sys.argv[1], "w") as out:
    start = time.perf_counter()
    code = subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.STDOUT).returncode
    print("%.4f" % (time.perf_counter() - start))
sys.exit(code != 0)
PY
}

# bench_median: the median of the numbers on standard input, one a line.
bench_median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
