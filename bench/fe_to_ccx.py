#!/usr/bin/env python3
"""Writes the input deck of the peer solver (CalculiX) for a generated hexa8 cantilever.

    fe_to_ccx.py MODEL.xmd OUTPUT.inp

Reads the mesh (.fe beside the model), the material (Young's modulus, Poisson's ratio) and the
tip traction of the model, and writes the same problem: the nodes at the smallest x clamped, the
tip traction at the largest x as consistent nodal forces of the bilinear tip faces, C3D8 elements.
"""
import re
import sys
from pathlib import Path

# Corner c of the generator's hexa8 is node (i + (c & 1), j + (c >> 1 & 1), k + (c >> 2 & 1));
# C3D8 runs round the bottom face, then round the top face.
CORNER_ORDER = [0, 1, 3, 2, 4, 5, 7, 6]


def first_value(xmd, tag):
    match = re.search(r"<%s>\s*<value>([^<]+)</value>" % tag, xmd)
    if not match:
        sys.exit("%s: no %s" % (sys.argv[1], tag))
    return float(match.group(1))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    model = Path(sys.argv[1])
    xmd = model.read_text()
    young = first_value(xmd, "prop_young_modulus")
    poisson = first_value(xmd, "prop_poisson_ratio")
    force = re.search(r"<bc_name>tip shear</bc_name>.*?<type_values i=\"0\">([^<]+)</type_values>", xmd, re.S)
    if not force:
        sys.exit("%s: no tip shear" % model)
    traction = float(force.group(1))

    nodes = {}
    elements = []
    for number, line in enumerate(model.with_suffix(".fe").read_text().splitlines(), 1):
        fields = line.split()
        if not fields or fields[0].startswith("/*"):
            continue
        if fields[0] == "node":
            nodes[int(fields[1])] = tuple(float(v) for v in fields[2:5])
        elif fields[0] == "hexa8":
            elements.append((int(fields[1]), [int(v) for v in fields[3:11]]))
        else:
            sys.exit("%s line %d: %s is not a node or a hexa8" % (model.with_suffix(".fe"), number, fields[0]))

    xs = [p[0] for p in nodes.values()]
    x0, x1 = min(xs), max(xs)
    tolerance = 1e-9 * (x1 - x0)
    clamped = sorted(n for n, p in nodes.items() if abs(p[0] - x0) <= tolerance)
    tip = {}
    for _, corners in elements:
        face = [n for n in corners if abs(nodes[n][0] - x1) <= tolerance]
        if len(face) != 4:
            continue
        ys = [nodes[n][1] for n in face]
        zs = [nodes[n][2] for n in face]
        share = traction * (max(ys) - min(ys)) * (max(zs) - min(zs)) / 4.0
        for n in face:
            tip[n] = tip.get(n, 0.0) + share

    out = ["*HEADING", "Hexa8 cantilever " + model.stem, "*NODE, NSET=NALL"]
    out += ["%d, %.10g, %.10g, %.10g" % (n, *nodes[n]) for n in sorted(nodes)]
    out.append("*ELEMENT, TYPE=C3D8, ELSET=EALL")
    out += ["%d, %s" % (e, ", ".join(str(corners[c]) for c in CORNER_ORDER)) for e, corners in elements]
    out.append("*NSET, NSET=CLAMPED")
    out += ["%d," % n for n in clamped]
    out.append("*NSET, NSET=TIP")
    out += ["%d," % n for n in sorted(tip)]
    out += ["*MATERIAL, NAME=BEAM", "*ELASTIC", "%.10g, %.10g" % (young, poisson),
            "*SOLID SECTION, ELSET=EALL, MATERIAL=BEAM", "*BOUNDARY", "CLAMPED, 1, 3, 0.0",
            "*STEP", "*STATIC, SOLVER=SPOOLES", "*CLOAD"]
    out += ["%d, 3, %.12g" % (n, tip[n]) for n in sorted(tip)]
    out += ["*NODE PRINT, NSET=TIP", "U", "*END STEP", ""]
    Path(sys.argv[2]).write_text("\n".join(out))


if __name__ == "__main__":
    main()
