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
