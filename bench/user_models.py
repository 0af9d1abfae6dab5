#!/usr/bin/env python3
"""The models of bench/user_models_bench.sh: two models as a user brings them from a mesher, each
written for the program and for the peer solver CalculiX, and the check of both answers.

    user_models.py write plate TETRA_CANTILEVER.fe OURS_FOLDER PEER_FOLDER
    user_models.py write lug OURS_FOLDER PEER_FOLDER
    user_models.py check plate|lug OURS_FOLDER PEER_FOLDER

write makes OURS_FOLDER/job.xmd, .fe and .geo and PEER_FOLDER/job.inp (C3D10, the same nodes and
elements, SPOOLES):

  plate  the tetra10 mesh of `make_examples tetra-cantilever 24 8 2` scaled to 100 x 40 x 5 (4,165
         nodes), steel in N, mm and s (E 210000, nu 0.3, rho 7.85e-9), clamped at x = 0, a tip shear
         of 1000 N along -z given as the consistent nodal forces of the tip's six-node triangles
         (a third of each triangle's share on each of its mid-side nodes, none on its corners): ours
         one bc_nodeapplied set per value, as a mesh converter writes them, the peer's *CLOAD;
         ramped from 0 over 30 implicit dynamic steps of 1e-6, both solver words direct; the
         peer's *DYNAMIC, DIRECT with the same fixed increments
  lug    a heated lug in tetra10: a plate 12 thick, its eye a half disc of radius 30 round a bore
         of radius 12 (centre at the origin), its shank 60 wide reaching to x = -70; a mapped mesh
         of 60 cells round the bore, 10 outwards (growing by 1.12 a cell) and 2 through the
         thickness, each cell cut into six tetra10 (12,600 nodes, 7,200 elements); steel (E
         210000, nu 0.3, k 50, alpha 1.2e-5 from 20 degrees); the bore held at 120 degrees, the top
         face cooled by a film of 0.5 to 20 degrees, the shank's end clamped. Ours the one-job
         recipe (a static run of the continuum and the thermal field); the peer's two steps in one
         deck, *HEAT TRANSFER, STEADY STATE and then *STATIC of its temperatures, each writing the
         results a user asks for (temperatures; displacements and stresses); and the same two
         steps as two jobs in PEER_FOLDER/two (heat.inp, then job.inp reading heat.frd), where the
         peer's static step is linear: one solution, against two in the deck of both steps

check reads ours from job.oub and the peer's from job.frd and prints one line: for the plate the
mean tip deflection of each and their difference, for the lug the largest difference of the
displacements and of the temperatures over all nodes against the largest value of each; MISMATCH
and exit status 1 when the plate differs by more than 10 % or the lug by more than 1e-4. The
plate's two answers differ by the two implicit schemes, not by the model: at 30 us of the ramp
ours is 5.3 % deeper than the peer's; at a quarter of the step (120 steps) 0.5 %, while the
peer's moves by 0.02 %. The lug's agree to 2e-6 (displacements) and 2e-5 (temperatures).
"""
import math
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from peer_models import condition, geo_text, indexed, last_step_rows, number, value_property  # noqa: E402

YOUNG = 210000.0
POISSON = 0.3
DENSITY = 7.85e-9
PLATE = (100.0, 40.0, 5.0)  # the generator's mesh scaled to these
TIP_FORCE = -1000.0
STEPS = 30
FINISH = 3e-05  # STEPS * STEP
STEP = 1e-6
CONDUCTIVITY = 50.0
EXPANSION = 1.2e-5
REFERENCE = 20.0
BORE_TEMPERATURE = 120.0
FILM = 0.5
AMBIENT = 20.0
# The lug's outline and its mapped mesh.
BORE, EYE, SHANK_END, THICKNESS = 12.0, 30.0, 70.0, 12.0
AROUND, OUTWARDS, THROUGH, GROWTH = 60, 10, 2, 1.12
# Ours A AB B AC BC C AD BD CD D; C3D10 A B C D AB BC CA AD BD CD.
C3D10_ORDER = [0, 2, 5, 9, 1, 4, 3, 6, 7, 8]
# Our sides of a tetra10 by the corner they leave out (D C B A: sides 0 1 2 3) and the peer's
# faces of the same corners (F1 1-2-3, F2 1-4-2, F3 2-4-3, F4 3-4-1).
SIDE_CORNERS = {0: (0, 2, 5), 1: (0, 2, 9), 2: (0, 5, 9), 3: (2, 5, 9)}
PEER_FACE = {0: 1, 1: 2, 2: 4, 3: 3}
PLATE_LIMIT = 0.1
LUG_LIMIT = 1e-4


def fail(text):
    sys.exit("user_models.py: " + text)


def read_mesh(fe):
    nodes, elements = {}, []
    for number_, line in enumerate(Path(fe).read_text().splitlines(), 1):
        fields = line.split()
        if not fields or fields[0].startswith("/*"):
            continue
        if fields[0] == "node":
            nodes[int(fields[1])] = tuple(float(v) for v in fields[2:5])
        elif fields[0] == "tetra10":
            elements.append((int(fields[1]), [int(v) for v in fields[3:13]]))
        else:
            fail("%s line %d: %s is not a node or a tetra10" % (fe, number_, fields[0]))
    if not nodes or not elements:
        fail("%s holds no tetra10 mesh" % fe)
    return nodes, elements


def fe_text(nodes, elements):
    text = ["/* Max Node =%d Max Element =%d */" % (max(nodes), max(e for e, _ in elements))]
    text += ["node %d %r %r %r" % (n, *nodes[n]) for n in sorted(nodes)]
    text += ["tetra10 %d 0 %s" % (e, " ".join(map(str, v))) for e, v in elements]
    return "\n".join(text) + "\n"


def geo_with_faces(nodes, elements, node_groups, face_groups):
    """geo_text's body and facenode groups, then the faceelface groups as (element, side) pairs."""
    text = geo_text(nodes, elements, node_groups)
    for group, (name, pairs) in enumerate(face_groups, 1):
        values = [v for pair in pairs for v in pair]
        text += "faceelface %d = %s\nfaceelface %d %s\n" % (group, name, group, " ".join(map(str, values)))
    return text


def sides_on(elements, inside):
    """The (element, side) pairs whose three corners all satisfy inside(node)."""
    return [(e, side) for e, v in elements for side, corners in SIDE_CORNERS.items()
            if all(inside(v[c]) for c in corners)]


def peer_head(title, nodes, elements, sets):
    out = ["*HEADING", title, "*NODE, NSET=NALL"]
    out += ["%d, %.12g, %.12g, %.12g" % (n, *nodes[n]) for n in sorted(nodes)]
    out.append("*ELEMENT, TYPE=C3D10, ELSET=EALL")
    out += ["%d, %s" % (e, ", ".join(str(v[i]) for i in C3D10_ORDER)) for e, v in elements]
    for name, members in sets:
        out.append("*NSET, NSET=" + name)
        out += [", ".join(map(str, members[i:i + 8])) + "," for i in range(0, len(members), 8)]
    return out


def system(title, analysis, fields, finish, increment, minimum):
    x = '<?xml version="1.0" encoding="utf-8"?>\n<feamodel>\n\t<xmd_version>2.53</xmd_version>\n\t<system>\n'
    x += "\t\t<data_title>%s</data_title>\n\t\t<field_dimension>3</field_dimension>\n" % title
    x += "\t\t<sys_analysis_type>%s</sys_analysis_type>\n" % analysis
    x += indexed("\t\t", "sys_analysis_field", fields)
    x += "\t\t<sys_timestep>\n\t\t\t<start_time>0</start_time>\n\t\t\t<finish_time>%s</finish_time>\n" % number(finish)
    x += "\t\t\t<start_time_increment>%s</start_time_increment>\n\t\t</sys_timestep>\n" % number(increment)
    x += "\t\t<sys_timestep_solver>\n\t\t\t<solver1>solver_direct</solver1>\n\t\t\t<solver2>solver_direct</solver2>\n"
    x += "\t\t</sys_timestep_solver>\n\t\t<sys_timestep_solver_tolerance>\n\t\t\t<errornorm>0.001</errornorm>\n"
    x += "\t\t\t<maxiter>10</maxiter>\n\t\t\t<bool_automaticstep>0</bool_automaticstep>\n"
    x += "\t\t\t<minstepsize>%s</minstepsize>\n\t\t\t<maxstepsize>%s</maxstepsize>\n" % (number(minimum), number(increment))
    return x + "\t\t</sys_timestep_solver_tolerance>\n\t</system>\n"


def material(types, properties):
    x = '\t<material i="0">\n\t\t<name>steel</name>\n' + indexed("\t\t", "material_type", types)
    x += indexed("\t\t", "geometry", ["4", "1"])
    return x + "".join(value_property(name, value) for name, value in properties) + "\t</material>\n"


def with_time(text, table):
    """A condition of peer_models.condition with another time table."""
    times = indexed("\t\t\t", "time_values", [number(v) for v in table])
    return re.sub(r"(\t\t\t<time_values i=\"\d\">[^<]*</time_values>\n)+", lambda _: times, text, count=1)


def write_out(ours, peer, fe, geo, xmd, deck):
    Path(ours).mkdir(parents=True, exist_ok=True)
    Path(peer).mkdir(parents=True, exist_ok=True)
    (Path(ours) / "job.fe").write_text(fe)
    (Path(ours) / "job.geo").write_text(geo)
    (Path(ours) / "job.xmd").write_text(xmd)
    (Path(peer) / "job.inp").write_text("\n".join(deck) + "\n")


# ---- the plate ----

def tip_forces(nodes, elements, x_tip):
    """Node -> the consistent nodal force of TIP_FORCE spread evenly over the face x = x_tip: each
    six-node triangle gives a third of its share to each mid-side node, none to its corners."""
    area = PLATE[1] * PLATE[2]
    forces = {}
    for _, v in elements:
        for corners in SIDE_CORNERS.values():
            if not all(abs(nodes[v[c]][0] - x_tip) <= 1e-9 * x_tip for c in corners):
                continue
            a, b, c = (nodes[v[i]] for i in corners)
            share = 0.5 * abs((b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1])) / area * TIP_FORCE
            mids = [v[i] for i in (1, 3, 4, 6, 7, 8) if abs(nodes[v[i]][0] - x_tip) <= 1e-9 * x_tip]
            for n in mids:
                forces[n] = forces.get(n, 0.0) + share / 3.0
    return forces


def write_plate(fe, ours, peer):
    nodes, elements = read_mesh(fe)
    extent = [max(x[a] for x in nodes.values()) for a in range(3)]
    nodes = {n: tuple(c * s / e for c, s, e in zip(x, PLATE, extent)) for n, x in nodes.items()}
    clamped = sorted(n for n, x in nodes.items() if x[0] == 0.0)
    forces = tip_forces(nodes, elements, PLATE[0])
    classes = {}
    for n, f in sorted(forces.items()):
        key = next((k for k in classes if abs(k - f) <= 1e-9 * abs(f)), f)
        classes.setdefault(key, []).append(n)
    groups = [("Clamped end", clamped)] + [("Tip force %d" % i, members) for i, members in enumerate(classes.values(), 1)]
    ramp = [0.0, 0.0, FINISH, 1.0]
    conditions = condition(0, "clamped end", "bc_nodefixed", [6, 1], ["dispx", "dispy", "dispz"], [0.0] * 3)
    for i, f in enumerate(classes, 1):
        conditions += with_time(condition(i, "tip force %d" % i, "bc_nodeapplied", [6, i + 1], ["dispz"], [f]), ramp)
    xmd = system("Dynamic tetra10 plate under nodal tip forces", "dynamic", ["continuum_field"], FINISH, STEP, 1e-8)
    xmd += material(["continuum_field"], [("prop_young_modulus", YOUNG), ("prop_poisson_ratio", POISSON),
                                          ("prop_mass_density", DENSITY)])
    xmd += conditions + "</feamodel>\n"
    deck = peer_head("Dynamic tetra10 plate under nodal tip forces", nodes, elements, [("CLAMPED", clamped)])
    deck += ["*BOUNDARY", "CLAMPED, 1, 3", "*MATERIAL, NAME=STEEL", "*ELASTIC", "%r, %r" % (YOUNG, POISSON),
             "*DENSITY", "%r" % DENSITY, "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL",
             "*AMPLITUDE, NAME=RAMP", "0., 0., %r, 1." % (FINISH),
             "*STEP, INC=%d" % (10 * STEPS), "*DYNAMIC, DIRECT, SOLVER=SPOOLES", "%r, %r" % (STEP, FINISH),
             "*CLOAD, AMPLITUDE=RAMP"]
    deck += ["%d, 3, %.15g" % (n, f) for n, f in sorted(forces.items())]
    deck += ["*NODE FILE", "U", "*END STEP"]
    write_out(ours, peer, fe_text(nodes, elements), geo_text(nodes, elements, groups), xmd, deck)


# ---- the lug ----

def lug_mesh():
    """The lug's nodes on the grid of half cells (I round the bore, J outwards, K through the
    thickness) and its tetra10: each cell's six tetrahedra round its diagonal from (0, 0, 0) to
    (1, 1, 1), their mid-side nodes the grid's half-cell nodes."""
    ni, nj, nk = 2 * AROUND, 2 * OUTWARDS + 1, 2 * THROUGH + 1

    def ident(i, j, k):
        return 1 + i % ni + ni * (j + nj * k)

    def outline(i):
        """The outline's point on the ray of the grid's corner column i (even): the eye's circle
        for x >= 0, else the shank's sides or its end."""
        angle = math.pi * i / AROUND
        c, s = math.cos(angle), math.sin(angle)
        if c >= 0.0:
            return EYE * c, EYE * s
        r = min(SHANK_END / -c, EYE / abs(s) if s != 0.0 else math.inf)
        return r * c, r * s

    def fraction(j):
        corner = lambda m: (GROWTH ** m - 1.0) / (GROWTH ** OUTWARDS - 1.0)
        return corner(j // 2) if j % 2 == 0 else 0.5 * (corner(j // 2) + corner(j // 2 + 1))

    nodes = {}
    for i in range(ni):
        # A half-cell column's outer point halves the outline's chord; its bore point is on the circle.
        if i % 2 == 0:
            ox, oy = outline(i)
        else:
            (ax, ay), (bx, by) = outline(i - 1), outline((i + 1) % ni)
            ox, oy = 0.5 * (ax + bx), 0.5 * (ay + by)
        angle = math.pi * i / AROUND
        bx, by = BORE * math.cos(angle), BORE * math.sin(angle)
        for j in range(nj):
            f = fraction(j)
            for k in range(nk):
                x = (bx + f * (ox - bx), by + f * (oy - by), THICKNESS * k / (nk - 1))
                if abs(x[0] + SHANK_END) < 1e-9:
                    x = (-SHANK_END, x[1], x[2])
                nodes[ident(i, j, k)] = x

    def volume(p):
        u = [[p[m][a] - p[0][a] for a in range(3)] for m in (1, 2, 3)]
        return (u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) - u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0])
                + u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]))

    elements = []
    for i in range(AROUND):
        for j in range(OUTWARDS):
            for k in range(THROUGH):
                corner = [(2 * i + 2 * (c & 1), 2 * j + 2 * (c >> 1 & 1), 2 * k + 2 * (c >> 2 & 1)) for c in range(8)]
                for a, b in ((1, 3), (3, 2), (2, 6), (6, 4), (4, 5), (5, 1)):
                    t = [corner[0], corner[a], corner[b], corner[7]]
                    if volume([nodes[ident(*g)] for g in t]) < 0.0:
                        t[1], t[2] = t[2], t[1]
                    mid = lambda p, q: tuple((p[m] + q[m]) // 2 for m in range(3))
                    A, B, C, D = t
                    order = [A, mid(A, B), B, mid(A, C), mid(B, C), C, mid(A, D), mid(B, D), mid(C, D), D]
                    elements.append((len(elements) + 1, [ident(*g) for g in order]))
    for e, v in elements:
        if volume([nodes[v[c]] for c in (0, 2, 5, 9)]) <= 0.0:
            fail("element %d of the lug is inverted" % e)
    grid = {ident(i, j, k): (i, j, k) for i in range(ni) for j in range(nj) for k in range(nk)}
    return nodes, elements, grid


def write_lug(ours, peer):
    nodes, elements, grid = lug_mesh()
    bore = sorted(n for n, g in grid.items() if g[1] == 0)
    clamped = sorted(n for n, x in nodes.items() if x[0] == -SHANK_END)
    top = sides_on(elements, lambda n: grid[n][2] == 2 * THROUGH)
    title = "Heated lug in tetra10: conduction with a film, then the stress of its temperatures"
    xmd = system(title, "static", ["continuum_field", "thermal_field"], 1.0, 1.0, 0.1)
    xmd += material(["continuum_field", "thermal_field"],
                    [("prop_young_modulus", YOUNG), ("prop_poisson_ratio", POISSON),
                     ("prop_thermal_conductivity", CONDUCTIVITY), ("prop_thermal_expansion", EXPANSION),
                     ("prop_thermal_expansion_ref", REFERENCE)])
    xmd += condition(0, "clamped end", "bc_nodefixed", [6, 1], ["dispx", "dispy", "dispz"], [0.0] * 3)
    xmd += condition(1, "hot bore", "bc_nodefixed", [6, 2], ["temp"], [BORE_TEMPERATURE])
    xmd += condition(2, "cooled top", "bc_convection", [7, 1], ["temp"], [FILM, AMBIENT])
    xmd += "</feamodel>\n"
    geo = geo_with_faces(nodes, elements, [("Clamped end", clamped), ("Bore", bore)], [("Top", top)])
    head = peer_head(title, nodes, elements, [("CLAMPED", clamped), ("BORE", bore)])
    head += ["*MATERIAL, NAME=STEEL", "*ELASTIC", "%r, %r" % (YOUNG, POISSON), "*EXPANSION, ZERO=%r" % REFERENCE,
             "%r" % EXPANSION, "*CONDUCTIVITY", "%r" % CONDUCTIVITY, "*SOLID SECTION, ELSET=EALL, MATERIAL=STEEL",
             "*INITIAL CONDITIONS, TYPE=TEMPERATURE", "NALL, %r" % REFERENCE, "*BOUNDARY", "CLAMPED, 1, 3"]
    heat = ["*STEP", "*HEAT TRANSFER, STEADY STATE, SOLVER=SPOOLES", "*BOUNDARY", "BORE, 11, 11, %r" % BORE_TEMPERATURE,
            "*FILM"]
    heat += ["%d, F%d, %r, %r" % (e, PEER_FACE[side], AMBIENT, FILM) for e, side in top]
    heat += ["*NODE FILE", "NT", "*END STEP"]
    static = ["*STEP", "*STATIC, SOLVER=SPOOLES", "*NODE FILE", "U", "*EL FILE", "S", "*END STEP"]
    write_out(ours, peer, fe_text(nodes, elements), geo, xmd, head + heat + static)
    # The same as two jobs: two/heat.inp, then two/job.inp, whose static step reads the
    # temperatures of heat.frd (and writes them beside the displacements, for the check).
    two = Path(peer) / "two"
    two.mkdir(exist_ok=True)
    (two / "heat.inp").write_text("\n".join(head + heat) + "\n")
    static[2:2] = ["*TEMPERATURE, FILE=heat.frd, BSTEP=1"]
    static[4] = "U, NT"
    (two / "job.inp").write_text("\n".join(head + static) + "\n")


# ---- the answers ----

def peer_block(peer, name):
    """Node -> values of the last block of the nodal result name (DISP, NDTEMP) in the peer's
    job.frd (fixed columns: the node in 10 characters after " -1", each value in 12)."""
    block, inside = {}, False
    for line in (Path(peer) / "job.frd").read_text().splitlines():
        if line.startswith(" -4"):
            inside = line.split()[1] == name
            if inside:
                block = {}
        elif line.startswith(" -1") and inside:
            block[int(line[3:13])] = [float(line[c:c + 12]) for c in range(13, len(line.rstrip()), 12)]
        elif line.startswith(" -3"):
            inside = False
    if not block:
        fail("%s/job.frd has no %s block" % (peer, name))
    return block


def our_columns(ours, columns):
    rows, names = last_step_rows(Path(ours) / "job.oub")
    at = [names.index(c) + 1 for c in columns]
    return {n: [row[a] for a in at] for n, row in rows.items()}


def largest_difference(mine, theirs, count):
    missing = [n for n in theirs if n not in mine]
    if missing:
        fail("our results have no node %d" % missing[0])
    scale = max(math.sqrt(sum(v[c] ** 2 for c in range(count))) for v in theirs.values())
    worst = max(math.sqrt(sum((mine[n][c] - v[c]) ** 2 for c in range(count))) for n, v in theirs.items())
    return scale, worst / scale


def check(kind, ours, peer):
    theirs = peer_block(peer, "DISP")
    if kind == "plate":
        mine = our_columns(ours, ["dispz"])
        nodes, _ = read_mesh(Path(ours) / "job.fe")
        tip = [n for n, x in nodes.items() if x[0] == PLATE[0]]
        a = sum(mine[n][0] for n in tip) / len(tip)
        b = sum(theirs[n][2] for n in tip) / len(tip)
        worst = abs(a - b) / abs(b)
        text = "tip u_z after %d steps: ours %.6g, peer %.6g, diff %.2f %%" % (STEPS, a, b, 100.0 * worst)
        limit = PLATE_LIMIT
    else:
        scale, worst = largest_difference(our_columns(ours, ["dispx", "dispy", "dispz"]), theirs, 3)
        t_scale, t_worst = largest_difference(our_columns(ours, ["temp"]), peer_block(peer, "NDTEMP"), 1)
        text = "largest |u| %.6g, largest difference %.2e of it; largest T %.6g, largest difference %.2e of it" % (
            scale, worst, t_scale, t_worst)
        worst = max(worst, t_worst)
        limit = LUG_LIMIT
    if worst > limit:
        print(text + "  MISMATCH")
        return 1
    print(text)
    return 0


def main():
    args = sys.argv[1:]
    if args[:2] == ["write", "plate"] and len(args) == 5:
        write_plate(*args[2:])
        return 0
    if args[:2] == ["write", "lug"] and len(args) == 4:
        write_lug(*args[2:])
        return 0
    if len(args) == 4 and args[0] == "check" and args[1] in ("plate", "lug"):
        return check(*args[1:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
