#!/usr/bin/env python3
"""The models of bench/peer_models_bench.sh: one mesh, two decks, and the check of both answers.

    peer_models.py write KIND MESH.fe OURS_FOLDER PEER_FOLDER
    peer_models.py check KIND OURS_FOLDER PEER_FOLDER

write reads a hexa8 grid (the .fe of `make_examples cantilever NX NY NZ`: a beam along x from
x = 0, nodes on a regular grid) and writes the same problem twice: OURS_FOLDER/job.xmd, .fe and
.geo for the program, PEER_FOLDER/job.inp for the peer solver CalculiX (C3D8, SPOOLES). KIND:

  linear   cantilever clamped at x = 0 (all three displacements), tip force along z, one step
  plastic  bar on a sliding support at x = 0, axial traction on the far end raised in 10 fixed
           increments past yield (von Mises, linear isotropic hardening)
  nlgeom   the cantilever under a tip force large enough for a large deflection, geometrically
           nonlinear (total Lagrangian; the peer's NLGEOM), 10 fixed increments
  modal    the clamped cantilever's 10 lowest natural frequencies: our subspace iteration, the
           peer's *FREQUENCY

Both decks share E = 210000, nu = 0.3 and the loads: a uniform end traction given as the same
consistent nodal forces (a quarter of each bilinear face cell's share to each of its corners), so
the loads stay dead loads (fixed direction) under large deflection in both programs.

check reads the answers (ours from the results file job.oub and the log, the peer's from job.dat
and job.sta) and prints one line: the compared value of each (mean tip or end displacement, or
the first and last frequency), their relative difference, the Newton iterations of each
(nonlinear kinds), and MISMATCH when they differ by more than 1 % (exit status 1).
"""
import re
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from fe_to_ccx import CORNER_ORDER  # noqa: E402  (C3D8 order of the generator's hexa8 corners)

YOUNG = 210000.0
POISSON = 0.3
DENSITY = 7.85e-9  # t/mm^3 beside E in MPa: frequencies in Hz
YIELD = 250.0
HARDENING = 21000.0  # slope of the stress over the plastic strain
BAR_STRESS = 500.0  # final axial stress of the plastic bar: yields at 0.5 of the load
LINEAR_FORCE = 10.0  # total tip force of the linear cantilevers
NLGEOM_FORCE = 100.0  # total tip force of the large-deflection cantilever (tip deflection ~ L/5)
INCREMENTS = 10
# Our error norm of the Newton iterations: the program's default. At it both programs make about
# the same number of solutions a step (the peer's default residual and correction criteria).
TOLERANCE = 0.05
MAX_ITERATIONS = 20
MODES = 10
LIMIT = 0.01  # largest relative difference of the two answers


def fail(text):
    sys.exit("peer_models.py: " + text)


# ---- the mesh ----

def read_grid(fe):
    nodes, elements = {}, []
    for number, line in enumerate(Path(fe).read_text().splitlines(), 1):
        fields = line.split()
        if not fields or fields[0].startswith("/*"):
            continue
        if fields[0] == "node":
            nodes[int(fields[1])] = tuple(float(v) for v in fields[2:5])
        elif fields[0] == "hexa8":
            elements.append((int(fields[1]), [int(v) for v in fields[3:11]]))
        else:
            fail("%s line %d: %s is not a node or a hexa8" % (fe, number, fields[0]))
    if not nodes or not elements:
        fail("%s holds no hexa8 mesh" % fe)
    return nodes, elements


def axis_values(nodes, axis):
    return sorted({round(p[axis], 9) for p in nodes.values()})


def on(value, target, span):
    return abs(value - target) <= 1e-9 * span


def end_face(nodes, elements, high):
    """The nodes of the face x = min (high False) or x = max, and the consistent nodal weights of
    a unit traction on it: each face cell gives a quarter of its area to each corner."""
    xs = axis_values(nodes, 0)
    x = xs[-1] if high else xs[0]
    span = xs[-1] - xs[0]
    weights = {}
    for _, corners in elements:
        face = [n for n in corners if on(nodes[n][0], x, span)]
        if len(face) != 4:
            continue
        ys = [nodes[n][1] for n in face]
        zs = [nodes[n][2] for n in face]
        share = (max(ys) - min(ys)) * (max(zs) - min(zs)) / 4.0
        for n in face:
            weights[n] = weights.get(n, 0.0) + share
    return weights


def weight_classes(weights):
    """The face nodes grouped by their weight (corners, edges, inner nodes of a regular grid):
    a list of (weight, nodes), for one nodal load set per group in our deck."""
    groups = []
    for n in sorted(weights):
        for group in groups:
            if abs(group[0] - weights[n]) <= 1e-9 * group[0]:
                group[1].append(n)
                break
        else:
            groups.append((weights[n], [n]))
    return groups


# ---- our deck ----

def number(value):
    for digits in range(6, 18):
        text = "%.*g" % (digits, value)
        if float(text) == value:
            return text
    return repr(value)


def indexed(indent, name, values):
    return "".join('%s<%s i="%d">%s</%s>\n' % (indent, name, i, v, name) for i, v in enumerate(values))


def condition(position, name, kind, geometry, variables, values):
    x = '\t<boundary_condition i="%d">\n\t\t<bc_name>%s</bc_name>\n\t\t<type>%s</type>\n' % (position, name, kind)
    x += indexed("\t\t", "geometry", [str(g) for g in geometry])
    x += indexed("\t\t", "type_variables", variables)
    x += indexed("\t\t", "type_values", [number(v) for v in values])
    x += "\t\t<time>\n\t\t\t<type>1</type>\n" + indexed("\t\t\t", "time_values", ["0", "0", "1", "1"])
    return x + "\t\t</time>\n\t</boundary_condition>\n"


def value_property(name, value):
    return "\t\t<%s>\n\t\t\t<value>%s</value>\n\t\t</%s>\n" % (name, number(value), name)


def our_model(kind, conditions):
    steps = INCREMENTS if kind in ("plastic", "nlgeom") else 1
    x = '<?xml version="1.0" encoding="utf-8"?>\n<feamodel>\n\t<xmd_version>2.53</xmd_version>\n\t<system>\n'
    x += "\t\t<data_title>Peer benchmark: %s</data_title>\n\t\t<field_dimension>3</field_dimension>\n" % kind
    if kind == "nlgeom":
        x += "\t\t<geometry_formulation>1</geometry_formulation>\n"
    x += "\t\t<sys_analysis_type>%s</sys_analysis_type>\n" % ("modal" if kind == "modal" else "static")
    if kind == "modal":
        x += "\t\t<sys_analysis_eigen>\n\t\t\t<noModes>%d</noModes>\n" % MODES
        x += "\t\t\t<use_subspaceiteration>1</use_subspaceiteration>\n\t\t</sys_analysis_eigen>\n"
    x += '\t\t<sys_analysis_field i="0">continuum_field</sys_analysis_field>\n'
    x += "\t\t<sys_timestep>\n\t\t\t<start_time>0</start_time>\n\t\t\t<finish_time>1</finish_time>\n"
    x += "\t\t\t<start_time_increment>%s</start_time_increment>\n\t\t</sys_timestep>\n" % number(1.0 / steps)
    x += "\t\t<sys_timestep_solver>\n\t\t\t<solver1>solver_direct</solver1>\n\t\t\t<solver2>solver_direct</solver2>\n"
    x += "\t\t</sys_timestep_solver>\n"
    # Fixed increments: an increment that does not converge stops the run rather than being cut.
    x += "\t\t<sys_timestep_solver_tolerance>\n\t\t\t<errornorm>%s</errornorm>\n" % number(TOLERANCE)
    x += "\t\t\t<maxiter>%d</maxiter>\n\t\t\t<bool_automaticstep>0</bool_automaticstep>\n" % MAX_ITERATIONS
    x += "\t\t\t<minstepsize>%s</minstepsize>\n\t\t\t<maxstepsize>%s</maxstepsize>\n" % (
        number(0.1 / steps), number(1.0 / steps))
    x += "\t\t</sys_timestep_solver_tolerance>\n\t</system>\n"
    # The plain 2 x 2 x 2 Gauss rule of the peer's C3D8 (our hexa8's own default blends in the volume
    # change at the centre: 3 % less stiff in these bending models).
    x += '\t<material i="0">\n\t\t<name>steel</name>\n\t\t<integration_type>intgauss</integration_type>\n'
    x += indexed("\t\t", "material_type", ["continuum_field"]) + indexed("\t\t", "geometry", ["4", "1"])
    x += value_property("prop_young_modulus", YOUNG) + value_property("prop_poisson_ratio", POISSON)
    if kind == "modal":
        x += value_property("prop_mass_density", DENSITY)
    if kind == "plastic":
        x += value_property("prop_vonmises_yield", YIELD) + value_property("prop_isotropic_hardening", HARDENING)
    x += "\t</material>\n"
    for position, c in enumerate(conditions):
        x += condition(position, *c)
    return x + "</feamodel>\n"


def geo_text(nodes, elements, face_groups):
    """bodyelement 1 (all elements) and the facenode groups, 31 values on the first line and 30
    on each continuation line."""
    def named(database, group, name, values):
        head = "%s %d" % (database, group)
        out = "%s = %s\n%s" % (head, name, head)
        for i, v in enumerate(values):
            if i == 31 or (i > 31 and (i - 31) % 30 == 0):
                out += "\n"
            out += " %d" % v
        return out + "\n"

    text = "/* Max Node =%d Max Element =%d */\n" % (max(nodes), max(e for e, _ in elements))
    text += named("bodyelement", 1, "Body", [e for e, _ in elements])
    for group, (name, members) in enumerate(face_groups, 1):
        text += named("facenode", group, name, members)
    return text


# ---- the peer's deck ----

def peer_deck(kind, nodes, elements, fixed, loads, direction):
    """fixed: (node set name, nodes, first dof, last dof) rows; loads: node -> force along
    direction (1 x, 3 z)."""
    out = ["*HEADING", "Peer benchmark: " + kind, "*NODE, NSET=NALL"]
    out += ["%d, %.10g, %.10g, %.10g" % (n, *nodes[n]) for n in sorted(nodes)]
    out.append("*ELEMENT, TYPE=C3D8, ELSET=EALL")
    out += ["%d, %s" % (e, ", ".join(str(corners[c]) for c in CORNER_ORDER)) for e, corners in elements]
    sets = {}
    for name, members, _, _ in fixed:
        sets[name] = members
    if loads:
        sets["LOADED"] = sorted(loads)
    for name, members in sets.items():
        out.append("*NSET, NSET=" + name)
        out += ["%d," % n for n in members]
    out += ["*MATERIAL, NAME=STEEL", "*ELASTIC", "%.10g, %.10g" % (YOUNG, POISSON)]
    if kind == "modal":
        out += ["*DENSITY", "%.10g" % DENSITY]
    if kind == "plastic":
        # Linear isotropic hardening: the yield stress at plastic strain 0 and at 1.
        out += ["*PLASTIC", "%.10g, 0.0" % YIELD, "%.10g, 1.0" % (YIELD + HARDENING)]
    out += ["*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL", "*BOUNDARY"]
    out += ["%s, %d, %d, 0.0" % (name, first, last) for name, _, first, last in fixed]
    if kind == "modal":
        out += ["*STEP", "*FREQUENCY, SOLVER=SPOOLES", "%d" % MODES, "*END STEP", ""]
        return "\n".join(out)
    if kind == "linear":
        out += ["*STEP", "*STATIC, SOLVER=SPOOLES"]
    else:
        # DIRECT: fixed increments of 1/10, as ours.
        out += ["*STEP%s, INC=%d" % (", NLGEOM" if kind == "nlgeom" else "", 10 * INCREMENTS),
                "*STATIC, SOLVER=SPOOLES, DIRECT", "%.10g, 1.0" % (1.0 / INCREMENTS)]
    out.append("*CLOAD")
    out += ["%d, %d, %.12g" % (n, direction, loads[n]) for n in sorted(loads)]
    out += ["*NODE PRINT, NSET=LOADED", "U", "*END STEP", ""]
    return "\n".join(out)


def write(kind, fe, ours, peer):
    nodes, elements = read_grid(fe)
    xs, ys, zs = (axis_values(nodes, a) for a in range(3))
    width, height = ys[-1] - ys[0], zs[-1] - zs[0]
    clamped = sorted(end_face(nodes, elements, False))
    tip = end_face(nodes, elements, True)
    groups = [("Supported end", clamped)]
    conditions = []
    fixed = []
    if kind == "plastic":
        # Sliding support: x held over the end face, y at two nodes on the line y = 0, z at two
        # on z = 0, so the bar narrows freely and the stress is uniaxial.
        def corner(y, z):
            return next(n for n in clamped if on(nodes[n][1], y, width) and on(nodes[n][2], z, height))
        origin, up, side = corner(ys[0], zs[0]), corner(ys[0], zs[-1]), corner(ys[-1], zs[0])
        conditions += [("axial support", "bc_nodefixed", [6, 1], ["dispx"], [0.0]),
                       ("lateral support y", "bc_nodefixed", [3, origin, 3, up], ["dispy"], [0.0]),
                       ("lateral support z", "bc_nodefixed", [3, origin, 3, side], ["dispz"], [0.0])]
        fixed += [("SUPPORTED", clamped, 1, 1), ("HOLDY", [origin, up], 2, 2), ("HOLDZ", [origin, side], 3, 3)]
        traction, variable, direction = BAR_STRESS, "dispx", 1
    else:
        conditions.append(("clamped end", "bc_nodefixed", [6, 1], ["dispx", "dispy", "dispz"], [0.0, 0.0, 0.0]))
        fixed.append(("CLAMPED", clamped, 1, 3))
        force = NLGEOM_FORCE if kind == "nlgeom" else LINEAR_FORCE
        traction, variable, direction = force / (width * height), "dispz", 3
    loads = {}
    if kind != "modal":
        for weight, members in weight_classes(tip):
            groups.append(("Loaded end %d" % len(groups), members))
            conditions.append(("end load %d" % (len(groups) - 1), "bc_nodeapplied", [6, len(groups)], [variable],
                               [traction * weight]))
            for n in members:
                loads[n] = traction * weight
    Path(ours).mkdir(parents=True, exist_ok=True)
    Path(peer).mkdir(parents=True, exist_ok=True)
    (Path(ours) / "job.fe").write_text(Path(fe).read_text())
    (Path(ours) / "job.geo").write_text(geo_text(nodes, elements, groups))
    (Path(ours) / "job.xmd").write_text(our_model(kind, conditions))
    (Path(peer) / "job.inp").write_text(peer_deck(kind, nodes, elements, fixed, loads, direction))


# ---- the answers ----

def last_step_rows(oub):
    """Node number -> row of floats (word 0 the presence flag) of the last step of a results file,
    and the column names."""
    data = Path(oub).read_bytes()
    if len(data) < 92 or struct.unpack_from("<I", data, 0)[0] != 0x00EF005C:
        fail("%s is not a results file" % oub)
    first_step, row_floats = struct.unpack_from("<ii", data, 68)
    names = data[92:first_step].split(b"\0")[:row_floats - 1]
    offset, last = first_step, None
    while offset + 56 <= len(data):
        marker, = struct.unpack_from("<I", data, offset + 4)
        count, = struct.unpack_from("<i", data, offset + 16)
        end, rows_at = struct.unpack_from("<qq", data, offset + 24)
        if marker != 0xCEFACEFA or end <= offset or end > len(data):
            fail("%s: a step at byte %d is torn" % (oub, offset))
        last = (count, rows_at)
        offset = end
    if last is None:
        fail("%s holds no step" % oub)
    count, rows_at = last
    rows = {}
    for n in range(count + 1):
        row = struct.unpack_from("<%df" % row_floats, data, rows_at + 4 * row_floats * n)
        if row[0] != 0.0:
            rows[n] = row
    return rows, [name.decode() for name in names]


def our_mean(ours, nodes, component):
    rows, names = last_step_rows(Path(ours) / "job.oub")
    column = names.index(component) + 1
    return sum(rows[n][column] for n in nodes) / len(nodes)


def peer_mean(peer, nodes, component):
    """The mean of one displacement component over the printed nodes of the last block of the
    peer's job.dat."""
    block = {}
    for line in (Path(peer) / "job.dat").read_text().splitlines():
        if line.strip().startswith("displacements"):
            block = {}
            continue
        fields = line.split()
        if len(fields) == 4 and fields[0].isdigit():
            block[int(fields[0])] = [float(v) for v in fields[1:]]
    missing = [n for n in nodes if n not in block]
    if missing:
        fail("%s/job.dat has no displacement of node %d" % (peer, missing[0]))
    return sum(block[n][component] for n in nodes) / len(nodes)


def our_solutions(ours):
    """The Newton solutions in our log: the iteration lines less one a step (the pass that finds
    the step converged solves nothing)."""
    log = (Path(ours) / "job.log").read_text()
    return len(re.findall(r"^Iter \d+ error_norm", log, re.M)) - len(re.findall(r"^Time/Step=", log, re.M))


def peer_solutions(peer):
    """The sum of the ITRS column of the peer's job.sta (each iteration one solution)."""
    total = 0
    for line in (Path(peer) / "job.sta").read_text().splitlines():
        fields = line.split()
        if len(fields) >= 4 and all(f.isdigit() for f in fields[:4]):
            total += int(fields[3])
    return total


def our_frequencies(ours):
    table, hertz = False, []
    for line in (Path(ours) / "job.log").read_text().splitlines():
        if line.startswith("Mode   Hertz"):
            table, hertz = True, []
            continue
        fields = line.split()
        if table and len(fields) == 4:
            hertz.append(float(fields[1]))
        elif table:
            table = False
    return hertz


def peer_frequencies(peer):
    table, hertz = False, []
    for line in (Path(peer) / "job.dat").read_text().splitlines():
        if "E I G E N V A L U E   O U T P U T" in line:
            table, hertz = True, []
            continue
        if table and ("P A R T I C I P A T I O N" in line or "E I G E N" in line):
            table = False
        fields = line.split()
        if table and len(fields) == 5 and fields[0].isdigit():
            hertz.append(float(fields[3]))
    return hertz


def check(kind, ours, peer):
    nodes, elements = read_grid(Path(ours) / "job.fe")
    if kind == "modal":
        mine, theirs = our_frequencies(ours), peer_frequencies(peer)
        if len(mine) < MODES or len(theirs) < MODES:
            fail("%d and %d frequencies found in the two answers, %d sought" % (len(mine), len(theirs), MODES))
        pairs = [("f1 Hz", mine[0], theirs[0]), ("f%d Hz" % MODES, mine[MODES - 1], theirs[MODES - 1])]
        text = "; ".join("%s %.5g / %.5g" % p for p in pairs)
        worst = max(abs(a - b) / abs(b) for _, a, b in pairs)
    else:
        tip = sorted(end_face(nodes, elements, True))
        component = "dispx" if kind == "plastic" else "dispz"
        mine = our_mean(ours, tip, component)
        theirs = peer_mean(peer, tip, 0 if kind == "plastic" else 2)
        text = "%s %.5g / %.5g" % ("end u_x" if kind == "plastic" else "tip u_z", mine, theirs)
        if kind == "plastic":
            xs = axis_values(nodes, 0)
            length = xs[-1] - xs[0]
            text += " (closed form %.5g)" % (length * (BAR_STRESS / YOUNG + max(BAR_STRESS - YIELD, 0.0) / HARDENING))
        worst = abs(mine - theirs) / abs(theirs)
        if kind in ("plastic", "nlgeom"):
            text += "; solutions %d / %d" % (our_solutions(ours), peer_solutions(peer))
    text += "; diff %.2f %%" % (100.0 * worst)
    if worst > LIMIT:
        print(text + "  MISMATCH")
        return 1
    print(text)
    return 0


def main():
    kinds = ("linear", "plastic", "nlgeom", "modal")
    if len(sys.argv) == 6 and sys.argv[1] == "write" and sys.argv[2] in kinds:
        write(*sys.argv[2:])
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "check" and sys.argv[2] in kinds:
        return check(*sys.argv[2:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
