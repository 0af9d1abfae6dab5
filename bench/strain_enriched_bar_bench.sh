#!/usr/bin/env bash
# The plastic bar of bench/peer_models.py (a sliding support at x = 0, an axial traction raised past
# yield in 10 fixed increments) meshed in tetra4 (each hexa8 of the generator's grid cut into six
# along its diagonal) and run in the strain-enriched mode on several thread counts, the counts in
# turn in each round (paired, so that the machine's other work weighs on all alike). Prints each
# run's wall, user and system seconds and its element seconds (the log's time summary), then per
# count the median wall and element seconds and their ratios to the first count's.
#
#   bench/strain_enriched_bar_bench.sh [--rounds R] [build folder] [NXxNYxNZ] [threads ...]
#
# Default: 5 rounds, build folder build, size 20x4x4, threads 1 4.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

rounds=5
if [ "${1:-}" = "--rounds" ]; then
  [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "--rounds takes a count above 0." >&2; exit 2; }
  rounds="$2"
  shift 2
fi
build="${1:-build}"
shift || true
size="${1:-20x4x4}"
shift || true
[[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "A size is NXxNYxNZ, not '$size'." >&2; exit 2; }
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4)
for count in "${counts[@]}"; do
  [[ "$count" =~ ^[1-9][0-9]*$ ]] || { echo "A thread count is a number above 0, not '$count'." >&2; exit 2; }
done
. "$top/bench/bench_tools.sh"
bench_program_and_generator
command -v python3 > /dev/null || { echo "python3 writes the decks: install it first." >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed for the CPU times." >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorbix-enriched-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen LC_ALL=C KIVO_PROCESSEXIT= KIVO_DEBUG=0
unset DISPLAY WAYLAND_DISPLAY KIVO_AUTOEXIT KIVO_MAXTHREAD
mkdir -p "$work/config" "$work/temp"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" KIVO_TEMP="$work/temp"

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

echo "Strain-enriched plastic tetra4 bar $size: $rounds round(s), threads ${counts[*]}, $(nproc) processors"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load at start:$(uptime | sed 's/.*load average://')"
printf '%-6s %8s | %8s %8s %8s %10s  %s\n' "round" "threads" "wall s" "user s" "sys s" "element s" "result"
: > "$work/runs"
for ((round = 1; round <= rounds; round++)); do
  for count in "${counts[@]}"; do
    rm -f "$work/deck/job.log"
    status=0
    NUMBER_OF_PROCESSORS="$count" /usr/bin/time -f "%e %U %S" -o "$work/usage" "$program" "$work/deck/job.xmd" \
      -o autoexit > "$work/stdout" 2>&1 || status=$?
    read -r wall user sys < <(tail -n 1 "$work/usage")
    element=$(awk '/^[[:space:]]*Element:/ { print $2 }' "$work/deck/job.log" 2> /dev/null || true)
    result="exit $status"
    [ "$status" -eq 0 ] || result="$result: $(tail -n 3 "$work/deck/job.log" 2> /dev/null | tr '\n' ' ')"
    printf '%-6d %8d | %8.2f %8.2f %8.2f %10s  %s\n' "$round" "$count" "$wall" "$user" "$sys" "${element:-?}" "$result"
    echo "$count $wall ${element:-0}" >> "$work/runs"
  done
done
echo "median per thread count (ratio to ${counts[0]} thread(s)):"
for count in "${counts[@]}"; do
  for column in 2 3; do
    awk -v c="$count" -v k="$column" '$1 == c { print $k }' "$work/runs" | sort -g |
      awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
  done | paste -sd' ' | awk -v c="$count" '{ print c, $1, $2 }'
done | awk 'NR == 1 { w = $2; e = $3 }
  { printf "  %3d thread(s): wall %.2f s (%.2f), element %.3f s (%.2f)\n", $1, $2, (w > 0 ? $2 / w : 0), $3,
      (e > 0 ? $3 / e : 0) }'
echo "load at end:  $(uptime | sed 's/.*load average://')"
