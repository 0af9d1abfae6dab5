// Beams, rods and arc-length control through the program itself, headless with one worker
// thread, against closed forms and hand solutions read from the results file with the
// independent reader: cantilevers (Euler-Bernoulli and Timoshenko, one element), section loads,
// the buckling loads and frequencies of beams, an end moment rolling a cantilever into a circle
// with the corotational beam, trusses with
// tension-only rods, a shallow two-rod truss traced through its snap-through by arc length, an
// imperfect Euler column traced past its bifurcation, heat and current conducted along line
// elements, the two line-element examples and the messages of bad line sections.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "example_jobs.h"
#include "iteration_log.h"
#include "line_job.h"
#include "program_run.h"
#include "support/child_process.h"
#include "support/eib_reader.h"
#include "support/oub_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test {
namespace {

constexpr double kPi = 3.141592653589793;

using namespace line_job;

// One kind-1 beam element along x, clamped at node 1, with an axial force, two shear forces
// and a torque at its tip: every tip displacement and rotation is the beam solution, exactly,
// with the shear deformation PL/(G A/k) where the section has a shear factor k. The clamp
// carries the loads and their moments, and the element's end forces are the loads.
TEST(BeamRun, OneElementCantileverIsExact) {
  const double E = 200000.0, nu = 0.3, G = E / (2.0 * (1.0 + nu));
  const double L = 5.0, A = 2.0, J = 0.5, Iy = 0.08, Iz = 0.2;
  const double F = 11.0, Py = -4.0, Pz = 3.0, T = 7.0;
  for (const double k : {0.0, 1.2}) {
    SCOPED_TRACE(k == 0.0 ? "Euler-Bernoulli" : "Timoshenko");
    LineJob job;
    job.material = elastic(E, nu) + lineSection(1, {A, J, Iy, Iz, k});
    job.chain({{0, 0, 0}, {L, 0, 0}});
    job.conditions = {fixed({1}, kAllSix),
                      {"bc_nodeapplied", {2}, {"dispx", "dispy", "dispz", "rotx"}, {F, Py, Pz, T}}};
    TempDir dir;
    const std::optional<Results> r = run(dir, writeJob(dir, "cantilever", job));
    ASSERT_TRUE(r);
    const double shear = k > 0.0 ? L * k / (G * A) : 0.0;
    EXPECT_TRUE(close(r->last("dispx", 2), F * L / (E * A)));
    EXPECT_TRUE(close(r->last("dispy", 2), Py * L * L * L / (3.0 * E * Iz) + Py * shear));
    EXPECT_TRUE(close(r->last("dispz", 2), Pz * L * L * L / (3.0 * E * Iy) + Pz * shear));
    EXPECT_TRUE(close(r->last("rotx", 2), T * L / (G * J)));
    EXPECT_TRUE(close(r->last("roty", 2), -Pz * L * L / (2.0 * E * Iy)));
    EXPECT_TRUE(close(r->last("rotz", 2), Py * L * L / (2.0 * E * Iz)));
    // The clamp: forces and moments (r x F of the loads, and the torque).
    EXPECT_TRUE(close(r->last("sum_x", 1), F));
    EXPECT_TRUE(close(r->last("sum_y", 1), Py));
    EXPECT_TRUE(close(r->last("sum_z", 1), Pz));
    EXPECT_TRUE(close(r->last("sum_mx", 1), T));
    EXPECT_TRUE(close(r->last("sum_my", 1), -Pz * L));
    EXPECT_TRUE(close(r->last("sum_mz", 1), Py * L));
    // End forces in the element's axes (e1 = x, e2 = y, e3 = z): node 1 carries the clamp's
    // share, node 2 the loads.
    ASSERT_EQ(r->file.header.beamColumns, 6);
    const std::vector<float> ends = r->element(1);
    ASSERT_EQ(ends.size(), 12u);
    const double node1[6] = {-F, -Py, -Pz, -T, Pz * L, -Py * L};
    const double node2[6] = {F, Py, Pz, T, 0.0, 0.0};
    for (int32_t i = 0; i < 6; ++i) {
      EXPECT_TRUE(close(ends[static_cast<std::size_t>(i)], node1[i], 2e-6, 1e-5)) << "node 1 column " << i;
      EXPECT_TRUE(close(ends[static_cast<std::size_t>(6 + i)], node2[i], 2e-6, 1e-5)) << "node 2 column " << i;
    }
  }
}

// A beam clamped at both ends under a uniform section load q along e2: the clamps each carry
// q L / 2 and the fixed-end moments +-q L^2 / 12, and the midspan deflects q L^4 / (384 E I),
// exactly at the nodes. One element and four.
TEST(BeamRun, SectionLoadsGiveHalfTheLoadAndTheFixedEndMoments) {
  const double E = 200000.0, L = 6.0, A = 1.0, Iz = 0.05, q = 6.0;
  const std::string loads = "<prop_section_loads><type>1</type>" + listed("value", {0.0, 0.0, q, 0.0}) +
                            timeText("time", rampTo(1.0)) + "</prop_section_loads>";
  for (const int32_t n : {2, 4}) {
    SCOPED_TRACE(n);
    LineJob job;
    job.material = elastic(E, 0.3) + lineSection(1, {A, 0.1, 0.05, Iz, 0.0}, {0, 1, 0}, loads);
    std::vector<Point> points;
    for (int32_t i = 0; i <= n; ++i) points.push_back({L * i / n, 0, 0});
    job.chain(points);
    job.conditions = {fixed({1, n + 1}, kAllSix)};
    TempDir dir;
    const std::optional<Results> r = run(dir, writeJob(dir, "clamped", job));
    ASSERT_TRUE(r);
    EXPECT_TRUE(close(r->last("sum_y", 1), q * L / 2.0));
    EXPECT_TRUE(close(r->last("sum_y", n + 1), q * L / 2.0));
    EXPECT_TRUE(close(r->last("sum_mz", 1), q * L * L / 12.0));
    EXPECT_TRUE(close(r->last("sum_mz", n + 1), -q * L * L / 12.0));
    EXPECT_TRUE(close(r->last("dispy", n / 2 + 1), q * L * L * L * L / (384.0 * E * Iz)));
  }
}

// ---- Eigen solutions of beams --------------------------------------------------------------

// The eigenvalues of the job's one eigen solution, from its mode-shape file; fails the test
// when the run fails or warns.
std::vector<double> eigenvalues(const TempDir& dir, const std::string& model) {
  const std::optional<int> status = runProgram(dir, model);
  const std::string job = std::filesystem::path(model).replace_extension().string();
  const std::string log = readFile(job + ".log");
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  const eib::File file = eib::readEibFile(job + ".eib");
  EXPECT_TRUE(file.sound()) << file.report();
  std::vector<double> values;
  if (file.solutions.size() != 1) return values;
  for (const eib::Mode& mode : file.solutions[0]) values.push_back(mode.eigenvalue);
  return values;
}

// A pinned column of ten beams under an axial force of 1: the buckling multipliers are the
// Euler loads pi^2 E I / L^2 and four times that, positive (the axial force's geometric
// stiffness softens in compression).
TEST(BeamEigenRun, PinnedColumnBucklesAtTheEulerLoads) {
  const double E = 200000.0, L = 10.0, width = 1.0, depth = 0.2;
  const double Pcr = kPi * kPi * E * (width * depth * depth * depth / 12.0) / (L * L);
  const int32_t n = 10;
  LineJob job;
  job.analysis = "buckling";
  job.eigenModes = 2;
  job.material = elastic(E, 0.3) + lineSection(2, {depth, width, 0.0});
  std::vector<Point> points;
  for (int32_t i = 0; i <= n; ++i) points.push_back({L * i / n, 0, 0});
  job.chain(points);
  job.conditions = {fixed({1}, {"dispx", "dispy", "dispz", "rotx"}), fixed({n + 1}, {"dispy", "dispz"}),
                    {"bc_nodeapplied", {n + 1}, {"dispx"}, {-1.0}, rampTo(1.0)}};
  TempDir dir;
  const std::vector<double> multipliers = eigenvalues(dir, writeJob(dir, "column", job));
  ASSERT_EQ(multipliers.size(), 2u);
  EXPECT_NEAR(multipliers[0], Pcr, 0.005 * Pcr);
  EXPECT_NEAR(multipliers[1], 4.0 * Pcr, 0.01 * 4.0 * Pcr);
}

// A cantilever of ten beams with their consistent masses: the first two bending frequencies,
// each twice (square section), within 0.5% of Euler-Bernoulli's.
TEST(BeamEigenRun, CantileverHasTheEulerBernoulliFrequencies) {
  const double E = 200000.0, L = 40.0, side = 1.0, rho = 7.8e-9;
  const double I = side * side * side * side / 12.0, A = side * side;
  const double betaL[2] = {1.8751040687119611, 4.6940911329739301};
  const int32_t n = 10;
  LineJob job;
  job.analysis = "modal";
  job.eigenModes = 4;
  job.material = elastic(E, 0.3) + "<prop_mass_density><value>" + exactNumber(rho) + "</value></prop_mass_density>" +
                 lineSection(2, {side, side, 0.0});
  std::vector<Point> points;
  for (int32_t i = 0; i <= n; ++i) points.push_back({L * i / n, 0, 0});
  job.chain(points);
  job.conditions = {fixed({1}, kAllSix)};
  TempDir dir;
  const std::vector<double> hertz = eigenvalues(dir, writeJob(dir, "cantilever", job));
  ASSERT_EQ(hertz.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const double b = betaL[i / 2];
    const double exact = b * b / (2.0 * kPi * L * L) * std::sqrt(E * I / (rho * A));
    EXPECT_NEAR(hertz[i], exact, 0.005 * exact) << "mode " << i + 1;
  }
}

// ---- Corotational beam -----------------------------------------------------------------------

// A cantilever of n beams along x, clamped at node 1, under an end moment M ramped over the
// steps, by the corotational formulation: the section's depth lies across the plane of the
// turn (local z in 3-D, turning about y; local y in 2-D, turning about z).
LineJob rollUpJob(int32_t dimension, double E, double L, double depth, double width, int32_t n, double M,
                  int32_t steps, double tolerance) {
  LineJob job;
  job.dimension = dimension;
  job.formulation = 1;
  job.finishTime = steps;
  job.iterations = 30;
  job.tolerance = tolerance;
  job.material = elastic(E, 0.3) + (dimension == 3 ? lineSection(2, {depth, width, 0.0}) : lineSection(2, {width, depth, 0.0}));
  std::vector<Point> points;
  for (int32_t i = 0; i <= n; ++i) points.push_back({L * i / n, 0, 0});
  job.chain(points);
  const std::string turn = dimension == 3 ? "roty" : "rotz";
  job.conditions = {dimension == 3 ? fixed({1}, kAllSix) : fixed({1}, {"dispx", "dispy", "rotz"}),
                    {"bc_nodeapplied", {n + 1}, {turn}, {M}, rampTo(steps)}};
  return job;
}

// A cantilever of 20 corotational beams under an end moment M = 2 pi E I / L, given in 40
// equal steps, rolls up into a circle of radius E I / M: halfway the tip stands a diameter
// 2 E I / M from the clamp, at the end it is back at the clamp and has turned by 2 pi, each to
// within 1% of L. In 3-D the moment turns the beam about its section's y axis; in 2-D about z.
TEST(CorotationalBeamRun, EndMomentRollsTheCantileverIntoACircle) {
  const double E = 200000.0, L = 10.0, depth = 0.1, width = 1.0;
  const double I = width * depth * depth * depth / 12.0, M = 2.0 * kPi * E * I / L;
  const int32_t n = 20, steps = 40;
  for (const int32_t dimension : {3, 2}) {
    SCOPED_TRACE(dimension);
    const LineJob job = rollUpJob(dimension, E, L, depth, width, n, M, steps, 1e-6);
    const std::string turn = dimension == 3 ? "roty" : "rotz";
    const std::string across = dimension == 3 ? "dispz" : "dispy";
    TempDir dir;
    const std::optional<Results> r = run(dir, writeJob(dir, "circle", job));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), static_cast<std::size_t>(steps));
    ASSERT_EQ(r->file.header.beamColumns, 6);
    const auto tipFromClamp = [&](const oub::Step& step) {
      return std::hypot(L + r->value(step, "dispx", n + 1), r->value(step, across, n + 1));
    };
    const oub::Step& half = r->file.steps[steps / 2 - 1];
    EXPECT_NEAR(tipFromClamp(half), 2.0 * E * I / (M / 2.0), 0.01 * L);
    EXPECT_NEAR(tipFromClamp(r->file.steps.back()), 0.0, 0.01 * L);
    EXPECT_NEAR(std::abs(r->last(turn, n + 1)), 2.0 * kPi, 0.01 * 2.0 * kPi);
  }
}

// The same roll-up in ten steps of 18 degrees to the half circle, M = pi E I / L at the end: at
// every step the tip stands on the circle of radius E I / M(t) through the clamp, within 1e-3 L,
// and has turned by M(t) L / E I. The section strains take only the deformation of a step, so
// the chord's rigid turn of 18 degrees per step leaves no trace.
TEST(CorotationalBeamRun, TipStaysOnTheCircleAtEveryStepOfEighteenDegrees) {
  const double E = 200000.0, L = 10.0, depth = 0.1, width = 1.0;
  const double I = width * depth * depth * depth / 12.0, M = kPi * E * I / L;
  const int32_t n = 20, steps = 10;
  for (const int32_t dimension : {3, 2}) {
    SCOPED_TRACE(dimension);
    const LineJob job = rollUpJob(dimension, E, L, depth, width, n, M, steps, 1e-8);
    const std::string turn = dimension == 3 ? "roty" : "rotz";
    const std::string across = dimension == 3 ? "dispz" : "dispy";
    TempDir dir;
    const std::optional<Results> r = run(dir, writeJob(dir, "circle", job));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), static_cast<std::size_t>(steps));
    for (int32_t k = 1; k <= steps; ++k) {
      SCOPED_TRACE(k);
      const oub::Step& step = r->file.steps[static_cast<std::size_t>(k - 1)];
      const double angle = kPi * k / steps;  // M(t) L / E I
      const double radius = L / angle;
      const double x = L + r->value(step, "dispx", n + 1);
      const double y = std::abs(r->value(step, across, n + 1));
      EXPECT_NEAR(std::hypot(x - radius * std::sin(angle), y - radius * (1.0 - std::cos(angle))), 0.0, 1e-3 * L);
      EXPECT_NEAR(std::abs(r->value(step, turn, n + 1)), angle, 1e-3 * angle);
    }
  }
}

// One long beam (a hundred times its depth) under an end moment in a linear run with automatic
// steps, in two steps: the tip turns by M L / E I and deflects by M L^2 / 2 E I at each, without a
// cut step. The correction of its single free node lies mostly in the deflection, which is no
// sign of divergence.
TEST(BeamRun, OneLongBeamUnderAnEndMomentTurnsByTheClosedForm) {
  const double E = 200000.0, L = 100.0, A = 0.2, J = 0.003, Iy = 6.67e-4, Iz = 0.0167, M = 15.0;
  LineJob job;
  job.automatic = true;
  job.finishTime = 2.0;
  job.material = elastic(E, 0.3) + lineSection(1, {A, J, Iy, Iz, 0.0});
  job.chain({{0, 0, 0}, {L, 0, 0}});
  job.conditions = {fixed({1}, kAllSix), {"bc_nodeapplied", {2}, {"roty"}, {M}, rampTo(2.0)}};
  TempDir dir;
  const std::string model = writeJob(dir, "moment", job);
  const std::optional<Results> r = run(dir, model);
  ASSERT_TRUE(r);
  const std::string log = readFile(dir.file("moment.log"));
  EXPECT_EQ(log.find("divergence"), std::string::npos) << log;
  ASSERT_EQ(r->file.steps.size(), 2u);
  for (int32_t k = 1; k <= 2; ++k) {
    const oub::Step& step = r->file.steps[static_cast<std::size_t>(k - 1)];
    const double moment = M * k / 2.0;
    EXPECT_TRUE(close(r->value(step, "roty", 2), moment * L / (E * Iy))) << k;
    EXPECT_TRUE(close(r->value(step, "dispz", 2), -moment * L * L / (2.0 * E * Iy))) << k;
  }
}

// Cantilevers of the three integrated section kinds with the shear switch on (L 10, E 1e7,
// nu 0.3, a square of side 0.25, a solid circle and a tube of outer diameter 0.25), one and ten
// elements, a tip force of 1 across the beam in y and of -2 in z: each converges in one
// iteration (its first solution is the answer) to Timoshenko's tip deflection P L^3 / (3 E I) +
// P L / (G A_s), A_s = k A with Cowper's shear coefficients k of the rectangle 10 (1 + nu) / (12 + 11 nu), the solid circle
// 6 (1 + nu) / (7 + 6 nu) and the thin tube 2 (1 + nu) / (4 + 3 nu). Here the shear part is
// about 5e-4 of the deflection: within 1e-5 it tells the shear area from the full area and from
// none. The clamp carries the forces and their moments.
TEST(BeamRun, ShearDeformableSectionsGiveTimoshenkosCantilever) {
  const double E = 1e7, nu = 0.3, G = E / (2.0 * (1.0 + nu)), L = 10.0, Py = 1.0, Pz = -2.0;
  const double side = 0.25, D = 0.25, d = 0.15;
  struct Case {
    const char* what;
    int32_t kind;
    std::vector<double> values;
    double area, inertia, coefficient;
  };
  const Case cases[] = {
      {"rectangle", 2, {side, side, 1.0}, side * side, side * side * side * side / 12.0,
       10.0 * (1.0 + nu) / (12.0 + 11.0 * nu)},
      {"solid circle", 3, {D, 0.0, 1.0}, kPi * D * D / 4.0, kPi * D * D * D * D / 64.0,
       6.0 * (1.0 + nu) / (7.0 + 6.0 * nu)},
      {"tube", 4, {D, d, 1.0}, kPi * (D * D - d * d) / 4.0, kPi * (D * D * D * D - d * d * d * d) / 64.0,
       2.0 * (1.0 + nu) / (4.0 + 3.0 * nu)},
  };
  for (const Case& c : cases) {
    for (const int32_t n : {1, 10}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n) + " elements");
      LineJob job;
      job.iterations = 5;
      job.tolerance = 1e-6;
      job.material = elastic(E, nu) + lineSection(c.kind, c.values);
      std::vector<Point> points;
      for (int32_t i = 0; i <= n; ++i) points.push_back({L * i / n, 0, 0});
      job.chain(points);
      job.conditions = {fixed({1}, kAllSix), {"bc_nodeapplied", {n + 1}, {"dispy", "dispz"}, {Py, Pz}}};
      TempDir dir;
      const std::optional<Results> r = run(dir, writeJob(dir, "cantilever", job));
      ASSERT_TRUE(r);
      // The first solution is the answer: the second iteration's correction is round-off, and
      // ends the step.
      const std::string log = readFile(dir.file("cantilever.log"));
      const std::vector<std::vector<double>> norms = iterationErrorNorms(log);
      ASSERT_EQ(norms.size(), 1u) << log;
      ASSERT_EQ(norms[0].size(), 2u) << log;
      EXPECT_LT(norms[0][1], 1e-10) << log;
      const double bending = L * L * L / (3.0 * E * c.inertia), shear = L / (G * c.coefficient * c.area);
      EXPECT_TRUE(close(r->last("dispy", n + 1), Py * (bending + shear), 1e-5));
      EXPECT_TRUE(close(r->last("dispz", n + 1), Pz * (bending + shear), 1e-5));
      EXPECT_TRUE(close(r->last("rotz", n + 1), Py * L * L / (2.0 * E * c.inertia), 1e-5));
      EXPECT_TRUE(close(r->last("roty", n + 1), -Pz * L * L / (2.0 * E * c.inertia), 1e-5));
      EXPECT_TRUE(close(r->last("sum_y", 1), Py, 1e-5));
      EXPECT_TRUE(close(r->last("sum_mz", 1), Py * L, 1e-5));
      EXPECT_TRUE(close(r->last("sum_my", 1), -Pz * L, 1e-5));
    }
  }
}

// ---- Plastic beams -------------------------------------------------------------------------

std::string plasticBeam(double yield, double hardening) {
  return "<prop_vonmises_yield><value>" + exactNumber(yield) + "</value></prop_vonmises_yield><prop_isotropic_hardening><value>" +
         exactNumber(hardening) + "</value></prop_isotropic_hardening>";
}

// A cantilever of rectangular plastic beams (sigma_y = 250, depth h = 0.2, width b = 0.5) whose
// end is turned so that it bends uniformly. Turned to half its first-yield curvature
// kappa_y = 2 sigma_y / (E h) in one step it stays elastic: the clamp carries E I kappa, after
// at most 4 iterations and without a cut step, with hardening and without, one beam or ten. A
// perfectly plastic one turned on to five times kappa_y in five steps carries the moment of
// the fibre law, M_p (1 - (kappa_y / kappa)^2 / 3), within 2% of the plastic moment
// M_p = sigma_y b h^2 / 4.
TEST(PlasticBeamRun, BentRectangleConvergesAndReachesItsPlasticMoment) {
  const double E = 200000.0, sigmaY = 250.0, h = 0.2, b = 0.5, L = 2.0;
  const double I = b * h * h * h / 12.0, kappaY = 2.0 * sigmaY / (E * h), plasticMoment = sigmaY * b * h * h / 4.0;
  struct Case {
    int32_t elements;
    double hardening;
    double curvature;  // times kappa_y, reached in `steps` equal steps
    int32_t steps;
  };
  const Case cases[] = {{1, 2000.0, 0.5, 1}, {10, 2000.0, 0.5, 1}, {1, 0.0, 0.5, 1}, {10, 0.0, 0.5, 1}, {4, 0.0, 5.0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.elements) + " beams, H " + std::to_string(c.hardening) + ", kappa " +
                 std::to_string(c.curvature) + " kappa_y");
    LineJob job;
    job.automatic = true;
    job.finishTime = c.steps;
    job.iterations = 30;
    job.tolerance = 1e-6;
    job.material = elastic(E, 0.3) + lineSection(2, {h, b, 0.0}) + plasticBeam(sigmaY, c.hardening);
    std::vector<Point> points;
    for (int32_t i = 0; i <= c.elements; ++i) points.push_back({L * i / c.elements, 0, 0});
    job.chain(points);
    const double turn = c.curvature * kappaY * L;
    job.conditions = {fixed({1}, kAllSix), {"bc_nodefixed", {c.elements + 1}, {"roty"}, {turn}, rampTo(c.steps)}};
    TempDir dir;
    const std::optional<Results> r = run(dir, writeJob(dir, "bent", job));
    ASSERT_TRUE(r);
    const std::string log = readFile(dir.file("bent.log"));
    EXPECT_EQ(log.find("divergence"), std::string::npos) << log;
    ASSERT_EQ(r->file.steps.size(), static_cast<std::size_t>(c.steps));
    const std::vector<int32_t> iterations = iterationsPerStep(log);
    ASSERT_EQ(iterations.size(), static_cast<std::size_t>(c.steps)) << log;
    const double moment = std::abs(r->last("sum_my", 1));
    if (c.curvature < 1.0) {
      EXPECT_LE(iterations[0], 4) << log;
      EXPECT_TRUE(close(moment, E * I * c.curvature * kappaY, 1e-5));
    } else {
      const double fibreLaw = plasticMoment * (1.0 - 1.0 / (3.0 * c.curvature * c.curvature));
      EXPECT_NEAR(moment, plasticMoment, 0.02 * plasticMoment);
      EXPECT_NEAR(moment, fibreLaw, 0.02 * fibreLaw);
    }
  }
}

// The moment of an elastic-perfectly-plastic round section of radius R bent to curvature kappa,
// by hand: with the fibres elastic within a = R kappa_y / kappa of the neutral axis (kappa_y =
// sigma_y / (E R)), M = 4 sigma_y ((1/a) int_0^min(a,R) y^2 sqrt(R^2 - y^2) dy + int_min(a,R)^R
// y sqrt(R^2 - y^2) dy); a tube is the difference of its outer and inner circles at the same a.
double roundPlasticMoment(double radius, double a, double sigmaY) {
  const double b = std::min(a, radius);
  const double root = std::sqrt(radius * radius - b * b);
  const double inner = b / 8.0 * (2.0 * b * b - radius * radius) * root +
                       std::pow(radius, 4) / 8.0 * std::asin(std::min(b / radius, 1.0));
  return 4.0 * sigmaY * (inner / a + root * root * root / 3.0);
}

// Cantilevers of two perfectly plastic beams (sigma_y = 250) whose end is turned so that they bend
// uniformly, to 1.1, 1.33, 2 and 4 times the first-yield curvature kappa_y in four steps: the
// clamp carries the exact moment of the elastic-perfectly-plastic section within 0.5 %, for a
// rectangle (M = M_p (1 - (kappa_y / kappa)^2 / 3), M_p = sigma_y b h^2 / 4), a solid circle and a
// tube (the closed form above).
TEST(PlasticBeamRun, SectionsFollowTheirExactMomentCurvatureCurves) {
  const double E = 200000.0, sigmaY = 250.0, L = 2.0;
  const double h = 0.2, b = 0.5, D = 0.2, d = 0.14;
  const std::vector<double> curvatures = {1.1, 1.33, 2.0, 4.0};  // times kappa_y
  struct Case {
    const char* what;
    int32_t kind;
    std::vector<double> values;
    double outer;  // distance of the outermost fibre from the axis
  };
  const Case cases[] = {{"rectangle", 2, {h, b, 0.0}, h / 2.0},
                        {"solid circle", 3, {D, 0.0, 0.0}, D / 2.0},
                        {"tube", 4, {D, d, 0.0}, D / 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double kappaY = sigmaY / (E * c.outer);
    const auto exact = [&](double kappa) {
      const double a = c.outer * kappaY / kappa;  // depth of the elastic core
      if (c.kind == 2) return sigmaY * b * h * h / 4.0 * (1.0 - a * a / (3.0 * c.outer * c.outer));
      return roundPlasticMoment(D / 2.0, a, sigmaY) - (c.kind == 4 ? roundPlasticMoment(d / 2.0, a, sigmaY) : 0.0);
    };
    LineJob job;
    job.finishTime = static_cast<double>(curvatures.size());
    job.iterations = 30;
    job.tolerance = 1e-8;
    job.material = elastic(E, 0.3) + lineSection(c.kind, c.values) + plasticBeam(sigmaY, 0.0);
    job.chain({{0, 0, 0}, {L / 2.0, 0, 0}, {L, 0, 0}});
    TimeTable table = {0.0, 0.0};
    for (std::size_t k = 0; k < curvatures.size(); ++k) {
      table.push_back(static_cast<double>(k + 1));
      table.push_back(curvatures[k]);
    }
    job.conditions = {fixed({1}, kAllSix), {"bc_nodefixed", {3}, {"roty"}, {kappaY * L}, table}};
    TempDir dir;
    const std::optional<Results> r = run(dir, writeJob(dir, "bent", job));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.steps.size(), curvatures.size());
    for (std::size_t k = 0; k < curvatures.size(); ++k) {
      SCOPED_TRACE(curvatures[k]);
      const oub::Step& step = r->file.steps[k];
      EXPECT_NEAR(r->value(step, "roty", 3), curvatures[k] * kappaY * L, 1e-6 * kappaY * L);
      const double moment = std::abs(r->value(step, "sum_my", 1));
      const double expected = exact(curvatures[k] * kappaY);
      EXPECT_NEAR(moment, expected, 0.005 * expected);
    }
  }
}

// A hardening plastic cantilever with the shear switch on, its tip pushed across in four steps to
// 1.3 times the force of first yield at the clamp (sigma_y b h^2 / 6 / L): the internal shear
// strains balance inside every element while its fibres yield, each step converges without a
// cut, and the clamp carries the force and its moment P L.
TEST(PlasticBeamRun, ShearDeformableSectionYieldsUnderATipForce) {
  const double E = 200000.0, sigmaY = 250.0, H = 2000.0, h = 0.2, b = 0.5, L = 2.0;
  const double P = 1.3 * sigmaY * b * h * h / 6.0 / L;
  const int32_t n = 4;
  LineJob job;
  job.finishTime = 4.0;
  job.iterations = 30;
  job.tolerance = 1e-8;
  job.material = elastic(E, 0.3) + lineSection(2, {h, b, 1.0}) + plasticBeam(sigmaY, H);
  std::vector<Point> points;
  for (int32_t i = 0; i <= n; ++i) points.push_back({L * i / n, 0, 0});
  job.chain(points);
  job.conditions = {fixed({1}, kAllSix), {"bc_nodeapplied", {n + 1}, {"dispz"}, {P}, rampTo(4.0)}};
  TempDir dir;
  const std::optional<Results> r = run(dir, writeJob(dir, "pushed", job));
  ASSERT_TRUE(r);
  const std::string log = readFile(dir.file("pushed.log"));
  EXPECT_EQ(log.find("divergence"), std::string::npos) << log;
  ASSERT_EQ(r->file.steps.size(), 4u);
  for (int32_t k = 1; k <= 4; ++k) {
    const oub::Step& step = r->file.steps[static_cast<std::size_t>(k - 1)];
    EXPECT_TRUE(close(r->value(step, "sum_z", 1), P * k / 4.0, 1e-5)) << "step " << k;
    EXPECT_TRUE(close(r->value(step, "sum_my", 1), -P * k / 4.0 * L, 1e-5)) << "step " << k;
  }
  // Past first yield the tip deflects more than the elastic Timoshenko beam would.
  const double I = b * h * h * h / 12.0, G = E / 2.6, k = 10.0 * 1.3 / (12.0 + 3.3);
  EXPECT_GT(std::abs(r->last("dispz", n + 1)), P * (L * L * L / (3.0 * E * I) + L / (G * k * b * h)));
}

// A plastic beam pulled along its axis to 1% strain in four steps: its axial stress is that of
// the uniaxial law with the hardening modulus as plastic modulus H, sigma_y + E H / (E + H)
// (eps - sigma_y / E), as in a brick of the same material (the plastic bar of the material runs).
TEST(PlasticBeamRun, PulledBeamFollowsTheLawWithThePlasticModulus) {
  const double E = 200000.0, sigmaY = 250.0, H = 2000.0, h = 0.2, b = 0.5, L = 2.0;
  LineJob job;
  job.finishTime = 4.0;
  job.iterations = 20;
  job.tolerance = 1e-8;
  job.material = elastic(E, 0.3) + lineSection(2, {h, b, 0.0}) + plasticBeam(sigmaY, H);
  job.chain({{0, 0, 0}, {L, 0, 0}});
  job.conditions = {fixed({1}, kAllSix), fixed({2}, {"dispy", "dispz", "rotx", "roty", "rotz"}),
                    {"bc_nodefixed", {2}, {"dispx"}, {0.01 * L}, rampTo(4.0)}};
  TempDir dir;
  const std::optional<Results> r = run(dir, writeJob(dir, "pulled", job));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 4u);
  for (int32_t k = 1; k <= 4; ++k) {
    const double eps = 0.0025 * k;
    const double sigma = eps <= sigmaY / E ? E * eps : sigmaY + E * H / (E + H) * (eps - sigmaY / E);
    const double force = std::abs(r->value(r->file.steps[static_cast<std::size_t>(k - 1)], "sum_x", 1));
    EXPECT_TRUE(close(force / (b * h), sigma, 1e-5)) << "step " << k;
  }
}

// ---- Rods ----------------------------------------------------------------------------------

// Two rods in a line, a force along them at the middle node: both carry half of it; when the
// one in compression is tension-only it goes slack, carries nothing and the other takes the
// whole force, moving the node F L / (E A).
TEST(RodRun, TensionOnlyRodGoesSlackUnderCompression) {
  const double E = 200000.0, A = 2.0, L = 3.0, F = 1000.0;
  const std::string tensionOnly = "<prop_section_loads><type>0</type>" + listed("value", {1.0, 0.0, 0.0}) +
                                  "</prop_section_loads>";
  for (const bool slack : {false, true}) {
    SCOPED_TRACE(slack ? "tension-only" : "ordinary");
    LineJob job;
    job.elementType = "rod";
    job.material = elastic(E, 0.3) + lineSection(1, {A}, {0, 1, 0}, slack ? tensionOnly : "");
    job.chain({{0, 0, 0}, {L, 0, 0}, {2 * L, 0, 0}});
    job.conditions = {fixed({1, 3}, {"dispx", "dispy", "dispz"}), fixed({2}, {"dispy", "dispz"}),
                      {"bc_nodeapplied", {2}, {"dispx"}, {F}}};
    TempDir dir;
    const std::optional<Results> r = run(dir, writeJob(dir, "pair", job));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->file.header.rodColumns, 1);
    const double share = slack ? 1.0 : 0.5;
    // The slack rod keeps 1e-5 of its stiffness in the iteration matrix: the converged force
    // balance holds to the run's tolerance.
    EXPECT_TRUE(close(r->last("dispx", 2), share * F * L / (E * A), 1e-4));
    ASSERT_EQ(r->element(1).size(), 1u);
    ASSERT_EQ(r->element(2).size(), 1u);
    EXPECT_TRUE(close(r->element(1)[0], share * F, 1e-4));
    EXPECT_TRUE(close(r->element(2)[0], slack ? 0.0 : -0.5 * F, 1e-4));
    EXPECT_TRUE(close(r->last("sum_x", 1) + r->last("sum_x", 3), F, 1e-4));
  }
}

// ---- Arc-length control --------------------------------------------------------------------

// A shallow truss of two rods (half span a, rise h) under a downward force at its apex, traced
// by arc length through its limit point, down the unstable branch and through the snap to the
// inverted side. Every converged step lies on the closed-form curve P(w) = -2 N (h - w) / L with
// L = sqrt(a^2 + (h - w)^2) and the rods' force N = E A ln(L / L0), to 0.5% of the limit load
// (or of the load, beyond the snap); each step's time in the results is its load factor. The
// rod's tangent has no geometric term in compression (the arc length's predictor, which raises
// the load at every step, passes the limit point only on a positive matrix), so the flat position
// (w = h) has no stiffness. A first radius of 0.1 walks w in steps of 0.1 onto w = h exactly, a
// singular matrix, and whether the smaller steps after it cross the flat position is a matter of
// round-off (the rods' force taken as the exact E A ln(L / L0) no longer crossed; the secant form
// before it did); from 0.11 (and 0.08, 0.09, 0.12: all run through with both methods) the steps
// go across it.
TEST(ArcLengthRun, ShallowTrussSnapsThroughAlongTheClosedForm) {
  const double E = 1e5, A = 1.0, a = 10.0, h = 1.0, Pref = 40.0;
  const double L0 = std::hypot(a, h);
  const auto closedForm = [&](double w) {
    const double L = std::hypot(a, h - w);
    return -2.0 * E * A * std::log(L / L0) * (h - w) / L;
  };
  double limitLoad = 0.0, limitDeflection = 0.0;
  for (double w = 0.0; w < h; w += 1e-4) {
    if (closedForm(w) > limitLoad) {
      limitLoad = closedForm(w);
      limitDeflection = w;
    }
  }
  for (const int32_t method : {2, 1}) {
    SCOPED_TRACE(method);
    LineJob job;
    job.elementType = "rod";
    job.formulation = 1;
    job.finishTime = 26;
    job.iterations = 20;
    job.tolerance = 1e-6;
    job.automatic = true;
    job.material = elastic(E, 0.3) + lineSection(1, {A});
    job.nodes = {{1, {-a, 0, 0}}, {2, {a, 0, 0}}, {3, {0, 0, h}}};
    job.elements = {{1, 3}, {2, 3}};
    const std::string arc = "<bc_arclength><method>" + std::to_string(method) +
                            "</method><deformation_increment>0.11</deformation_increment>"
                            "<max_increment_size>0.1</max_increment_size></bc_arclength>";
    job.conditions = {fixed({1, 2}, {"dispx", "dispy", "dispz"}), fixed({3}, {"dispx", "dispy"}),
                      {"bc_nodeapplied", {3}, {"dispz"}, {-Pref}, kFromStart, arc}};
    TempDir dir;
    const std::optional<Results> r =
        run(dir, writeJob(dir, "snap", job), "Warning! Near zero matrix diagonal found, total count=1\n");
    ASSERT_TRUE(r);
    EXPECT_NE(r->file.header.flags & 16, 0) << "arc-length control active";
    double highest = 0.0, highestAt = 0.0, lowest = 0.0;
    for (const oub::Step& step : r->file.steps) {
      const double w = -r->value(step, "dispz", 3);
      const double load = step.time * Pref;
      EXPECT_NEAR(load, closedForm(w), 0.005 * std::max(limitLoad, std::abs(closedForm(w)))) << "w = " << w;
      if (w < h && load > highest) {
        highest = load;
        highestAt = w;
      }
      lowest = std::min(lowest, load);
    }
    // Through the limit point, down to the lower limit (the mirror image) and past the snap.
    EXPECT_NEAR(highest, limitLoad, 0.01 * limitLoad);
    EXPECT_NEAR(highestAt, limitDeflection, 0.1);
    EXPECT_NEAR(lowest, -limitLoad, 0.01 * limitLoad);
    EXPECT_GT(-r->last("dispz", 3), 2.0 * h);
    EXPECT_GT(r->file.steps.back().time, 0.0);
  }
}

// A pinned column of 16 corotational beams with a slight sine-shaped imperfection d0, its end
// pushed by arc length past the Euler load Pcr = pi^2 E I / L^2: on the way up the midspan
// deflection w follows the amplification of the imperfection, so that the Southwell estimate
// P (w + d0) / w of every step between 0.3 and 0.9 Pcr is Pcr within 1%; past the bifurcation
// the column bows out beyond L/20 while the load stays at Pcr.
TEST(ArcLengthRun, ImperfectColumnIsTracedPastItsEulerLoad) {
  const double E = 200000.0, L = 10.0, width = 1.0, depth = 0.2, Pref = 15.0;
  const double I = width * depth * depth * depth / 12.0, Pcr = kPi * kPi * E * I / (L * L), d0 = L / 500.0;
  const int32_t n = 16;
  LineJob job;
  job.formulation = 1;
  job.finishTime = 24;
  job.iterations = 20;
  job.tolerance = 1e-6;
  job.automatic = true;
  job.material = elastic(E, 0.3) + lineSection(2, {depth, width, 0.0});
  std::vector<Point> points;
  for (int32_t i = 0; i <= n; ++i) points.push_back({L * i / n, 0, d0 * std::sin(kPi * i / n)});
  job.chain(points);
  const std::string arc = "<bc_arclength><method>2</method><deformation_increment>0.01</deformation_increment>"
                          "<max_increment_size>0.1</max_increment_size></bc_arclength>";
  job.conditions = {fixed({1}, {"dispx", "dispy", "dispz", "rotx"}), fixed({n + 1}, {"dispy", "dispz"}),
                    {"bc_nodeapplied", {n + 1}, {"dispx"}, {-Pref}, kFromStart, arc}};
  TempDir dir;
  const std::optional<Results> r = run(dir, writeJob(dir, "column", job));
  ASSERT_TRUE(r);
  int32_t measured = 0;
  for (const oub::Step& step : r->file.steps) {
    const double P = step.time * Pref;
    const double w = r->value(step, "dispz", n / 2 + 1);
    if (P < 0.3 * Pcr || P > 0.9 * Pcr) continue;
    ++measured;
    EXPECT_NEAR(P * (w + d0) / w, Pcr, 0.01 * Pcr) << "P/Pcr = " << P / Pcr;
  }
  EXPECT_GE(measured, 3);
  EXPECT_GT(r->last("dispz", n / 2 + 1), L / 20.0);
  EXPECT_NEAR(r->file.steps.back().time * Pref, Pcr, 0.02 * Pcr);
}

// ---- Conduction ----------------------------------------------------------------------------

// Eight rods (and eight beams) in a line conduct heat between two held temperatures with a
// uniform volume source Q: the temperature is T0 + (T1 - T0) x / L + Q x (L - x) / (2 k), exact
// at the nodes, and the two ends give off the whole source Q A L.
TEST(LineConductionRun, TemperatureFollowsTheOneDimensionalClosedForm) {
  const double L = 4.0, k = 50.0, Q = 1000.0, T0 = 20.0, T1 = 60.0, A = 0.5;
  const int32_t n = 8;
  for (const char* type : {"rod", "beam"}) {
    SCOPED_TRACE(type);
    LineJob job;
    job.field = "thermal_field";
    job.elementType = type;
    job.material = "<prop_thermal_conductivity><value>" + exactNumber(k) +
                   "</value></prop_thermal_conductivity><prop_thermal_volumeflux><value>" + exactNumber(Q) +
                   "</value></prop_thermal_volumeflux>" + lineSection(1, {A, 0.1, 0.1, 0.1});
    std::vector<Point> points;
    for (int32_t i = 0; i <= n; ++i) points.push_back({L * i / n, 0, 0});
    job.chain(points);
    job.conditions = {{"bc_nodefixed", {1}, {"temp"}, {T0}}, {"bc_nodefixed", {n + 1}, {"temp"}, {T1}}};
    TempDir dir;
    const std::optional<Results> r = run(dir, writeJob(dir, "rodheat", job));
    ASSERT_TRUE(r);
    for (int32_t i = 0; i <= n; ++i) {
      const double x = L * i / n;
      EXPECT_TRUE(close(r->last("temp", i + 1), T0 + (T1 - T0) * x / L + Q * x * (L - x) / (2.0 * k))) << "x = " << x;
    }
    EXPECT_TRUE(close(r->last("sum_t", 1) + r->last("sum_t", n + 1), Q * A * L));
  }
}

// Four rods between two held voltages carry the current sigma A dV / L, the voltage falls
// linearly along them.
TEST(LineConductionRun, RodsConductTheCurrentOfOhmsLaw) {
  const double L = 2.0, sigma = 3.0, A = 0.5, V1 = 10.0;
  const int32_t n = 4;
  LineJob job;
  job.field = "electric_field";
  job.elementType = "rod";
  job.material = "<prop_electric_conductivity><value>" + exactNumber(sigma) + "</value></prop_electric_conductivity>" +
                 lineSection(1, {A});
  std::vector<Point> points;
  for (int32_t i = 0; i <= n; ++i) points.push_back({L * i / n, 0, 0});
  job.chain(points);
  job.conditions = {{"bc_nodefixed", {1}, {"voltage"}, {0.0}}, {"bc_nodefixed", {n + 1}, {"voltage"}, {V1}}};
  TempDir dir;
  const std::optional<Results> r = run(dir, writeJob(dir, "wire", job));
  ASSERT_TRUE(r);
  for (int32_t i = 0; i <= n; ++i) EXPECT_TRUE(close(r->last("voltage", i + 1), V1 * i / n, 2e-6, 1e-6)) << i;
  EXPECT_TRUE(close(r->last("sum_e", 1), sigma * A * V1 / L));
  EXPECT_TRUE(close(r->last("sum_e", n + 1), -sigma * A * V1 / L));
}

// ---- The examples --------------------------------------------------------------------------

TEST(LineExampleRun, PortalFrameSwaysAsTheSlopeDeflectionSolution) {
  const examples::BeamFrameData frame;
  TempDir dir;
  const std::optional<Results> r = run(dir, copyExample("frame", dir.path()));
  ASSERT_TRUE(r);
  const int32_t top = frame.columnElements + 1;
  const int32_t secondTop = top + frame.beamElements;
  const int32_t bases[2] = {1, secondTop + frame.columnElements};
  // Axial shortening of the members (area 1000) moves the result by a part in 1e5.
  EXPECT_TRUE(close(r->last("dispx", top), frame.sway(), 1e-4));
  EXPECT_TRUE(close(r->last("dispx", secondTop), frame.sway(), 1e-4));
  EXPECT_TRUE(close(r->last("roty", top), frame.jointRotation(), 1e-4));
  for (const int32_t base : bases) {
    EXPECT_TRUE(close(r->last("sum_x", base), frame.load / 2.0, 1e-4)) << base;
    EXPECT_TRUE(close(std::abs(r->last("sum_my", base)), frame.baseMoment(), 1e-4)) << base;
  }
}

TEST(LineExampleRun, ThreeRodTrussIsTheHandSolution) {
  const examples::TrussData truss;
  TempDir dir;
  const std::optional<Results> r = run(dir, copyExample("truss", dir.path()));
  ASSERT_TRUE(r);
  EXPECT_TRUE(close(r->last("dispz", 4), -truss.drop()));
  EXPECT_TRUE(close(r->last("dispx", 4), 0.0, 0.0, 1e-9));
  ASSERT_EQ(r->element(2).size(), 1u);
  EXPECT_TRUE(close(r->element(2)[0], truss.verticalForce()));
  for (const int32_t inclined : {1, 3}) {
    ASSERT_EQ(r->element(inclined).size(), 1u);
    EXPECT_TRUE(close(r->element(inclined)[0], truss.inclinedForce())) << inclined;
  }
  EXPECT_TRUE(close(r->last("sum_z", 1) + r->last("sum_z", 2) + r->last("sum_z", 3), -truss.load));
}

// ---- Bad line sections ---------------------------------------------------------------------

TEST(LineElementRun, UnusableSectionsStopTheRunWithTheirMessage) {
  struct Case {
    const char* what;
    std::string section;
    const char* message;
  } cases[] = {
      {"no section", "", "Error! Beam section property data is not defined!\n"},
      {"orientation along the beam", lineSection(1, {1, 1, 1, 1}, {2, 0, 0}),
       "Error: Beam/Rod element 1 cross section direction vectors are along the beam/rod direction!\n"},
      {"zero orientation", lineSection(1, {1, 1, 1, 1}, {0, 0, 0, 0, 1, 0}),
       "Error: Beam element 1 cross section direction vectors is too small or zero!\n"},
      {"unknown section kind", lineSection(6, {1, 1, 1, 1}), "Error ! Invalid beam/rod corss section type 6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineJob job;
    job.material = elastic(1000.0, 0.3) + c.section;
    job.chain({{0, 0, 0}, {1, 0, 0}});
    job.conditions = {fixed({1}, kAllSix), {"bc_nodeapplied", {2}, {"dispz"}, {1.0}}};
    TempDir dir;
    const std::string model = writeJob(dir, "bad", job);
    const std::optional<int> status = runProgram(dir, model);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    const std::string log = readFile(dir.file("bad.log"));
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "work"));
  }
}

}  // namespace
}  // namespace vorbix::test
