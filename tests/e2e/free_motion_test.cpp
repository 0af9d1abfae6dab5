// Steps with nothing to carry: a bar on rollers heated freely (no stress, no reaction, u_x = a T x),
// in N-mm and in m-N-Pa, and the same bar closing on a rigid plane halfway through its heating;
// two blocks in free flight (apart and towards each other, with and without a contact between them,
// in fixed and in automatic steps); a free body heated in a dynamic stage; a body slowed by its
// Rayleigh damping alone. Every step converges in a few iterations however small its forces are in
// the model's units: its residual is measured against the loads the step applies (the forces of
// the temperatures on the elements, the bodies' momentum), of which it is round-off. The result
// file keeps floats; the saved state (.rs) keeps the doubles the tight checks read.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contact_models.h"
#include "iteration_log.h"
#include "program_run.h"
#include "support/restart_reader.h"
#include "support/temp_dir.h"

namespace vorbix::test::contact {
namespace {

// The number of Newton iterations of every step of a run's log.
std::vector<std::size_t> iterationsPerStep(const std::string& log) {
  std::vector<std::size_t> counts;
  for (const std::vector<double>& step : iterationErrorNorms(log)) counts.push_back(step.size());
  return counts;
}

// A run whose state is saved at its end: its results, its log and the saved nodal values.
struct SavedRun {
  Results results;
  restart::File state;

  // The position of a result column in the saved nodal values: the one whose values, as floats,
  // are the column's at every node of the last step.
  std::optional<std::size_t> position(const std::string& column, int32_t nodes) const {
    const oub::Step& last = results.file.steps.back();
    for (std::size_t p = 0;; ++p) {
      bool any = false, all = true;
      for (int32_t n = 1; n <= nodes && all; ++n) {
        const auto& record = state.nodes.entries.at(static_cast<std::size_t>(n));
        if (!record) return std::nullopt;
        if (record->size() <= p) return std::nullopt;
        const double saved = (*record)[p];
        all = static_cast<float>(saved) == static_cast<float>(results.value(last, column, n));
        any = any || saved != 0.0;
      }
      if (all && any) return p;
    }
  }
  double saved(std::size_t p, int32_t node) const { return (*state.nodes.entries.at(static_cast<std::size_t>(node)))[p]; }
};

std::optional<SavedRun> runSaved(const TempDir& dir, ContactJob job) {
  job.systemExtra += "<sys_opt_restart><bool_norestart>0</bool_norestart></sys_opt_restart>";
  std::optional<Results> r = run(dir, job);
  if (!r) return std::nullopt;
  SavedRun s{std::move(*r), restart::readRestart(readFile(dir.file("contact.rs")), false)};
  EXPECT_TRUE(s.state.problems.empty());
  if (!s.state.problems.empty()) return std::nullopt;
  return s;
}

// No step was cut, none failed: the log names neither.
void expectNoFailedAttempt(const std::string& log) {
  for (const char* said : {"Automatic step size reduction", "Automatic reducing", "Fail to converge", "Error"}) {
    EXPECT_EQ(log.find(said), std::string::npos) << said << "\n" << log;
  }
}

// ---- The free bar -------------------------------------------------------------------------------

// The bar 2 x 0.2 x 0.2 (20 x 1 x 1 hexa8), E 210000, nu 0.3, alpha 1.2e-5, on rollers (uz held on
// its bottom, uy on its side y = 0, ux at x = 0), every node's temperature ramped from 0 to 100 over
// 10 static increments. Lengths times `metre` (1 in mm, 1e-3 in m), stresses times `pascal` (1 in
// N/mm^2, 1e6 in Pa). With a wall: the rigid plane x = L + g, g = a 50 L (the gap closes halfway),
// a frictionless contact of the penalty kp per unit area with the bar.
struct FreeBar {
  double metre = 1.0;
  double pascal = 1.0;
  double young = 210000.0, poisson = 0.3, alpha = 1.2e-5, heat = 100.0;
  bool wall = false;
  double penalty = 1e7;  // N/mm^3
  double length() const { return 2.0 * metre; }
  double area() const { return 0.04 * metre * metre; }
  double gap() const { return alpha * 0.5 * heat * length(); }
  double kp() const { return penalty * pascal / metre; }
  // E a dT A: the force of the whole heating held.
  double heldForce() const { return young * pascal * alpha * heat * area(); }

  ContactJob job() const {
    ContactJob j;
    const double L = length(), b = 0.2 * metre;
    j.mesh.box({0, 0, 0}, {L, b, b}, {20, 1, 1});
    j.moreFields = {"thermal_field"};
    j.material = elastic(young * pascal, poisson) +
                 "<prop_thermal_conductivity><value>50</value></prop_thermal_conductivity>"
                 "<prop_thermal_expansion><value>" + exactNumber(alpha) + "</value></prop_thermal_expansion>"
                 "<prop_thermal_expansion_ref><value>0</value></prop_thermal_expansion_ref>";
    j.finish = 1.0;
    j.increment = 0.1;
    j.iterations = 15;
    j.fix(j.nodeGroup("Bottom", j.mesh.nodesWhere([](const Point& x) { return x[2] == 0.0; })), "dispz");
    j.fix(j.nodeGroup("Side", j.mesh.nodesWhere([](const Point& x) { return x[1] == 0.0; })), "dispy");
    j.fix(j.nodeGroup("End", j.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx");
    j.fix(j.nodeGroup("All", j.mesh.nodesWhere([](const Point&) { return true; })), "temp", heat, kRamp);
    if (wall) {
      j.contact({4, 2, 24, 0}, {7, -kp(), 0.0});
      j.auxiliary = "<geom_plane><ax>" + exactNumber(L + gap()) +
                    "</ax><ay>0</ay><az>0</az><bx>-1</bx><by>0</by><bz>0</bz></geom_plane>";
    }
    return j;
  }
};

TEST(FreeMotion, BarHeatedOnRollersExpandsFreelyInEitherUnits) {
  std::vector<std::vector<std::size_t>> iterations;
  for (const double metre : {1.0, 1e-3}) {
    SCOPED_TRACE(metre == 1.0 ? "N-mm" : "m-N-Pa");
    FreeBar bar;
    bar.metre = metre;
    bar.pascal = metre == 1.0 ? 1.0 : 1e6;
    const ContactJob job = bar.job();
    TempDir dir;
    const std::optional<SavedRun> s = runSaved(dir, job);
    ASSERT_TRUE(s);
    const Results& r = s->results;
    ASSERT_EQ(r.file.steps.size(), 10u);
    iterations.push_back(iterationsPerStep(r.log));
    ASSERT_EQ(iterations.back().size(), 10u) << r.log;
    for (const std::size_t n : iterations.back()) EXPECT_LE(n, 3u) << r.log;
    const double stretch = bar.alpha * bar.heat * bar.length();  // the end's motion at the last step
    for (std::size_t step = 0; step < r.file.steps.size(); ++step) {
      const oub::Step& at = r.file.steps[step];
      const double temperature = bar.heat * at.time;
      double reaction = 0.0;
      for (std::size_t i = 0; i < job.mesh.nodes.size(); ++i) {
        const int32_t n = static_cast<int32_t>(i) + 1;
        const double x = job.mesh.nodes[i][0];
        EXPECT_TRUE(close(r.value(at, "dispx", n), bar.alpha * temperature * x, 1e-6, 1e-7 * stretch))
            << "step " << step + 1 << ", node " << n;
        for (const char* c : {"sum_x", "sum_y", "sum_z"}) reaction = std::max(reaction, std::abs(r.value(at, c, n)));
      }
      EXPECT_LT(reaction, 1e-9 * bar.heldForce()) << "step " << step + 1;
    }
    // The last step's motion in double precision.
    const std::optional<std::size_t> dispx = s->position("dispx", static_cast<int32_t>(job.mesh.nodes.size()));
    ASSERT_TRUE(dispx);
    for (std::size_t i = 0; i < job.mesh.nodes.size(); ++i) {
      const double x = job.mesh.nodes[i][0];
      EXPECT_TRUE(close(s->saved(*dispx, static_cast<int32_t>(i) + 1), bar.alpha * bar.heat * x, 1e-9, 1e-12 * stretch))
          << "node " << i + 1;
    }
  }
  ASSERT_EQ(iterations.size(), 2u);
  EXPECT_EQ(iterations[0], iterations[1]);
}

// A chain of 10 rods 0.2 long along x (section area 2, the same steel), every node held in y and z,
// the first in x, heated from 0 to 100 over 10 static increments: it stretches freely, u_x = a T x,
// and no support carries anything; the rods' axial forces of the temperature are the step's loads.
TEST(FreeMotion, RodChainHeatedFreelyStretchesWithoutReactions) {
  const double young = 210000.0, alpha = 1.2e-5, heat = 100.0, area = 2.0;
  std::string fe, all;
  for (int32_t i = 0; i <= 10; ++i) {
    fe += "node " + std::to_string(i + 1) + " " + exactNumber(0.2 * i) + " 0 0\n";
    all += " " + std::to_string(i + 1);
  }
  std::string rods;
  for (int32_t e = 1; e <= 10; ++e) {
    fe += "rod " + std::to_string(e) + " 0 " + std::to_string(e) + " " + std::to_string(e + 1) + "\n";
    rods += " " + std::to_string(e);
  }
  const auto fix = [](int32_t group, const char* variable, double value, const std::vector<double>& time) {
    return "<boundary_condition><type>bc_nodefixed</type><geometry i=\"0\">6</geometry><geometry i=\"1\">" +
           std::to_string(group) + "</geometry><type_variables i=\"0\">" + variable + "</type_variables>" +
           listed("type_values", {value}) + timeText(time) + "</boundary_condition>\n";
  };
  const std::string xmd =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feamodel><xmd_version>2.53</xmd_version><system>"
      "<field_dimension>3</field_dimension><sys_analysis_type>static</sys_analysis_type>"
      "<sys_analysis_field i=\"0\">continuum_field</sys_analysis_field><sys_analysis_field i=\"1\">thermal_field"
      "</sys_analysis_field><sys_timestep><start_time>0</start_time><finish_time>1</finish_time>"
      "<start_time_increment>0.1</start_time_increment></sys_timestep><sys_timestep_solver><solver1>solver_direct"
      "</solver1><solver2>solver_direct</solver2></sys_timestep_solver><sys_timestep_solver_tolerance><errornorm>1e-06"
      "</errornorm><maxiter>15</maxiter><bool_automaticstep>0</bool_automaticstep></sys_timestep_solver_tolerance>"
      "</system>\n<material><name>steel</name><material_type i=\"0\">continuum_field</material_type>"
      "<material_type i=\"1\">thermal_field</material_type><geometry i=\"0\">4</geometry><geometry i=\"1\">1"
      "</geometry>" + elastic(young, 0.3) + "<prop_thermal_conductivity><value>50</value></prop_thermal_conductivity>"
      "<prop_thermal_expansion><value>" + exactNumber(alpha) + "</value></prop_thermal_expansion><prop_line_section>"
      "<prop_section_dir i=\"0\">0</prop_section_dir><prop_section_dir i=\"1\">1</prop_section_dir>"
      "<prop_section_dir i=\"2\">0</prop_section_dir><prop_section><type>0</type><property i=\"0\">" +
      exactNumber(area) + "</property></prop_section></prop_line_section></material>\n" +
      fix(1, "dispy", 0.0, kAlways) + fix(1, "dispz", 0.0, kAlways) + fix(2, "dispx", 0.0, kAlways) +
      fix(1, "temp", heat, kRamp) + "</feamodel>\n";
  TempDir dir;
  writeFile(dir.file("rods.xmd"), xmd);
  writeFile(dir.file("rods.fe"), fe);
  writeFile(dir.file("rods.geo"), "bodyelement 1 = Rods\nbodyelement 1" + rods + "\nfacenode 1 = All\nfacenode 1" + all +
                                      "\nfacenode 2 = End\nfacenode 2 1\n");
  const std::optional<Results> r = runModel(dir, dir.file("rods.xmd"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 10u);
  const auto steps = iterationsPerStep(r->log);
  ASSERT_EQ(steps.size(), 10u) << r->log;
  for (const std::size_t n : steps) EXPECT_LE(n, 3u) << r->log;
  for (const oub::Step& at : r->file.steps) {
    const double temperature = heat * at.time;
    for (int32_t i = 0; i <= 10; ++i) {
      EXPECT_TRUE(close(r->value(at, "dispx", i + 1), alpha * temperature * 0.2 * i, 1e-6, 1e-9))
          << "t = " << at.time << ", node " << i + 1;
      for (const char* c : {"sum_x", "sum_y", "sum_z"}) {
        EXPECT_LT(std::abs(r->value(at, c, i + 1)), 1e-9 * young * alpha * heat * area) << c << ", node " << i + 1;
      }
    }
  }
}

// The free bar asked for a tolerance below what the arithmetic gives (1e-14, where the residual's
// round-off is some 5e-13 of the forces of the temperatures): a step is never failed for that. Its
// residual is round-off of its forces and its correction within the tolerance of its increment:
// the steps converge in 2 or 3 iterations and the bar stretches by a T x.
TEST(FreeMotion, BarHeatedFreelyConvergesUnderATolerancePastRoundOff) {
  FreeBar bar;
  ContactJob job = bar.job();
  job.tolerance = 1e-14;
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 10u);
  const auto steps = iterationsPerStep(r->log);
  ASSERT_EQ(steps.size(), 10u) << r->log;
  for (const std::size_t n : steps) EXPECT_LE(n, 3u) << r->log;
  const oub::Step& last = r->file.steps.back();
  for (std::size_t i = 0; i < job.mesh.nodes.size(); ++i) {
    EXPECT_TRUE(close(r->value(last, "dispx", static_cast<int32_t>(i) + 1), bar.alpha * bar.heat * job.mesh.nodes[i][0],
                      1e-6, 1e-9));
  }
}

// The bar on its rollers without heat, its end x = 0 moved by 0.01 along x over 10 static
// increments: nothing resists, the whole bar follows (u_x = 0.01 t at every node) and the end
// carries nothing. The scale of each step is what the motion met when it started: the reactions of
// the first step's first iterate, the end moved and the bar still in place.
TEST(FreeMotion, BarMovedRigidlyByItsEndFollowsWithoutReactions) {
  FreeBar bar;
  bar.heat = 0.0;
  ContactJob job = bar.job();
  job.conditions.erase(job.conditions.begin() + 2, job.conditions.end());
  job.moreFields.clear();
  job.material = elastic(bar.young, bar.poisson);
  const double move = 0.01;
  job.fix(job.nodeGroup("Moved end", job.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; })), "dispx", move,
          kRamp);
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 10u);
  const auto steps = iterationsPerStep(r->log);
  ASSERT_EQ(steps.size(), 10u) << r->log;
  for (const std::size_t n : steps) EXPECT_LE(n, 3u) << r->log;
  // The force that would hold the bar's far end while its near end moves.
  const double held = bar.young * bar.area() * move / bar.length();
  for (const oub::Step& at : r->file.steps) {
    for (std::size_t i = 0; i < job.mesh.nodes.size(); ++i) {
      const int32_t n = static_cast<int32_t>(i) + 1;
      EXPECT_TRUE(close(r->value(at, "dispx", n), move * at.time, 1e-6)) << "t = " << at.time << ", node " << n;
      EXPECT_LT(std::abs(r->value(at, "sum_x", n)), 1e-9 * held) << "t = " << at.time << ", node " << n;
    }
  }
}

// The same bar heated against a rigid plane that its end reaches halfway through the heating: free
// until then (no reaction, u_x = a T x), then held at the wall, where the bar and the contact's
// penalty are springs in a row: F = A (a T L - g) / (L / E + 1 / (kp a_c)), the force on the support
// at x = 0 and the stress -F / A along the bar. The penalty acts per unit of the end face's present
// area, A a_c, a_c = (1 + e)^2 with the bar's lateral strain e = a T + nu F / (E A) (some 1.5e-3 of
// the penalty spring at the last step).
TEST(FreeMotion, BarHeatedAgainstARigidPlaneCarriesTheWallForceOnceItCloses) {
  FreeBar bar;
  bar.wall = true;
  const ContactJob job = bar.job();
  TempDir dir;
  const std::optional<Results> r = run(dir, job);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->file.steps.size(), 10u);
  const std::vector<int32_t> end = job.mesh.nodesWhere([](const Point& x) { return x[0] == 0.0; });
  const double L = bar.length(), E = bar.young;
  for (std::size_t step = 0; step < r->file.steps.size(); ++step) {
    const oub::Step& at = r->file.steps[step];
    SCOPED_TRACE("step " + std::to_string(step + 1));
    const double temperature = bar.heat * at.time;
    const double free = bar.alpha * temperature * L;
    double wall = 0.0;
    for (int32_t pass = 0; pass < 20 && free > bar.gap(); ++pass) {
      const double lateral = bar.alpha * temperature + bar.poisson * wall / (E * bar.area());
      wall = bar.area() * (free - bar.gap()) / (L / E + 1.0 / (bar.kp() * (1.0 + lateral) * (1.0 + lateral)));
    }
    // The force the bar puts on its support at x = 0, pushed towards -x.
    const double support = -sumOver(*r, at, "sum_x", end);
    if (wall == 0.0) {
      EXPECT_LT(std::abs(support), 1e-9 * bar.heldForce());
      for (std::size_t i = 0; i < job.mesh.nodes.size(); ++i) {
        const double x = job.mesh.nodes[i][0];
        EXPECT_TRUE(close(r->value(at, "dispx", static_cast<int32_t>(i) + 1), bar.alpha * temperature * x, 1e-6,
                          1e-7 * free));
      }
      continue;
    }
    EXPECT_TRUE(close(support, wall, 1e-6));
    for (std::size_t i = 0; i < job.mesh.nodes.size(); ++i) {
      EXPECT_TRUE(close(r->value(at, "sig_xx", static_cast<int32_t>(i) + 1), -wall / bar.area(), 1e-6));
    }
  }
}

// ---- Blocks in free flight ------------------------------------------------------------------------

// Two blocks 1 x 1 x 1 (4 x 4 x 4 hexa8 each, rho 7.8e-9, E 210000, nu 0.3) 0.01 apart along x, with
// or without a frictionless contact between their facing sides (the first block's side x = 1 its
// nodes and faces, the second's x = 1.01 its faces), no support, no load; the first given the start
// velocity v0 along x (away from the second when negative). Implicit dynamics in steps of 1e-6 to
// `finish`, fixed or automatic.
struct TwoBlocks {
  bool contact = true;
  double v0 = -1000.0;
  bool automatic = false;
  double finish = 1e-5;
  static constexpr double kDensity = 7.8e-9, kGap = 0.01, kCell = 0.25;

  ContactJob job() const {
    ContactJob j;
    j.analysis = "dynamic";
    j.material = elastic(210000.0, 0.3) + "<prop_mass_density><value>" + exactNumber(kDensity) +
                 "</value></prop_mass_density>";
    const int32_t a = j.mesh.box({0, 0, 0}, {1, 1, 1}, {4, 4, 4});
    const int32_t b = j.mesh.box({1 + kGap, 0, 0}, {2 + kGap, 1, 1}, {4, 4, 4});
    j.finish = finish;
    j.increment = 1e-6;
    j.automatic = automatic;
    j.minStep = 1e-8;
    j.maxStep = 1e-6;
    j.iterations = 15;
    j.start(4, a + 1, "velx", v0);
    if (contact) {
      j.contact({7, j.faceGroup("A side", sideFaces(j.mesh, a, 1, 1.0))}, {7, -1e5, 0.0});
      j.contact({7, j.faceGroup("B side", sideFaces(j.mesh, b, 0, 1.0 + kGap))}, {6, -1e5, 0.0});
    }
    return j;
  }
  // The faces of a body on the hexa8 side x low (0) or x high (1) that lie on the plane x = at.
  static std::vector<int32_t> sideFaces(const Mesh& mesh, int32_t body, int32_t side, double at) {
    static const int32_t kLocal[2][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}};
    std::vector<int32_t> pairs;
    for (const int32_t e : mesh.bodies[static_cast<std::size_t>(body - 1)]) {
      const std::array<int32_t, 8>& n = mesh.elements[static_cast<std::size_t>(e - 1)];
      bool all = true;
      for (const int32_t k : kLocal[side]) all = all && mesh.nodes[static_cast<std::size_t>(n[static_cast<std::size_t>(k)] - 1)][0] == at;
      if (all) pairs.insert(pairs.end(), {e, side});
    }
    return pairs;
  }
  // A node's lumped mass: rho (h^3 / 8) per element at it (4 x 4 x 4 cells of h = 0.25).
  static double nodeMass(const Point& x) {
    const auto cells = [](double c) {
      const double local = c > 1.0 ? c - (1.0 + kGap) : c;
      return std::abs(local) < 1e-12 || std::abs(local - 1.0) < 1e-12 ? 1.0 : 2.0;
    };
    return kDensity * kCell * kCell * kCell / 8.0 * cells(x[0]) * cells(x[1]) * cells(x[2]);
  }
};

TEST(FreeMotion, BlocksInFreeFlightKeepTheirMomentumAndMoveByTheirVelocity) {
  for (const bool contact : {true, false}) {
    for (const double v0 : {-1000.0, 1000.0}) {
      for (const bool automatic : {false, true}) {
        SCOPED_TRACE(std::string(contact ? "with" : "without") + " contact, " + (v0 < 0 ? "apart" : "towards") +
                     (automatic ? ", automatic steps" : ", fixed steps"));
        TwoBlocks blocks;
        blocks.contact = contact;
        blocks.v0 = v0;
        blocks.automatic = automatic;
        // Towards each other the gap closes at t = 1e-5: the run ends two steps before.
        blocks.finish = v0 < 0 ? 1e-5 : 8e-6;
        const ContactJob job = blocks.job();
        TempDir dir;
        const std::optional<SavedRun> s = runSaved(dir, job);
        ASSERT_TRUE(s);
        const Results& r = s->results;
        expectNoFailedAttempt(r.log);
        const auto steps = iterationsPerStep(r.log);
        ASSERT_EQ(steps.size(), static_cast<std::size_t>(std::lround(blocks.finish / 1e-6))) << r.log;
        for (const std::size_t n : steps) EXPECT_LE(n, 3u) << r.log;
        const int32_t nodes = static_cast<int32_t>(job.mesh.nodes.size());
        const std::optional<std::size_t> dispx = s->position("dispx", nodes);
        const std::optional<std::size_t> velx = s->position("velx", nodes);
        ASSERT_TRUE(dispx && velx);
        double momentum = 0.0;
        for (int32_t n = 1; n <= nodes; ++n) {
          const Point& x = job.mesh.nodes[static_cast<std::size_t>(n - 1)];
          const bool first = x[0] <= 1.0;
          const double v = first ? v0 : 0.0;
          EXPECT_TRUE(close(s->saved(*dispx, n), v * blocks.finish, 1e-9, 1e-12 * std::abs(v0) * blocks.finish)) << "node " << n;
          EXPECT_TRUE(close(s->saved(*velx, n), v, 1e-9, 1e-12 * std::abs(v0))) << "node " << n;
          momentum += TwoBlocks::nodeMass(x) * s->saved(*velx, n);
        }
        EXPECT_TRUE(close(momentum, TwoBlocks::kDensity * v0, 1e-8));
        // Every written step: the positions v0 t (floats).
        for (const oub::Step& at : r.file.steps) {
          for (int32_t n = 1; n <= nodes; ++n) {
            const double v = job.mesh.nodes[static_cast<std::size_t>(n - 1)][0] <= 1.0 ? v0 : 0.0;
            ASSERT_TRUE(close(r.value(at, "dispx", n), v * at.time, 1e-6, 1e-9 * std::abs(v0) * blocks.finish))
                << "t = " << at.time << ", node " << n;
          }
        }
      }
    }
  }
}

// The blocks moving towards each other through their contact: the first meets the second at
// t = 1e-5 and pushes it on. The contact's forces on the two blocks are equal and opposite: the
// total momentum stays rho v0 (the first block's start) through the touch, to what the steps of the
// impact leave out of balance (they are accepted at error norms up to some 1e-7, the tolerance being
// 1e-6).
TEST(FreeMotion, BlocksMeetingThroughAContactKeepTheirMomentum) {
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic steps" : "fixed steps");
    TwoBlocks blocks;
    blocks.v0 = 1000.0;
    blocks.automatic = automatic;
    blocks.finish = 2e-5;
    const ContactJob job = blocks.job();
    TempDir dir;
    const std::optional<SavedRun> s = runSaved(dir, job);
    ASSERT_TRUE(s);
    const int32_t nodes = static_cast<int32_t>(job.mesh.nodes.size());
    const std::optional<std::size_t> velx = s->position("velx", nodes);
    ASSERT_TRUE(velx);
    double momentum = 0.0, second = 0.0;
    for (int32_t n = 1; n <= nodes; ++n) {
      const Point& x = job.mesh.nodes[static_cast<std::size_t>(n - 1)];
      momentum += TwoBlocks::nodeMass(x) * s->saved(*velx, n);
      if (x[0] > 1.0) second += TwoBlocks::nodeMass(x) * s->saved(*velx, n);
    }
    EXPECT_TRUE(close(momentum, TwoBlocks::kDensity * blocks.v0, 1e-7));
    // The second block was pushed.
    EXPECT_GT(second, 0.1 * TwoBlocks::kDensity * blocks.v0);
  }
}

// ---- Dynamic stages ---------------------------------------------------------------------------------

// The bar of the first test without any support, in a dynamic stage (rho 7.8e-9): heated from 0 to
// 100 in 10 steps of 1e-4, each some 130 times its longest period (2 L / c, 7.7e-7), it expands
// about its centre of mass, u = a T (x - c), at rest on the whole (its momentum stays 0); the
// inertia of the first step's start, some (1 / (w dt))^2 = 1.5e-6 of the motion, is gone after it.
// The body's rigid motion is held by its inertia alone, M / dt^2, some 1e-5 of the bar's stiffness:
// the round-off of a solution moves it by a few 1e-12 (2e-9 of the largest motion).
TEST(FreeMotion, FreeBodyHeatedInADynamicStageExpandsAboutItsCentre) {
  FreeBar bar;
  ContactJob job;
  job.mesh.box({0, 0, 0}, {2.0, 0.2, 0.2}, {20, 1, 1});
  job.analysis = "dynamic";
  job.moreFields = {"thermal_field"};
  job.material = elastic(bar.young, bar.poisson) +
                 "<prop_mass_density><value>7.8e-09</value></prop_mass_density>"
                 "<prop_thermal_conductivity><value>50</value></prop_thermal_conductivity>"
                 "<prop_thermal_capacity><value>4.6e8</value></prop_thermal_capacity>"
                 "<prop_thermal_expansion><value>1.2e-05</value></prop_thermal_expansion>"
                 "<prop_thermal_expansion_ref><value>0</value></prop_thermal_expansion_ref>";
  job.finish = 1e-3;
  job.increment = 1e-4;
  job.minStep = 1e-6;
  job.maxStep = 1e-4;
  job.iterations = 15;
  job.fix(job.nodeGroup("All", job.mesh.nodesWhere([](const Point&) { return true; })), "temp", bar.heat,
          {0.0, 0.0, 1e-3, 1.0});
  TempDir dir;
  const std::optional<SavedRun> s = runSaved(dir, job);
  ASSERT_TRUE(s);
  const Results& r = s->results;
  ASSERT_EQ(r.file.steps.size(), 10u);
  const auto steps = iterationsPerStep(r.log);
  ASSERT_EQ(steps.size(), 10u) << r.log;
  for (const std::size_t n : steps) EXPECT_LE(n, 3u) << r.log;
  const Point centre = {1.0, 0.1, 0.1};
  const char* names[3] = {"dispx", "dispy", "dispz"};
  for (const oub::Step& at : r.file.steps) {
    const double strain = bar.alpha * bar.heat * at.time / 1e-3;
    if (at.time < 1.5e-4) continue;
    for (std::size_t i = 0; i < job.mesh.nodes.size(); ++i) {
      for (int32_t k = 0; k < 3; ++k) {
        const double expected = strain * (job.mesh.nodes[i][static_cast<std::size_t>(k)] - centre[static_cast<std::size_t>(k)]);
        EXPECT_TRUE(close(r.value(at, names[k], static_cast<int32_t>(i) + 1), expected, 1e-5, 1e-6 * strain))
            << "t = " << at.time << ", node " << i + 1 << ", " << names[k];
      }
    }
  }
  const int32_t nodes = static_cast<int32_t>(job.mesh.nodes.size());
  const std::optional<std::size_t> dispx = s->position("dispx", nodes);
  ASSERT_TRUE(dispx);
  for (int32_t n = 1; n <= nodes; ++n) {
    const double expected = bar.alpha * bar.heat * (job.mesh.nodes[static_cast<std::size_t>(n - 1)][0] - centre[0]);
    EXPECT_TRUE(close(s->saved(*dispx, n), expected, 1e-9, 1e-8 * bar.alpha * bar.heat)) << "node " << n;
  }
}

// One block of the flight test with the start velocity 1000 along x and Rayleigh damping (mass
// damping aM 1e5 per second, stiffness damping 1e-7 seconds), no support and no load: the damping is
// all that acts. A rigid motion has no stiffness force, and the implicit steps of dt = 1e-6 give
// v_n = v_(n-1) / (1 + aM dt) and u_n = u_(n-1) + dt v_n exactly.
TEST(FreeMotion, BodySlowedByItsDampingAlone) {
  const double v0 = 1000.0, massDamping = 1e5, dt = 1e-6;
  ContactJob job;
  job.analysis = "dynamic";
  job.material = elastic(210000.0, 0.3) +
                 "<prop_mass_density><value>7.8e-09</value></prop_mass_density>"
                 "<prop_mass_damping><value>" + exactNumber(massDamping) + "</value></prop_mass_damping>"
                 "<prop_stiffness_damping><value>1e-07</value></prop_stiffness_damping>";
  const int32_t block = job.mesh.box({0, 0, 0}, {1, 1, 1}, {4, 4, 4});
  job.finish = 1e-5;
  job.increment = dt;
  job.minStep = 1e-8;
  job.maxStep = dt;
  job.iterations = 15;
  job.start(4, block + 1, "velx", v0);
  TempDir dir;
  const std::optional<SavedRun> s = runSaved(dir, job);
  ASSERT_TRUE(s);
  const Results& r = s->results;
  expectNoFailedAttempt(r.log);
  const auto steps = iterationsPerStep(r.log);
  ASSERT_EQ(steps.size(), 10u) << r.log;
  for (const std::size_t n : steps) EXPECT_LE(n, 3u) << r.log;
  double v = v0, u = 0.0;
  std::vector<std::pair<double, double>> exact(1, {0.0, v0});  // (u, v) at the step's end, from t = 0
  for (int32_t n = 1; n <= 10; ++n) {
    v /= 1.0 + massDamping * dt;
    u += dt * v;
    exact.emplace_back(u, v);
  }
  const int32_t nodes = static_cast<int32_t>(job.mesh.nodes.size());
  for (const oub::Step& at : r.file.steps) {
    const std::size_t k = static_cast<std::size_t>(std::lround(at.time / dt));
    ASSERT_LT(k, exact.size());
    for (int32_t n = 1; n <= nodes; ++n) {
      ASSERT_TRUE(close(r.value(at, "velx", n), exact[k].second, 1e-6)) << "t = " << at.time << ", node " << n;
      ASSERT_TRUE(close(r.value(at, "dispx", n), exact[k].first, 1e-6, 1e-12)) << "t = " << at.time << ", node " << n;
    }
  }
  const std::optional<std::size_t> dispx = s->position("dispx", nodes);
  const std::optional<std::size_t> velx = s->position("velx", nodes);
  ASSERT_TRUE(dispx && velx);
  for (int32_t n = 1; n <= nodes; ++n) {
    EXPECT_TRUE(close(s->saved(*velx, n), exact.back().second, 1e-9)) << "node " << n;
    EXPECT_TRUE(close(s->saved(*dispx, n), exact.back().first, 1e-9)) << "node " << n;
  }
}

}  // namespace
}  // namespace vorbix::test::contact
