#pragma once
// The example jobs: each one a model file (.xmd), mesh (.fe) and geometry groups (.geo), made
// here from a few numbers so that the files, the closed-form answers that the end-to-end tests
// compare with and the benchmark meshes all come from one place.
//
// Mesh conventions of the job files: nodes and elements are numbered from 1; hexa8 nodes in
// tensor order (node (i,j,k) of the element is i + 2j + 4k); tetra10 corners at local nodes
// 0, 2, 5, 9 with the mid-edge nodes between them, positively oriented. The material selects
// its elements through the body group 1 (geometry item 4, 1).

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vorbix::examples {

// The text of one job's files and of its README.
struct Job {
  std::string name;  // folder and base name of the files
  std::string xmd;
  std::string fe;
  std::string geo;
  std::string readme;
};

// Uniaxial bar: hexa8 in a row along x, 1 x 1 cross-section, held at x = 0 by a sliding
// support (dispx of the end face, dispy and dispz of two nodes each, no lateral restraint),
// axial force F shared by the four nodes at x = L.
struct BarData {
  int32_t elements = 10;
  double length = 10.0;
  double width = 1.0;  // square cross-section
  double young = 200000.0;
  double poisson = 0.3;
  double force = 1000.0;
  double endDisplacement() const { return force * length / (young * width * width); }
  // Lateral displacement of the far side (y = width or z = width), the same all along.
  double lateralDisplacement() const { return -poisson * force / (young * width); }
};

// The uniaxial bar of BarData's mesh in von Mises plasticity with linear hardening (modulus H in
// tension, kinematic fraction beta: 1 kinematic, 0 isotropic), under an axial force that
// follows the stress history F/A = stresses[k - 1] at time k (linear in between, one step per
// unit of time): loading past yield, unloading and reversed loading.
struct PlasticBarData {
  BarData bar{4, 10.0, 1.0, 200000.0, 0.3, 0.0};
  double yieldStress = 250.0;
  double hardening = 20000.0;
  double kinematicFraction = 1.0;
  std::vector<double> stresses = {300.0, 400.0, 0.0, -200.0, -300.0, 0.0};
  // When not empty, the loaded end is moved in place of the force: its displacement follows the
  // axial strain history strains[k - 1] L at time k (linear in between).
  std::vector<double> strains;
  double increment = 0.25;  // step size (also the largest of the automatic steps)

  // The axial strain at the end of each step: one-dimensional return with the yield radius
  // sigma_y + (1 - beta) H kappa and the back stress beta H eps_p.
  std::vector<double> axialStrains() const {
    std::vector<double> result;
    double plastic = 0.0, back = 0.0, accumulated = 0.0;
    for (const double sigma : stresses) {
      const double xi = sigma - back;
      const double radius = yieldStress + (1.0 - kinematicFraction) * hardening * accumulated;
      const double excess = (xi > 0.0 ? xi : -xi) - radius;
      if (excess > 0.0) {
        const double flow = excess / hardening;
        plastic += xi > 0.0 ? flow : -flow;
        back += (xi > 0.0 ? flow : -flow) * kinematicFraction * hardening;
        accumulated += flow;
      }
      result.push_back(sigma / bar.young + plastic);
    }
    return result;
  }
};

// The uniaxial bar of BarData's mesh in power-law creep (prop_visco_powercreep c1, c2, c3:
// creep strain c1 sigma^c2 t^c3 under a constant stress), loaded over a first short step and
// then held under automatic steps: relaxation holds the end displacement (axial strain
// `strain`), creep holds the axial stress `stress`.
struct CreepBarData {
  BarData bar{4, 10.0, 1.0, 1000.0, 0.3, 0.0};
  double c1 = 1e-7;
  double c2 = 3.0;
  double c3 = 1.0;
  bool relaxation = true;
  double strain = 0.01;
  double stress = 10.0;
  double loadTime = 0.01;
  double finish = 100.0;
  double largest = 20.0;
  // The target increments after the load: (time, increment) pairs; empty: largest from the load on.
  std::vector<double> increments;
  int32_t iterations = 8;
  double tolerance = 1e-6;
  int32_t substeps = 400;  // max_substep: a step that starts the creep needs a few hundred
};

// Patch of distorted hexa8: a cube of n x n x n elements whose nodes are moved off the grid
// (inner nodes in all directions, nodes of the faces and edges along them); every boundary node
// is prescribed to the linear field u(x) = a + B x, and the inner nodes must reproduce it.
struct PatchData {
  int32_t divisions = 3;
  double side = 1.5;
  double young = 1000.0;
  double poisson = 0.25;
  // u_i = a_i + B_i0 x + B_i1 y + B_i2 z
  double a[3] = {1.0e-3, -2.0e-3, 0.5e-3};
  double b[3][3] = {{1.0e-3, 2.0e-3, -1.0e-3}, {0.5e-3, -1.5e-3, 2.5e-3}, {-2.0e-3, 1.0e-3, 3.0e-3}};
  double displacement(int32_t component, double x, double y, double z) const {
    return a[component] + b[component][0] * x + b[component][1] * y + b[component][2] * z;
  }
};

// Cantilever of length L along x, width b (y) and height h (z), clamped at x = 0, with a tip
// shear force P along +z spread as a uniform traction over the end face. Poisson's ratio 0
// keeps the clamp free of lateral restraint, so the beam solution with shear holds:
// PL^3/3EI + PL/(kappa G A) with kappa = 5/6.
struct CantileverData {
  double length = 10.0;
  double width = 1.0;
  double height = 1.0;
  double young = 200000.0;
  double poisson = 0.0;
  double load = 1.0;
  double shearFactor = 5.0 / 6.0;
  // Von Mises plasticity with linear isotropic hardening when the yield stress is above 0, and
  // the Newton settings of the run.
  double yieldStress = 0.0;
  double hardening = 0.0;
  double tolerance = 0.001;
  int32_t iterations = 5;
  double tipDeflection() const {
    const double inertia = width * height * height * height / 12.0;
    const double shearModulus = young / (2.0 * (1.0 + poisson));
    return load * length * length * length / (3.0 * young * inertia) +
           load * length / (shearFactor * shearModulus * width * height);
  }
};

// Plate of a x a x t on a frictionless base (dispz of the bottom, dispx of the face x = 0,
// dispy of the face y = 0) under a uniform pressure p on its top face, on a graded mesh. The
// stress is sigma_zz = -p everywhere: the top moves down by p t / E and the far edges out by
// nu p a / E.
struct PlateData {
  std::vector<double> inPlane = {0.0, 0.5, 1.25, 2.0, 3.0};  // node coordinates along x and y
  std::vector<double> through = {0.0, 0.125, 0.25};          // node coordinates along z
  double young = 70000.0;
  double poisson = 0.3;
  double pressure = 7.0;
  double side() const { return inPlane.back(); }
  double thickness() const { return through.back(); }
  double topDisplacement() const { return -pressure * thickness() / young; }
  double edgeDisplacement() const { return poisson * pressure * side() / young; }
};

// Two blocks stacked along z, both a x a in plan: B (height hB, nB x nB x 1 hexa8) on a
// frictionless base, A (height hA, nA x nA x 1, a finer mesh nested in B's) on top of it, both
// held on the symmetry planes x = 0 and y = 0, a pressure p on A's top ramped over the first
// step and held in the second. A's nodes press onto B's faces through a contact with the fixed
// penalty kp per unit area. The stress is -p everywhere, so the contact pressure is p at every
// node of A's base, B's top moves by -p hB / E and A's top by that, less p hA / E and the
// penetration of at most p / kp.
struct StackedBlocksData {
  double side = 1.0;
  double heightA = 1.0;
  double heightB = 1.0;
  int32_t divisionsA = 4;
  int32_t divisionsB = 2;
  double young = 1000.0;
  double poisson = 0.3;
  double pressure = 1.0;
  double penalty = 1e7;
  double topOfB() const { return -pressure * heightB / young; }
  double topOfA() const { return topOfB() - pressure * heightA / young; }
};

// Block of length L (along the incline), width b and height H on a roller inclined at angle a
// about y (the incline rises along x), held at its low end, under gravity g along -z. The
// supports are given in local nodal frames with e1 along the incline, e2 = y and e3 normal to
// it: the base nodes are fixed along e3 only, the nodes of the low end along e1 and e2.
// Poisson's ratio 0 keeps the two loadings apart, so the exact field is one-dimensional in each
// direction: along the incline u_t(s) = -rho g sin(a) (L s - s^2/2) / E (compression against
// the end stop), normal to it u_n(z) = -rho g cos(a) (H z - z^2/2) / E, with s and z measured
// from the low end and from the incline; the hexa8 nodes take these values exactly. The
// supports carry the weight W = rho g L b H: W sin(a) at the end stop, W cos(a) on the base.
struct InclineData {
  double angleDegrees = 30.0;
  bool localFrames = true;  // false: the same supports in global axes (meaningful at angle 0)
  int32_t along = 4;
  int32_t across = 1;
  int32_t through = 2;
  double length = 4.0;
  double width = 1.0;
  double height = 1.0;
  double young = 1000.0;
  double poisson = 0.0;
  double density = 1.0;
  double gravity = 10.0;
  double angle() const { return angleDegrees * 3.14159265358979323846 / 180.0; }
  double weight() const { return density * gravity * length * width * height; }
  double alongIncline(double s) const;
  double normalToIncline(double z) const;
};

// Slender cantilever for the modal example: length L along z, square b x b cross-section (the
// same bending stiffness in x and y), clamped at z = 0, steel in N, mm, t and s. Its first six
// natural frequencies are the first three Euler-Bernoulli bending frequencies, each twice:
// f_n = (beta_n L)^2 / (2 pi L^2) sqrt(E I / rho A). The mesh is 4 x 4 elements across and 160
// along (cubes): the six come out within 0.5 % of Euler-Bernoulli (the beam's own shear and
// rotary inertia lower the third pair by about 0.5 %, the mesh raises all a little).
// Elements are numbered across first, so the frontal solver's front is one cross-section.
struct ModalCantileverData {
  double length = 40.0;
  double side = 1.0;
  double young = 200000.0;
  double poisson = 0.0;
  double density = 7.8e-9;
  int32_t across = 4;
  int32_t along = 160;
  int32_t modes = 6;
  bool subspaceIteration = false;  // the subspace-iteration eigen solver instead of Lanczos
  // n = 1, 2, 3: the n-th bending frequency in Hz.
  double bendingFrequency(int32_t n) const {
    constexpr double kBetaL[3] = {1.8751040687119611, 4.6940911329739301, 7.8547574382376126};
    const double betaL = kBetaL[n - 1];
    const double inertia = side * side * side * side / 12.0;
    const double area = side * side;
    return betaL * betaL / (2.0 * 3.141592653589793 * length * length) * std::sqrt(young * inertia / (density * area));
  }
};

// Column for the buckling example: length L along z, square b x b cross-section, pinned about
// the x axis on the mid-height line (y = b / 2) of both end faces (the bottom line held in every
// direction, the top line only across, so it moves along z), under an axial force P spread
// over the top face. The first buckling load is Euler's pi^2 E I / L^2, the first multiplier
// that over P. The mesh is 4 x 4 elements across and 80 along (cubes): within +0.4 %.
struct PinnedColumnData {
  double length = 20.0;
  double side = 1.0;
  double young = 200000.0;
  double poisson = 0.0;
  double force = 1.0;
  int32_t across = 4;
  int32_t along = 80;
  double eulerLoad() const {
    const double inertia = side * side * side * side / 12.0;
    return 3.141592653589793 * 3.141592653589793 * young * inertia / (length * length);
  }
};

// Rigid pendulum: a slender rigid box (width x length x width, density rho) hangs from a fixed
// rigid base cube by a revolute joint about z at the origin, under gravity g along -y; a short
// moment about z at the start sets it swinging a little. Its period is that of the physical
// pendulum 2 pi sqrt(I / (m g d)), I = m ((w^2 + L^2) / 12 + d^2) about the hinge, d = L / 2.
struct PendulumData {
  double length = 2.0;
  double width = 0.2;
  double density = 2.0;
  double gravity = 9.81;
  double kick = 0.5;           // moment about z during the first kickTime
  double kickTime = 0.1;
  double increment = 0.025;
  double finish = 8.0;
  double period() const {
    const double d = length / 2.0;
    const double inertia = (width * width + length * length) / 12.0 + d * d;  // per unit mass
    return 2.0 * 3.141592653589793 * std::sqrt(inertia / (gravity * d));
  }
};

// A mechanism: a double pendulum of two rigid links (0.2 x length x 0.2, density 2) hanging
// from a fixed base cube by a revolute joint about z at the origin, the lower link on a second
// revolute joint at the middle of the gap between them, under gravity g along -y; a short moment
// on the lower link starts the motion. The links move in the x-y plane and stay joined.
struct MechanismData {
  double length = 1.0;
  double gap = 0.05;
  double gravity = 9.81;
  double kick = 0.02;
  double increment = 0.025;
  double finish = 3.0;
};

// Separate unit cubes of one hexa8 each, cube k at x = 2k, every node held at the homogeneous
// displacement u = H (X - X_k) of its cube's displacement gradient H (nine values row by row,
// reached at time 1 along the time function table and held after). The material takes the
// elastic constants and the further property elements in laws.
struct CubesData {
  std::string name = "cubes";
  std::string title = "Homogeneously deformed cubes";
  double young = 1000.0;
  double poisson = 0.25;
  std::string laws;
  std::vector<std::array<double, 9>> gradients;
  std::vector<double> table = {0.0, 0.0, 1.0, 1.0};
  double finish = 1.0;
  double increment = 1.0;
  int32_t formulation = -1;  // geometry_formulation; -1 linear
  double tolerance = 0.001;
  int32_t iterations = 5;
};

// Rubber cubes of a Mooney-Rivlin law (c10, c01, and the Poisson ratio of its volumetric part)
// stretched without volume change, uniaxially (lambda, lambda^-1/2, lambda^-1/2) and
// equibiaxially (lambda, lambda, lambda^-2), one cube per stretch and kind, under the total
// Lagrangian formulation; the displacements grow linearly over the steps to the final stretch.
struct RubberData {
  double c10 = 0.4;
  double c01 = 0.1;
  double poisson = 0.45;
  std::vector<double> stretches = {1.5, 2.0};
  int32_t steps = 4;
  // The cubes' displacement gradients F - I at time 1, uniaxial then equibiaxial per stretch.
  std::vector<std::array<double, 9>> gradients() const {
    std::vector<std::array<double, 9>> all;
    for (const double l : stretches) {
      const double lateral = 1.0 / std::sqrt(l);
      all.push_back({l - 1.0, 0, 0, 0, lateral - 1.0, 0, 0, 0, lateral - 1.0});
      all.push_back({l - 1.0, 0, 0, 0, l - 1.0, 0, 0, 0, 1.0 / (l * l) - 1.0});
    }
    return all;
  }
};

// Portal frame of beams in the x-z plane: columns of height h from clamped bases at x = 0 and
// x = b and a beam of span b joining their tops, loaded by a horizontal force H along +x at the
// top of the first column. General sections without shear deformation (Euler-Bernoulli, exact
// for beam elements) with an area so large that the members hardly change length, so the
// slope-deflection solution holds: with k = (I/b) / (I/h) the sway is
// H h^3 (2 + 3k) / (12 E I (1 + 6k)), the joint rotation 3 sway / (h (2 + 3k)), and each
// column carries the shear H/2.
struct BeamFrameData {
  double height = 4.0;
  double span = 6.0;
  int32_t columnElements = 2;
  int32_t beamElements = 3;
  double young = 200000.0;
  double poisson = 0.3;
  double area = 1000.0;
  double inertia = 0.01;  // the same about both section axes
  double torsion = 0.02;
  double load = 10.0;
  double stiffnessRatio() const { return height / span; }
  double sway() const {
    const double k = stiffnessRatio();
    return load * height * height * height * (2.0 + 3.0 * k) / (12.0 * young * inertia * (1.0 + 6.0 * k));
  }
  double jointRotation() const { return 3.0 * sway() / (height * (2.0 + 3.0 * stiffnessRatio())); }
  // Magnitude of the moment at each clamped base.
  double baseMoment() const {
    return 2.0 * young * inertia / height * std::abs(jointRotation() - 3.0 * sway() / height);
  }
};

// Plane truss of three rods of section A from supports on a line to one free node at depth L
// below the middle one: the middle rod vertical, the two others inclined at +-a to it, loaded
// by F downwards at the free node. The statically indeterminate hand solution: the vertical
// rod carries F / (1 + 2 cos^3 a), the inclined ones cos^2 a times that, and the free node drops
// F L / (E A (1 + 2 cos^3 a)).
struct TrussData {
  double length = 4.0;
  double angleDegrees = 30.0;
  double young = 200000.0;
  double poisson = 0.3;
  double area = 2.0;
  double load = 1000.0;
  double angle() const { return angleDegrees * 3.14159265358979323846 / 180.0; }
  double sharing() const { return 1.0 + 2.0 * std::pow(std::cos(angle()), 3); }
  double verticalForce() const { return load / sharing(); }
  double inclinedForce() const { return verticalForce() * std::cos(angle()) * std::cos(angle()); }
  double drop() const { return load * length / (young * area * sharing()); }
};

// ---- Shells (six degrees of freedom per node) ----
// The plate, the roof and the pinched cylinder take element "shell4" (flat shells, the
// examples), "shell9" or "shell6" (director shells; two per quadratic cell); a job of another
// element than shell4 carries it at the end of its name.

// Simply supported square plate a x a of thickness t in the plane z = 0 under a uniform
// pressure q (along +z): its edges held in their three displacements, rotations free. Centre
// deflection of the thin plate (series solution) 0.00406 q a^4 / D, D = E t^3 / 12 (1 - nu^2).
// With hardSupport the edges also keep the rotation that would turn the plate's normal across them
// (rotx on the edges x = 0 and a, roty on y = 0 and a): for a plate whose shear strain is constant
// through its thickness the centre deflection is then 0.00406 q a^4 / D + 0.0737 q a^2 / (G t)
// (the thin plate's plus its moment sum over the shear rigidity).
struct ShellPlateData {
  int32_t divisions = 16;
  std::string element = "shell4";
  bool hardSupport = false;
  double side = 10.0;
  double thickness = 0.1;
  double young = 10920.0;
  double poisson = 0.3;
  double pressure = 1.0;
  double rigidity() const;
  double centreDeflection() const { return 0.00406 * pressure * side * side * side * side / rigidity(); }
  double shearDeflection() const { return 0.0736713 * pressure * side * side * 2.0 * (1.0 + poisson) / (young * thickness); }
  int32_t centreNode() const;  // divisions even
};

// The Scordelis-Lo roof: a cylindrical panel (radius 25, length 50, 40 degrees to each side of
// the crown, axis along x, crown on top) on rigid end diaphragms under its own weight 90 per
// unit area. A quarter of it: the diaphragm at x = 0, symmetry at mid-length and at the crown.
// Reference vertical displacement at the middle of the free edge: 0.3024 (downwards).
struct ShellRoofData {
  int32_t divisions = 16;
  std::string element = "shell4";
  double radius = 25.0;
  double length = 50.0;
  double angleDegrees = 40.0;
  double thickness = 0.25;
  double young = 4.32e8;
  double poisson = 0.0;
  double load = 90.0;
  static constexpr double kReference = 0.3024;
  int32_t midsideNode() const;
};

// Cylinder (radius 300, length 600, thickness 3) on rigid end diaphragms pinched by two opposite
// radial forces P at mid-length; an eighth of it (axis along x, the load at (L/2, 0, R) along -z).
// Reference displacement under the load: 1.8248e-5.
struct PinchedCylinderData {
  int32_t divisions = 8;
  std::string element = "shell4";
  double radius = 300.0;
  double length = 600.0;
  double thickness = 3.0;
  double young = 3.0e6;
  double poisson = 0.3;
  double load = 1.0;
  static constexpr double kReference = 1.8248e-5;
  int32_t loadNode() const;
};

// Membrane patch of four distorted shell4 in an inclined plane (origin and two orthonormal
// in-plane directions); the boundary nodes are held at the linear in-plane field
// (u, v) = a + b (s, t) of the plane coordinates s, t; the inner node is node 5.
struct ShellPatchData {
  double origin[3] = {0.5, -0.3, 0.2};
  double first[3] = {0.8, 0.0, 0.6};
  double second[3] = {-0.36, 0.8, 0.48};
  double thickness = 0.05;
  double young = 1000.0;
  double poisson = 0.25;
  double a[2] = {1.0e-3, -2.0e-3};
  double b[2][2] = {{1.0e-3, 2.0e-3}, {-0.5e-3, 1.5e-3}};
  // shell4, or the director shells shell9 and shell6 over the same four cells: edge midpoints
  // and the middle of each cell's diagonal from its (2, 0) to its (0, 2) corner as further nodes.
  std::string element = "shell4";
  void place(double s, double t, double* x) const;
  void displacement(const double* x, double* out) const;
  std::vector<int32_t> innerNodes() const;  // the nodes off the boundary
};

// Cantilever strip along x (length L, width b, thickness t, nu = 0) clamped at x = 0 under a
// moment M about y at its free end (two nodes, M/2 each).
struct ShellStripData {
  int32_t divisions = 4;
  double length = 10.0;
  double width = 1.0;
  double thickness = 0.1;
  double young = 1.0e5;
  double moment = 0.01;
  // shell4, or shell9 with the end moment shared 1/6, 2/3, 1/6 by the end nodes.
  std::string element = "shell4";
  double inertia() const { return width * thickness * thickness * thickness / 12.0; }
  double tipRotation() const { return moment * length / (young * inertia()); }
  double tipDeflection() const { return -moment * length * length / (2.0 * young * inertia()); }
  // Bending stress at the upper of the two thickness points (z = t / 2 sqrt 3).
  double pointStress() const { return moment * thickness / (2.0 * 1.7320508075688772) / inertia(); }
  int32_t tipNode() const;  // the end node on y = 0
};

// Strip along x (length L, width b, thickness t) of shell4, held at x = 0 (free to narrow) and
// pulled in its plane by a force over its end that raises the stress uniformly to sigma in equal
// steps; von Mises with linear isotropic hardening H. The end moves by L (sigma/E + (sigma -
// sigma_y)/H) once the stress passes sigma_y.
struct PlasticShellStripData {
  int32_t divisions = 2;
  double length = 2.0;
  double width = 1.0;
  double thickness = 0.1;
  double young = 1.0e5;
  double poisson = 0.3;
  double yieldStress = 10.0;
  double hardening = 1.0e4;
  double stress = 15.0;
  int32_t steps = 10;
  double endDisplacement(double fraction) const;  // at the load fraction (0 to 1)
};

// Plane Poiseuille flow in a 2-D channel of quad4 (length L along x, height h): walls y = 0 and
// y = h held still, the parabolic profile u = G/(2 mu) y (h - y) with G = p_in/L given at the
// inlet x = 0, pressure 0 and no cross flow at the outlet x = L. The inlet pressure p_in and the
// profile along the channel are the answers.
struct ChannelFlowData {
  int32_t alongElements = 8;
  int32_t acrossElements = 4;
  double length = 4.0;
  double height = 1.0;
  double viscosity = 1.0;
  double density = 1.0;
  double inletPressure = 8.0;
  double gradient() const { return inletPressure / length; }
  double velocity(double y) const { return gradient() / (2.0 * viscosity) * y * (height - y); }
  double pressure(double x) const { return inletPressure * (1.0 - x / length); }
};

// Conducting bar of hexa8 along x, square cross-section w x w, conductivity sigma: voltage V at
// x = 0 and 0 at x = L. Current I = V/R with R = L/(sigma w^2).
struct ConductorBarData {
  int32_t elements = 8;
  double length = 4.0;
  double width = 0.5;
  double conductivity = 2.0;
  double voltage = 10.0;
  double resistance() const { return length / (conductivity * width * width); }
  double current() const { return voltage / resistance(); }
  double currentDensity() const { return conductivity * voltage / length; }
};

// Free block of hexa8 (length L along x, b x b cross-section) falling under gravity g along -z
// in a dynamic run: it moves as a rigid body, every node with the velocity g t downwards. The
// unknowns are the velocities and each step moves a node by the step times its new velocity
// (an implicit Euler step), so after the steps to t the displacement is g t (t + dt) / 2
// downwards: g t^2 / 2 as the step dt goes to 0.
struct FallingBlockData {
  int32_t elements = 2;
  double length = 2.0;
  double width = 1.0;
  double young = 200000.0;
  double poisson = 0.3;
  double density = 7.8;
  double gravity = 9.81;
  double increment = 0.125;  // exact in binary, so the steps end on the finish
  double finish = 0.5;
  double velocity(double time) const { return -gravity * time; }
  double displacement(double time) const { return -gravity * time * (time + increment) / 2.0; }
};

// One hexa8 unit cube clamped at its base (Poisson's ratio 0), pressure p on its top, in a
// frequency-domain run at the frequencies w = 1, 2, 3 rad/s (the step times): the top moves as
// one degree of freedom u = -p A / (k - w^2 m + i w c) with k = E A / L, the consistent mass
// m = rho A L / 3 and Rayleigh damping c = alpha m + beta k. E = 4 and rho = 3 put the
// resonance at w = 2.
struct DampedCubeData {
  double young = 4.0;
  double density = 3.0;
  double massDamping = 0.1;
  double stiffnessDamping = 0.025;
  double pressure = 0.5;
  double finish = 3.0;
  double stiffness() const { return young; }
  double mass() const { return density / 3.0; }
  double damping() const { return massDamping * mass() + stiffnessDamping * stiffness(); }
  double amplitude(double w) const { return pressure / std::hypot(stiffness() - w * w * mass(), w * damping()); }
  // arg u in degrees.
  double phase(double w) const {
    return std::atan2(pressure * w * damping(), -pressure * (stiffness() - w * w * mass())) * 180.0 / 3.141592653589793;
  }
};

// Conducting slab of hexa8 along x (length L, w x w cross-section, conductivity k) between the
// temperatures T0 at x = 0 and T1 at x = L: the temperature is linear and the heat flux
// q = -k (T1 - T0) / L everywhere.
struct HeatedSlabData {
  int32_t elements = 8;
  double length = 4.0;
  double width = 1.0;
  double conductivity = 2.0;
  double cold = 0.0;
  double hot = 100.0;
  double temperature(double x) const { return cold + (hot - cold) * x / length; }
  double flux() const { return -conductivity * (hot - cold) / length; }
};

// Round conductor of radius a (current density J along z) in the middle of a square of air
// 2 x 2 meshed in n x n quad4, a 2-D magnetic field: the elements whose centre lies within a
// carry J, so the current is I = J times their area; the outer boundary is held at the field
// H = I / (2 pi r) that circles the conductor, the out-of-plane electric intensity at 0. Away
// from the conductor (r >= 2a) the field inside is I / (2 pi r) with no radial part.
struct RoundConductorData {
  int32_t divisions = 32;
  double radius = 0.25;
  double density = 1.0;
  double spacing() const { return 2.0 / divisions; }
  int32_t node(int32_t i, int32_t j) const { return 1 + i + (divisions + 1) * j; }
  double x(int32_t i) const { return -1.0 + i * spacing(); }
  bool carries(int32_t i, int32_t j) const {
    const double xc = x(i) + spacing() / 2.0, yc = x(j) + spacing() / 2.0;
    return xc * xc + yc * yc < radius * radius;
  }
  double current() const;
  double field(double r) const { return current() / (2.0 * 3.141592653589793 * r); }
};

Job uniaxialBar(const BarData& data = {});
Job strainedCubes(const CubesData& data);
Job rubberCubes(const RubberData& data = {});
Job plasticBar(const PlasticBarData& data = {});
Job creepBar(const CreepBarData& data = {});
Job distortedPatch(const PatchData& data = {});
// nx x ny x nz hexa8; the name carries the divisions (cantilever_hexa8_<nx>x<ny>x<nz>).
Job hexaCantilever(int32_t nx, int32_t ny, int32_t nz, const CantileverData& data = {});
// nx x ny x nz cells of six tetra10 each (cantilever_tetra10_<nx>x<ny>x<nz>).
Job tetraCantilever(int32_t nx, int32_t ny, int32_t nz, const CantileverData& data = {});
// The cantilever of two halves of different meshes glued together (bc_tie).
Job tiedCantilever(const CantileverData& data = {});
Job pressurePlate(const PlateData& data = {});
Job inclinedBlock(const InclineData& data = {});
Job modalCantilever(const ModalCantileverData& data = {});
Job pinnedColumn(const PinnedColumnData& data = {});
Job beamFrame(const BeamFrameData& data = {});
Job rodTruss(const TrussData& data = {});
Job stackedBlocks(const StackedBlocksData& data = {});
// shell_plate_<n>x<n>, shell_roof_<n>x<n>, pinched_cylinder_<n>x<n>, shell_patch, shell_strip,
// plastic_shell_strip.
Job shellPlate(const ShellPlateData& data = {});
Job cylindricalRoof(const ShellRoofData& data = {});
Job rigidPendulum(const PendulumData& data = {});
Job rigidMechanism(const MechanismData& data = {});
Job pinchedCylinder(const PinchedCylinderData& data = {});
Job shellPatch(const ShellPatchData& data = {});
Job shellStrip(const ShellStripData& data = {});
Job plasticShellStrip(const PlasticShellStripData& data = {});
Job channelFlow(const ChannelFlowData& data = {});
Job conductorBar(const ConductorBarData& data = {});
Job fallingBlock(const FallingBlockData& data = {});
Job dampedCube(const DampedCubeData& data = {});
Job heatedSlab(const HeatedSlabData& data = {});
Job roundConductor(const RoundConductorData& data = {});

// The hexa8 cantilever at its three example densities, coarse to fine.
inline constexpr int32_t kCantileverDensities[3][3] = {{10, 1, 1}, {20, 2, 2}, {40, 4, 4}};
// The tetra10 cantilever of the examples.
inline constexpr int32_t kTetraCantileverCells[3] = {20, 2, 2};

// Every example, in the order of the examples folder's README.
std::vector<Job> allExamples();
// The rigid-body and joint examples (several materials and joint settings per model).
std::vector<Job> rigidBodyExamples();

// The position of a committed example file: <folder>/<name>/<name><extension>.
std::string jobFile(const std::string& folder, const std::string& name, const std::string& extension);

}  // namespace vorbix::examples
