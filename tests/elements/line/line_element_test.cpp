// The line-element pieces on their own: section properties, the section-point integration
// against the analytic beam stiffness, the fibre update and its tangent, the local frame, the
// distributed section loads, the conduction terms, and the rod's large-deflection tangent against
// a central difference of its nodal forces.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "core/fatal.h"
#include "core/store/fdb.h"
#include "element_fixture.h"
#include "elements/line/beam_element.h"
#include "elements/line/beam_section.h"
#include "elements/line/line_element_terms.h"
#include "elements/line/line_elements.h"
#include "elements/pass/element_pass.h"
#include "model/model_classes.h"

namespace vorbix::test {
namespace {

constexpr double kPi = 3.141592653589793;

using Matrix14 = double[kBeamIntegrationDofs][kBeamIntegrationDofs];

class LineElementTest : public ElementTest {
 protected:
  void SetUp() override {
    ElementTest::SetUp();
    initSchema(3);
  }
  void TearDown() override {
    analysisLayout().dynamicSwitch = -kKwOff;
    analysisLayout().massMatrixFlag = 0;
    analysisLayout().geometricMatrixMode = 0;
    ElementTest::TearDown();
  }
};

// ---- Sections -------------------------------------------------------------------------------

TEST_F(LineElementTest, SectionPropertiesOfTheFourKinds) {
  const double nu = 0.3;
  struct Case {
    int32_t kind;
    std::vector<double> values;
    SectionProperties expected;
  };
  const double D = 0.4, d = 0.3;
  const double circle = kPi * D * D / 4.0, tube = kPi * (D * D - d * d) / 4.0;
  const Case cases[] = {
      {1, {2.0, 0.5, 0.08, 0.2, 1.2}, {2.0, 2.0 / 1.2, 2.0 / 1.2, 0.5, 0.08, 0.2}},
      {1, {2.0, 0.5, 0.08, 0.2, 0.0}, {2.0, 0.0, 0.0, 0.5, 0.08, 0.2}},
      {2, {0.6, 0.2, 1.0},
       {0.12, 10.0 * 1.3 * 0.12 / 15.3, 10.0 * 1.3 * 0.12 / 15.3, 0.12 * (0.36 + 0.04) / 12.0, 0.12 * 0.36 / 12.0,
        0.12 * 0.04 / 12.0}},
      {3, {D, 0.0, 1.0},
       {circle, 6.0 * 1.3 * circle / 8.8, 6.0 * 1.3 * circle / 8.8, circle * D * D / 8.0, circle * D * D / 16.0,
        circle * D * D / 16.0}},
      {4, {D, d, 1.0},
       {tube, 2.0 * 1.3 * tube / 4.9, 2.0 * 1.3 * tube / 4.9, (D * D + d * d) * tube / 8.0, (D * D + d * d) * tube / 16.0,
        (D * D + d * d) * tube / 16.0}},
      {4, {D, 0.0, 0.0}, {circle, 0.0, 0.0, circle * D * D / 8.0, circle * D * D / 16.0, circle * D * D / 16.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const SectionProperties p =
        computeSectionProperties(c.values.data(), static_cast<int32_t>(c.values.size()), c.kind, 2, nu);
    EXPECT_TRUE(near(p.area, c.expected.area));
    EXPECT_TRUE(near(p.shearAreaY, c.expected.shearAreaY));
    EXPECT_TRUE(near(p.shearAreaZ, c.expected.shearAreaZ));
    EXPECT_TRUE(near(p.torsion, c.expected.torsion));
    EXPECT_TRUE(near(p.inertiaY, c.expected.inertiaY));
    EXPECT_TRUE(near(p.inertiaZ, c.expected.inertiaZ));
    // The area-only mode gives the area alone.
    const SectionProperties a =
        computeSectionProperties(c.values.data(), static_cast<int32_t>(c.values.size()), c.kind, 0, nu);
    EXPECT_TRUE(near(a.area, c.expected.area));
    EXPECT_EQ(a.inertiaY, 0.0);
  }
  // A short list reads as zeros.
  EXPECT_EQ(computeSectionProperties(nullptr, 0, 2, 2, nu).area, 0.0);
}

TEST_F(LineElementTest, AnInvalidSectionKindStopsTheRun) {
  const double values[3] = {1.0, 1.0, 0.0};
  for (const int32_t kind : {0, 5}) {
    EXPECT_THROW(computeSectionProperties(values, 3, kind, 0, 0.3), ProcessError);
    EXPECT_NE(logFileText().find("Error ! Invalid beam/rod corss section type " + std::to_string(kind) + "\n"),
              std::string::npos)
        << logFileText();
  }
}

// The section points of the elastic sections integrate the linear beam exactly: for any
// increment, the internal forces are the analytic (Euler-Bernoulli, or Timoshenko with the
// section's shear area where the shear switch is on) stiffness times it, and the stiffness
// returned is that stiffness. The axial column checks that the point weights sum to the element's
// volume A L; the bending columns that they give I, the twist that they give J, the shear columns
// that the internal shear strains carry the shear area's energy.
TEST_F(LineElementTest, SectionPointsIntegrateTheLinearBeamExactly) {
  const double E = 1000.0, nu = 0.25, L = 2.5;
  const double A1 = 0.3;
  struct Case {
    const char* what;
    int32_t kind;
    std::vector<double> values;
  } cases[] = {
      {"rectangle", 2, {0.5, 0.3, 0.0}},
      {"rectangle, shear", 2, {0.5, 0.3, 1.0}},
      {"circle", 3, {0.4, 0.0, 0.0}},
      {"circle, shear", 3, {0.4, 0.0, 1.0}},
      {"tube", 4, {0.4, 0.25, 0.0}},
      {"tube, shear", 4, {0.4, 0.25, 1.0}},
      // The general section is integrated over the circle of equal area, stretched to its own
      // second moments and torsion constant.
      {"general", 1, {A1, A1 * A1 / (2.0 * kPi), A1 * A1 / (4.0 * kPi), A1 * A1 / (4.0 * kPi), 0.0}},
      {"general, own moments and shear factor", 1, {A1, 0.004, 0.003, 0.011, 1.2}},
  };
  const double increment[12] = {0.01, -0.02, 0.03, 0.015, -0.025, 0.005, -0.01, 0.04, -0.02, -0.03, 0.01, 0.02};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t ring = sectionPointsPerRing(c.kind, 2);
    BeamIntegrationInput in;
    in.referenceLength = L;
    in.currentLength = L;
    in.increment = increment;
    in.material.young = E;
    in.material.poisson = nu;
    in.material.shear = E / (2.0 * (1.0 + nu));
    in.material.lambda2G = E / ((1.0 + nu) * (1.0 - 2.0 * nu));
    in.section = c.values.data();
    in.sectionCount = static_cast<int32_t>(c.values.size());
    in.kind = c.kind;
    in.valuesPerPoint = 3;
    in.formulationMode = 1;
    in.stateMode = 2;
    std::vector<double> points(static_cast<std::size_t>(3 * sectionRows(c.kind) * ring * 3), 0.0);
    double condensation[kBeamCondensationValues] = {};
    double chord = 0.0;
    double forces[kBeamIntegrationDofs];
    Matrix14 K;
    integrateBeamSection(in, points.data(), condensation, &chord, forces, K);
    const SectionProperties p = computeSectionProperties(c.values.data(), in.sectionCount, c.kind, 2, nu);
    Matrix14 analytic;
    timoshenkoStiffness(p, E, in.material.shear, L, analytic);
    double scale = 0.0;
    for (int32_t r = 0; r < 12; ++r) {
      double expected = 0.0;
      for (int32_t k = 0; k < 12; ++k) expected += analytic[r][k] * increment[k];
      scale = std::max(scale, std::fabs(expected));
    }
    for (int32_t r = 0; r < 12; ++r) {
      double expected = 0.0;
      for (int32_t k = 0; k < 12; ++k) {
        expected += analytic[r][k] * increment[k];
        EXPECT_TRUE(near(K[r][k], analytic[r][k], 1e-12 * E)) << r << "," << k;
      }
      EXPECT_TRUE(near(forces[r], expected, 1e-10 * scale)) << "row " << r;
    }
  }
}

// A plastic section whose points all stay inside their yield surface has the elastic section's
// stiffness and forces, point for point: the state mode of the yield check changes nothing, with
// the shear switch off and on.
TEST_F(LineElementTest, PlasticSectionInsideYieldIsTheElasticSection) {
  const double E = 1000.0, nu = 0.3, L = 2.5;
  const double increment[12] = {0.001, -0.002, 0.003, 0.0015, -0.0025, 0.0005, -0.001, 0.004, -0.002, -0.003, 0.001, 0.002};
  for (const double shearSwitch : {0.0, 1.0}) {
    SCOPED_TRACE(shearSwitch);
    const std::vector<double> values = {0.5, 0.3, shearSwitch};
    Matrix14 K[2];
    double forces[2][kBeamIntegrationDofs];
    for (int32_t plastic = 0; plastic < 2; ++plastic) {
      BeamIntegrationInput in;
      in.referenceLength = L;
      in.currentLength = L;
      in.increment = increment;
      in.material.young = E;
      in.material.poisson = nu;
      in.material.tangent = plastic ? 100.0 : 0.0;
      in.material.shear = E / (2.0 * (1.0 + nu));
      in.material.lambda2G = E / ((1.0 + nu) * (1.0 - 2.0 * nu));
      in.section = values.data();
      in.sectionCount = 3;
      in.kind = 2;
      in.valuesPerPoint = plastic ? 4 : 3;
      in.formulationMode = 1;
      in.stateMode = plastic ? 3 : 2;
      std::vector<double> points(static_cast<std::size_t>(1200 * in.valuesPerPoint), 0.0);
      if (plastic) {
        for (std::size_t p = 0; p < 1200; ++p) points[4 * p] = -1e9;
      }
      double condensation[kBeamCondensationValues] = {};
      double chord = 0.0;
      integrateBeamSection(in, points.data(), condensation, &chord, forces[plastic], K[plastic]);
    }
    for (int32_t r = 0; r < 12; ++r) {
      EXPECT_TRUE(near(forces[1][r], forces[0][r], 1e-9)) << "row " << r;
      for (int32_t k = 0; k < 12; ++k) EXPECT_TRUE(near(K[1][r][k], K[0][r][k], 1e-9 * E)) << r << "," << k;
    }
  }
}

// ---- Fibres ---------------------------------------------------------------------------------

FibreMaterial fibreMaterial(double E, double nu, double Et) {
  FibreMaterial m;
  m.young = E;
  m.poisson = nu;
  m.tangent = Et;
  m.lambda2G = E / ((1.0 + nu) * (1.0 - 2.0 * nu));
  m.shear = E / (2.0 * (1.0 + nu));
  return m;
}

TEST_F(LineElementTest, PlasticTangentHasTheHardeningSlope) {
  const FibreMaterial m = fibreMaterial(1000.0, 0.3, 100.0);
  const double H = m.young * m.tangent / (m.young - m.tangent);
  double D[3][3];
  // Uniaxial yield: the slope after yield is E_t; the shear stays elastic.
  fibreTangentModulus(m, FibreState{100.0, {100.0, 0.0, 0.0}}, true, D);
  EXPECT_TRUE(near(D[0][0], m.tangent, 1e-9));
  EXPECT_TRUE(near(D[1][1], m.shear, 1e-9));
  EXPECT_TRUE(near(D[0][1], 0.0, 1e-9));
  // Pure shear at yield: 1 / (1/G + 3/H).
  const double tau = 50.0 / std::sqrt(3.0);
  fibreTangentModulus(m, FibreState{50.0, {0.0, tau, 0.0}}, true, D);
  EXPECT_TRUE(near(D[1][1], 1.0 / (1.0 / m.shear + 3.0 / H), 1e-9));
  EXPECT_TRUE(near(D[0][0], m.young, 1e-9));
  // Without softening of the slope (E_t = E) nothing changes: diag(E, G, G).
  const FibreMaterial linear = fibreMaterial(1000.0, 0.3, 1000.0);
  fibreTangentModulus(linear, FibreState{100.0, {60.0, 30.0, -20.0}}, true, D);
  const double expected[3][3] = {{linear.young, 0, 0}, {0, linear.shear, 0}, {0, 0, linear.shear}};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) EXPECT_TRUE(near(D[i][j], expected[i][j], 1e-9)) << i << "," << j;
  }
}

TEST_F(LineElementTest, FibreYieldsAlongItsTangentAndFlipsItsYieldValueOnUnloading) {
  const FibreMaterial m = fibreMaterial(1000.0, 0.3, 100.0);
  // Elastic point of yield stress 100 strained by 0.3: a third of the increment reaches the
  // surface, the rest hardens with E_t.
  FibreState s{-100.0, {0.0, 0.0, 0.0}};
  const double load[3] = {0.3, 0.0, 0.0};
  updateFibreStress(m, 3, load, s);
  EXPECT_TRUE(near(s.stress[0], 100.0 + 0.2 * m.tangent, 1e-9));
  EXPECT_TRUE(near(s.yield, s.stress[0], 1e-9));
  // Unloading: elastic, the yield value keeps its magnitude and turns negative.
  const double unload[3] = {-0.01, 0.0, 0.0};
  const double yielded = s.yield;
  updateFibreStress(m, 3, unload, s);
  EXPECT_TRUE(near(s.stress[0], yielded - 10.0, 1e-9));
  EXPECT_TRUE(near(s.yield, -yielded, 1e-12));
  // An elastic fibre (state mode 2) takes the trial stress whatever its size.
  FibreState e{0.0, {1.0, 2.0, 3.0}};
  const double big[3] = {1.0, 0.1, -0.1};
  updateFibreStress(m, 2, big, e);
  EXPECT_TRUE(near(e.stress[0], 1.0 + m.young, 1e-9));
  EXPECT_TRUE(near(e.stress[1], 2.0 + 0.1 * m.shear, 1e-9));
  EXPECT_TRUE(near(e.stress[2], 3.0 - 0.1 * m.shear, 1e-9));
}

// ---- Frame ----------------------------------------------------------------------------------

TEST_F(LineElementTest, FrameTakesTheFirstUsableOrientation) {
  const double a[3] = {1.0, 1.0, 1.0}, b[3] = {3.0, 1.0, 1.0};
  // The first triple lies along the element and is passed over.
  const double orientation[6] = {5.0, 0.0, 0.0, 0.0, 0.0, 2.0};
  LineFrame frame;
  checkBeamGeometry(7, a, b, orientation, 6, frame);
  const double expected[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) EXPECT_TRUE(near(frame[i][j], expected[i][j])) << i << "," << j;
  }
}

TEST_F(LineElementTest, UnusableGeometryStopsTheRunWithTheElementNumber) {
  const double a[3] = {0.0, 0.0, 0.0}, b[3] = {0.0, 2.0, 0.0};
  struct Case {
    const char* what;
    const double* to;
    std::vector<double> orientation;
    const char* message;
  } cases[] = {
      {"zero length", a, {1, 0, 0}, "Error: Beam/Rod element 7 length is too small or zero!\n"},
      // A zero triple stops even with a usable one behind it.
      {"zero triple", b, {0, 0, 0, 1, 0, 0}, "Error: Beam element 7 cross section direction vectors is too small or zero!\n"},
      {"all along", b, {0, 1, 0, 0, -3, 0},
       "Error: Beam/Rod element 7 cross section direction vectors are along the beam/rod direction!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineFrame frame;
    EXPECT_THROW(checkBeamGeometry(7, a, c.to, c.orientation.data(), static_cast<int32_t>(c.orientation.size()), frame),
                 ProcessError);
    EXPECT_NE(logFileText().find(c.message), std::string::npos) << logFileText();
  }
}

// ---- Section loads and conduction -----------------------------------------------------------

LineElementRows beamRows() {
  LineElementRows rows;
  rows.dimension = 3;
  rows.variablesPerNode = 6;
  rows.valuesPerNode = 6;
  rows.velocityVariable = 0;
  rows.rotationVariable = 3;
  return rows;
}

std::unique_ptr<cprop_line_section> loadedSection(int32_t type, std::vector<double> values, bool timed) {
  auto section = std::make_unique<cprop_line_section>();
  section->prop_section_dir = {0.0, 1.0, 0.0};
  auto loads = std::make_unique<cprop_section_loads>();
  loads->type = type;
  loads->value = std::move(values);
  if (timed) {
    auto time = std::make_unique<ctime_function>();
    time->type = 1;
    time->time_values = {0.0, 1.0, 1.0, 1.0};
    loads->time.reset(std::move(time));
  }
  section->prop_section_loads.reset(std::move(loads));
  return section;
}

TEST_F(LineElementTest, UniformLoadGivesHalfTheLoadAndTheFixedEndMoments) {
  const double q = 6.0, L = 3.0;
  const double node1[3] = {0, 0, 0}, node2[3] = {L, 0, 0};
  LineFrame frame = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Two groups: q along e2, then q/2 along e3.
  const auto section = loadedSection(1, {0.0, 0.0, q, 0.0, 0.0, 0.0, 0.0, q / 2.0}, true);
  double residual[12] = {};
  addSectionLoads(1, false, 0, *section, L, node1, node2, frame, beamRows(), nullptr, residual);
  const double m = L * L / 12.0;
  const double expected[12] = {0, q * L / 2, q * L / 4, 0, -q / 2 * m, q * m,
                               0, q * L / 2, q * L / 4, 0, q / 2 * m,  -q * m};
  for (int32_t k = 0; k < 12; ++k) EXPECT_TRUE(near(residual[k], expected[k])) << k;
  // Without a time function the loads are not applied; a rod (frame built) takes no moments.
  double none[12] = {};
  addSectionLoads(1, false, 0, *loadedSection(1, {0.0, 0.0, q, 0.0}, false), L, node1, node2, frame, beamRows(),
                  nullptr, none);
  for (double v : none) EXPECT_EQ(v, 0.0);
  double rod[12] = {};
  LineFrame built = {};
  addSectionLoads(1, true, 0, *loadedSection(1, {0.0, 0.0, q, 0.0}, true), L, node1, node2, built, beamRows(), nullptr,
                  rod);
  EXPECT_TRUE(near(rod[1], q * L / 2));
  EXPECT_EQ(rod[5], 0.0);
  EXPECT_TRUE(near(built[1][1], 1.0));
}

TEST_F(LineElementTest, TypeZeroEntriesGiveTheMemberData) {
  const double node1[3] = {0, 0, 0}, node2[3] = {1, 0, 0};
  LineFrame frame = {};
  // The last group wins.
  const auto section = loadedSection(0, {2.0, 0.5, 0.25, 1.0, 3.0, 0.125}, false);
  LineMemberData member;
  double residual[12] = {};
  addSectionLoads(1, true, 0, *section, 1.0, node1, node2, frame, beamRows(), &member, residual);
  EXPECT_EQ(member.mode, 1);
  EXPECT_EQ(member.value1, 3.0);
  EXPECT_EQ(member.value2, 0.125);
  for (double v : residual) EXPECT_EQ(v, 0.0);
}

TEST_F(LineElementTest, ConductionTermsOfALineElement) {
  LineElementRows rows;
  rows.dimension = 3;
  rows.variablesPerNode = 2;
  rows.valuesPerNode = 2;
  LineConduction c;
  c.conductance = 4.0;
  c.volume = 2.0;
  c.density = 3.0;
  c.capacity = 5.0;
  c.source = 7.0;
  c.fieldVariable = 1;
  const double current[4] = {0.0, 10.0, 0.0, 4.0};
  const double committed[4] = {0.0, 8.0, 0.0, 5.0};
  double matrix[16] = {}, residual[4] = {}, diagonal[4] = {};
  addLineConductionTerms(c, rows, 0.5, current, committed, matrix, nullptr, residual, diagonal);
  // K = G [1 -1; -1 1] on the field rows; residual -K u plus Q V / 2 per node.
  EXPECT_EQ(matrix[1 * 4 + 1], 4.0);
  EXPECT_EQ(matrix[1 * 4 + 3], -4.0);
  EXPECT_EQ(matrix[3 * 4 + 1], -4.0);
  EXPECT_EQ(matrix[3 * 4 + 3], 4.0);
  EXPECT_EQ(residual[1], -4.0 * 6.0 + 7.0);
  EXPECT_EQ(residual[3], 4.0 * 6.0 + 7.0);
  EXPECT_EQ(diagonal[1], 4.0);
  EXPECT_EQ(residual[0], 0.0);
  // Dynamic: half the element's heat capacity rho V c / 2 per node, over dt.
  analysisLayout().dynamicSwitch = -kKwOn;
  analysisLayout().massMatrixFlag = 1;
  double m2[16] = {}, mass[16] = {}, r2[4] = {}, d2[4] = {};
  addLineConductionTerms(c, rows, 0.5, current, committed, m2, mass, r2, d2);
  const double C = 3.0 * 2.0 / 2.0 * 5.0;
  EXPECT_EQ(m2[1 * 4 + 1], 4.0 + C / 0.5);
  EXPECT_EQ(mass[3 * 4 + 3], C / 0.5);
  EXPECT_EQ(r2[1], -24.0 + 7.0 - C * 2.0 / 0.5);
  EXPECT_EQ(r2[3], 24.0 + 7.0 - C * -1.0 / 0.5);
  EXPECT_EQ(d2[3], 4.0 + C / 0.5);
}

// ---- Beam elements --------------------------------------------------------------------------

// One beam in 3-D: node values displacement (0..2), rotation (3..5), velocity (6..8) and
// rotational velocity (9..11), the last two solved; a material with its line section.
class BeamElementTest : public LineElementTest {
 protected:
  void SetUp() override {
    LineElementTest::SetUp();
    layout_.dimension = 3;
    layout_.variablesPerNode = 12;
    layout_.valuesPerNode = 12;
    std::fill(std::begin(layout_.groupStartByCode), std::end(layout_.groupStartByCode), -1);
    const auto start = [&](KeywordCode code, int32_t at) { layout_.groupStartByCode[code - kFirstFeatureSwitch] = at; };
    start(kGroupDisplacement, 0);
    start(kGroupRotation, 3);
    start(kGroupVelocity, 6);
    start(kGroupRotationalVelocity, 9);
    const int32_t length = kLongestBeamRecord, version0 = 0, version1 = 1;
    fdbCreateDatabase(&kElementStateDatabase, &version0, &length);
    fdbCreateDatabase(&kElementStateDatabase, &version1, &length);
    material_.prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
    material_.prop_young_modulus->value = 1000.0;
    material_.prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
    material_.prop_poisson_ratio->value = 0.25;
    section(2, {0.4, 0.2, 0.0});
  }
  void section(int32_t kind, std::vector<double> values) {
    auto line = std::make_unique<cprop_line_section>();
    line->prop_section_dir = {0.0, 1.0, 0.0};
    auto s = std::make_unique<cprop_section>();
    s->type = kind - 1;
    s->property = std::move(values);
    line->prop_section.reset(std::move(s));
    material_.prop_line_section.reset(std::move(line));
  }
  // Computes element 1 between the points with the values (two nodes of 12) as both the
  // committed and the current ones.
  double compute(KeywordCode formulation, const std::vector<double>& values, const std::vector<double>& coordinates = {0, 0, 0, 2, 0, 0}) {
    values_ = values;
    committed_ = committedValues_.empty() ? values : committedValues_;
    coordinates_ = coordinates;
    std::fill(std::begin(stiffness_), std::end(stiffness_), 0.0);
    std::fill(std::begin(geometric_), std::end(geometric_), 0.0);
    std::fill(std::begin(residual_), std::end(residual_), 0.0);
    std::fill(std::begin(diagonal_), std::end(diagonal_), 0.0);
    LineElementCall call;
    call.element = 1;
    call.materialData = &material_;
    call.layout = &layout_;
    call.reference = coordinates_.data();
    call.committed = committed_.data();
    call.current = values_.data();
    call.formulation = formulation;
    call.continuum = true;
    call.stepIncrement = 1.0;
    call.stiffness = stiffness_;
    call.geometric = geometric_;
    call.residual = residual_;
    call.diagonal = diagonal_;
    return beamElement(call);
  }
  std::vector<double> record(int32_t version) const {
    int32_t length = 0;
    const double* r = fdbReadRecordWithLength(kElementStateDatabase, 1, &length, version);
    return r ? std::vector<double>(r, r + length) : std::vector<double>{};
  }

  ElementPassLayout layout_;
  cmaterial material_;
  std::vector<double> values_, committed_, committedValues_, coordinates_;
  double stiffness_[24 * 24] = {}, geometric_[24 * 24] = {}, residual_[24] = {}, diagonal_[24] = {};
};

TEST_F(BeamElementTest, RecordHoldsItsLayoutAndTheSectionPointStates) {
  const std::vector<double> rest(24, 0.0);
  struct Case {
    const char* what;
    int32_t kind;
    std::vector<double> values;
    bool plastic;
    KeywordCode formulation;
    int32_t nvals, ring;
  } cases[] = {
      {"general, closed form", 1, {0.1, 0.01, 0.001, 0.002, 0.0}, false, -kKwLinear, 4, 3},
      {"rectangle, elastic", 2, {0.4, 0.2, 0.0}, false, -kKwLinear, 3, 20},
      {"rectangle, plastic", 2, {0.4, 0.2, 0.0}, true, -kKwLinear, 4, 20},
      {"general, corotational", 1, {0.1, 0.01, 0.001, 0.002, 0.0}, false, -kKwTotalLagrangian, 3, 9},
      {"tube, plastic", 4, {0.4, 0.3, 1.0}, true, -kKwTotalLagrangian, 4, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fdbDeleteRecord(kElementStateDatabase, 1, 0);
    fdbDeleteRecord(kElementStateDatabase, 1, 1);
    section(c.kind, c.values);
    material_.prop_vonmises_yield.reset();
    if (c.plastic) {
      material_.prop_vonmises_yield.reset(std::make_unique<cprop_vonmises_yield>());
      material_.prop_vonmises_yield->value = 25.0;
    }
    compute(c.formulation, rest);
    const int32_t points = 3 * sectionRows(c.kind) * c.ring;
    const std::vector<double> stored = record(0);
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(c.nvals * points + 44));
    const std::vector<double> trailer(stored.end() - 5, stored.end());
    EXPECT_EQ(trailer, (std::vector<double>{3, 3, 3, static_cast<double>(c.ring), static_cast<double>(points)}));
    for (int32_t p = 0; p < points; ++p) {
      EXPECT_EQ(stored[static_cast<std::size_t>(12 + p * c.nvals)], c.plastic ? -25.0 : 0.0) << p;
    }
    EXPECT_EQ(record(1).size(), stored.size());
  }
  material_.prop_vonmises_yield.reset();
}

TEST_F(BeamElementTest, ARecordOfAnotherLengthStopsTheRun) {
  std::vector<double> wrong(10, 0.0);
  int32_t count = 10;
  fdbAccessRecord(kElementStateDatabase, 1, nullptr, wrong.data(), &count, 0, kAccessWrite);
  EXPECT_THROW(compute(-kKwLinear, std::vector<double>(24, 0.0)), ProcessError);
  EXPECT_NE(logFileText().find("The element history variable dbase is incompatible, element= 1\n"), std::string::npos)
      << logFileText();
}

// The geometric stiffness of the axial force: tension stiffens the element across its axis,
// compression softens it (6 N / 5 L on the transverse diagonal, N tension positive).
TEST_F(BeamElementTest, TensionStiffensTheGeometricMatrix) {
  analysisLayout().geometricMatrixMode = 1;
  const double E = 1000.0, A = 0.4 * 0.2, L = 2.0, stretch = 1e-3;
  for (const double sign : {1.0, -1.0}) {
    fdbDeleteRecord(kElementStateDatabase, 1, 0);
    fdbDeleteRecord(kElementStateDatabase, 1, 1);
    std::vector<double> values(24, 0.0);
    values[12 + 6] = sign * stretch;  // node 2's velocity along the axis, dt = 1
    compute(-kKwLinear, values);
    const double N = sign * E * A * stretch / L;
    EXPECT_TRUE(near(record(1)[0], -N, 1e-12)) << "node 1's axial end force";
    for (const int32_t row : {7, 8, 19, 20}) {  // v and w rows of both nodes
      EXPECT_TRUE(near(geometric_[row * 24 + row], 6.0 * N / (5.0 * L), 1e-12)) << row;
    }
    EXPECT_TRUE(near(geometric_[7 * 24 + 19], -6.0 * N / (5.0 * L), 1e-12));
    EXPECT_EQ(geometric_[6 * 24 + 6], 0.0);
  }
}

// The lumped masses of each direction add up to the element's mass rho A L, also for an
// element across the axes; a dynamic stage shows them as m (v - v_old) / dt in the residual.
TEST_F(BeamElementTest, LumpedMassesOfEachDirectionSumToTheElementMass) {
  analysisLayout().dynamicSwitch = -kKwOn;
  material_.prop_young_modulus->value = 0.0;
  material_.prop_mass_density.reset(std::make_unique<cprop_mass_density>());
  material_.prop_mass_density->value = 3.0;
  const std::vector<double> coordinates = {0, 0, 0, 1.2, -0.8, 0.6};
  const double L = std::sqrt(1.44 + 0.64 + 0.36), A = 0.4 * 0.2;
  std::vector<double> values(24, 0.0);
  for (int32_t n = 0; n < 2; ++n) {
    for (int32_t i = 0; i < 3; ++i) values[static_cast<std::size_t>(12 * n + 6 + i)] = 1.0;
  }
  committedValues_.assign(24, 0.0);
  compute(-kKwLinear, values, coordinates);
  committedValues_.clear();
  for (int32_t i = 0; i < 3; ++i) {
    const double sum = -(residual_[6 + i] + residual_[18 + i]);
    EXPECT_TRUE(near(sum, 3.0 * A * L, 1e-12)) << "direction " << i;
  }
  analysisLayout().dynamicSwitch = -kKwOff;
}

// ---- Rod elements ---------------------------------------------------------------------------

// One rod in the beam's layout (its rows the velocity rows 6..8 and 18..20), along a turned
// direction, under large deflection.
class RodElementTest : public BeamElementTest {
 protected:
  void computeRod(const std::vector<double>& values, const std::vector<double>& coordinates) {
    values_ = values;
    committed_ = std::vector<double>(24, 0.0);
    coordinates_ = coordinates;
    std::fill(std::begin(stiffness_), std::end(stiffness_), 0.0);
    std::fill(std::begin(residual_), std::end(residual_), 0.0);
    std::fill(std::begin(diagonal_), std::end(diagonal_), 0.0);
    LineElementCall call;
    call.element = 1;
    call.materialData = &material_;
    call.layout = &layout_;
    call.reference = coordinates_.data();
    call.committed = committed_.data();
    call.current = values_.data();
    call.formulation = -kKwTotalLagrangian;
    call.continuum = true;
    call.stepIncrement = 1.0;
    call.stiffness = stiffness_;
    call.residual = residual_;
    call.diagonal = diagonal_;
    rodElement(call);
  }
};

// The rod's tangent is the derivative of its nodal forces (a central difference of the residual
// in every translational unknown): under tension the whole of it, E A / L e e^T + N / L (I -
// e e^T); under compression the part along the rod, its negative term across left out. The force
// is E A ln(L / L0).
TEST_F(RodElementTest, TangentIsTheDerivativeOfItsNodalForces) {
  const std::vector<double> coordinates = {0.5, -0.2, 0.1, 0.5 + 1.2, -0.2 - 0.8, 0.1 + 0.6};
  const double L0 = std::sqrt(1.44 + 0.64 + 0.36), EA = 1000.0 * 0.4 * 0.2;
  const int32_t rows[6] = {6, 7, 8, 18, 19, 20};
  for (const double stretch : {0.08, -0.06}) {
    SCOPED_TRACE(stretch > 0 ? "tension" : "compression");
    fdbDeleteRecord(kElementStateDatabase, 1, 0);
    fdbDeleteRecord(kElementStateDatabase, 1, 1);
    // Node 2 moved along the rod by stretch L0 and across it a little.
    std::vector<double> values(24, 0.0);
    const double across[3] = {0.02, 0.05, 0.03};
    for (int32_t i = 0; i < 3; ++i) {
      values[static_cast<std::size_t>(18 + i)] = stretch * (coordinates[3 + i] - coordinates[i]) + across[i];
    }
    computeRod(values, coordinates);
    double x[3], L = 0.0;
    for (int32_t i = 0; i < 3; ++i) {
      x[i] = coordinates[3 + i] + values[static_cast<std::size_t>(18 + i)] - coordinates[i];
      L += x[i] * x[i];
    }
    L = std::sqrt(L);
    const double N = EA * std::log(L / L0);
    EXPECT_TRUE(near(residual_[6] * L / x[0], N, 1e-12 * EA)) << "node 1 pulled towards node 2 by N";
    std::vector<double> tangent(stiffness_, stiffness_ + 24 * 24);
    std::vector<double> difference(36, 0.0);
    const double h = 1e-6;
    for (int32_t c = 0; c < 6; ++c) {
      double plus[24], minus[24];
      for (const double side : {1.0, -1.0}) {
        std::vector<double> moved = values;
        moved[static_cast<std::size_t>(rows[c])] += side * h;
        computeRod(moved, coordinates);
        std::copy(std::begin(residual_), std::end(residual_), side > 0 ? plus : minus);
      }
      for (int32_t r = 0; r < 6; ++r) difference[static_cast<std::size_t>(r * 6 + c)] = -(plus[rows[r]] - minus[rows[r]]) / (2 * h);
    }
    const double e[3] = {x[0] / L, x[1] / L, x[2] / L};
    for (int32_t r = 0; r < 6; ++r) {
      for (int32_t c = 0; c < 6; ++c) {
        const double K = tangent[static_cast<std::size_t>(rows[r] * 24 + rows[c])];
        const double D = difference[static_cast<std::size_t>(r * 6 + c)];
        const double sameNode = (r < 3) == (c < 3) ? 1.0 : -1.0;
        const double eiej = e[r % 3] * e[c % 3];
        if (stretch > 0) {
          EXPECT_TRUE(near(K, D, 1e-6 * EA / L, 1e-6)) << r << ", " << c;
        } else {
          // Less the initial-stress term N / L (I - e e^T), negative in compression.
          const double initial = sameNode * N / L * ((r % 3 == c % 3 ? 1.0 : 0.0) - eiej);
          EXPECT_TRUE(near(K, D - initial, 1e-6 * EA / L, 1e-6)) << r << ", " << c;
        }
        EXPECT_TRUE(near(K - (stretch > 0 ? sameNode * N / L * ((r % 3 == c % 3 ? 1.0 : 0.0) - eiej) : 0.0),
                         sameNode * EA / L * eiej, 1e-9 * EA / L, 1e-9))
            << "E A / L along the rod, " << r << ", " << c;
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
