#include "elements/loads/face_loads.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "analysis_data/element_sides.h"
#include "elements/loads/boundary_operators.h"
#include "bc_fixture.h"
#include "core/fatal.h"

namespace vorbix::test {
namespace {

// One element's arrays as the element pass hands them over.
struct ElementArrays {
  int32_t type = 0;
  Ints nodes;
  Reals coordinates;
  Reals values;
  Reals diagonal;
  Reals matrix;
  Reals loads;
  Reals second;
};

class FaceLoads : public BcRun {
 protected:
  // An element of the type over the reference nodes scaled by `scale`, nodes from 1.
  ElementArrays makeElement(int32_t type, std::array<double, 3> scale) {
    ElementArrays e;
    e.type = type;
    const int32_t d = runState().dimension;
    int32_t n = 1;
    for (const auto& p : referenceNodes(type)) {
      node(n, scale[0] * p[0], scale[1] * p[1], scale[2] * p[2]);
      e.nodes.push_back(n++);
      for (int32_t k = 0; k < d; ++k) e.coordinates.push_back(scale[static_cast<std::size_t>(k)] * p[static_cast<std::size_t>(k)]);
    }
    element(1, type, e.nodes);
    const AnalysisLayout& a = analysisLayout();
    const std::size_t count = e.nodes.size();
    e.values.assign(count * static_cast<std::size_t>(a.valuesPerNode), 0.0);
    e.diagonal.assign(count * static_cast<std::size_t>(a.variablesPerNode), 0.0);
    e.loads = e.diagonal;
    e.second = e.diagonal;
    e.matrix.assign(e.diagonal.size() * e.diagonal.size(), 0.0);
    return e;
  }
  void integrate(ElementArrays& e, Ints sets, double thickness = 1.0) {
    const int32_t n = static_cast<int32_t>(e.nodes.size());
    integrateBoundaryLoads(1, e.type, n, n, e.nodes.data(), 0, sets.data(), static_cast<int32_t>(sets.size()),
                           e.coordinates.data(), e.values.data(), e.diagonal.data(), e.matrix.data(), e.loads.data(),
                           e.second.data(), thickness, 0);
  }
  static double load(const ElementArrays& e, int32_t a, int32_t position) {
    return e.loads[static_cast<std::size_t>(a * analysisLayout().variablesPerNode + position)];
  }
};

// One-dimensional shares of a Lagrange edge of p + 1 equally spaced nodes under a uniform load.
Reals lineShares(int32_t p) {
  switch (p) {
    case 1: return {0.5, 0.5};
    case 2: return {1.0 / 6, 4.0 / 6, 1.0 / 6};
    default: return {1.0 / 8, 3.0 / 8, 3.0 / 8, 1.0 / 8};
  }
}

TEST_F(FaceLoads, UniformPressureSumsToPressureTimesAreaAndSplitsByShapeFunctions) {
  struct Case {
    int32_t type;
    ElementFamily family;
    int32_t face;
    std::array<double, 3> scale;
    double area;
    std::array<double, 3> normal;
  };
  const Case cases[] = {
      {kDbTetra4, kFamilyTetra4, 0, {2, 3, 1}, 3.0, {0, 0, -1}},
      {kDbTetra10, kFamilyTetra10, 0, {2, 3, 1}, 3.0, {0, 0, -1}},
      {kDbHexa8, kFamilyHexa8, 5, {2, 3, 1}, 6.0, {0, 0, 1}},
      {kDbHexa27, kFamilyHexa27, 1, {1, 2, 3}, 6.0, {1, 0, 0}},
      {kDbHexa64, kFamilyHexa27, 3, {2, 1, 3}, 6.0, {0, 1, 0}},
  };
  const double P = 7.0;
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    layoutOf(3, c.family, {kKwContinuumField});
    ElementArrays e = makeElement(c.type, c.scale);
    addSet(kKwBcPressure, {1, 1, c.face}, {kKwPressure}, {P});
    integrate(e, {0});
    const std::string what = nameOfCode(c.type);
    const int32_t v = start(kStartVelocity);
    const ElementSideTable faces = getElementSides(c.type, 0);
    const std::span<const int32_t> face = faces.side(c.face);
    // The expected share of each face node.
    Reals share(face.size(), 0.0);
    if (c.type == kDbTetra4) {
      share.assign(3, 1.0 / 3);
    } else if (c.type == kDbTetra10) {
      share = {0, 1.0 / 3, 0, 1.0 / 3, 1.0 / 3, 0};  // corners at 0, 2, 5 carry nothing
    } else {
      const int32_t p = c.type == kDbHexa8 ? 1 : c.type == kDbHexa27 ? 2 : 3;
      const Reals s = lineShares(p);
      for (int32_t j = 0; j <= p; ++j) {
        for (int32_t i = 0; i <= p; ++i) share[static_cast<std::size_t>(i + (p + 1) * j)] = s[static_cast<std::size_t>(i)] * s[static_cast<std::size_t>(j)];
      }
    }
    double total[3] = {0, 0, 0};
    for (std::size_t a = 0; a < e.nodes.size(); ++a) {
      for (int32_t k = 0; k < 3; ++k) total[k] += load(e, static_cast<int32_t>(a), v + k);
    }
    for (int32_t k = 0; k < 3; ++k) EXPECT_NEAR(total[k], -P * c.area * c.normal[static_cast<std::size_t>(k)], 1e-9) << what;
    for (std::size_t j = 0; j < face.size(); ++j) {
      for (int32_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(load(e, face[j], v + k), -P * c.area * share[j] * c.normal[static_cast<std::size_t>(k)], 1e-9)
            << what << " face node " << j;
      }
    }
  }
}

TEST_F(FaceLoads, ConvectionFluxAndRadiationOnAThermalFace) {
  layoutOf(3, kFamilyHexa8, {kKwThermalField});
  const int32_t T = start(kStartTemperature);
  ASSERT_GE(T, 0);
  ElementArrays e = makeElement(kDbHexa8, {2, 3, 1});
  const int32_t V = analysisLayout().valuesPerNode;
  for (std::size_t a = 0; a < e.nodes.size(); ++a) e.values[a * static_cast<std::size_t>(V) + static_cast<std::size_t>(T)] = 300.0;
  const double h = 5.0, fluid = 320.0, q = 40.0;
  addSet(kKwBcConvection, {1, 1, 5}, {kKwTemp}, {h, fluid, 0, 0, 0, 0}).time->time_values = {0, 2, 1, 2};
  addSet(kKwBcFlux, {1, 1, 4}, {kKwTemp}, {q});
  addSet(kKwBcConvection, {1, 1, 0}, {kKwTemp}, {0.0, fluid});                        // h = 0: nothing
  addSet(kKwBcRadiation, {1, 1, 2}, {kKwTemp}, {0, 0, 2.0, 0.5, 300.0, 10.0});        // at T_env
  integrate(e, {0, 1, 2, 3});
  const int32_t U = analysisLayout().variablesPerNode;
  const double quarter = 6.0 / 4;  // face area 6 over four nodes; f = 2 for the convection set
  const auto diag = [&](int32_t a) { return e.diagonal[static_cast<std::size_t>(a * U + T)]; };
  const auto matrixDiag = [&](int32_t a) {
    const std::size_t i = static_cast<std::size_t>(a * U + T);
    return e.matrix[i * e.diagonal.size() + i];
  };
  // Expected per node: the sum over the loaded faces that hold it.
  const ElementSideTable faces = getElementSides(kDbHexa8, 0);
  const auto on = [&](int32_t face, int32_t a) {
    const std::span<const int32_t> side = faces.side(face);
    return std::find(side.begin(), side.end(), a) != side.end();
  };
  // The film and the radiation are the consistent terms: on a rectangular face of area A a corner
  // takes int N_a N_a = A/9 on the diagonal and its row sums to its share int N_a = A/4. Face 2
  // (y = 0) has area 2: the radiation at the environment temperature adds only its matrix
  // 4 e theta^3 N_a N_b.
  const auto rowSum = [&](int32_t a) {
    const std::size_t i = static_cast<std::size_t>(a * U + T);
    double sum = 0.0;
    for (std::size_t j = 0; j < e.diagonal.size(); ++j) sum += e.matrix[i * e.diagonal.size() + j];
    return sum;
  };
  const double radiation = 4 * 2.0 * 0.5 * std::pow(290.0, 3);  // per unit area
  for (int32_t a = 0; a < 8; ++a) {
    const double share5 = on(5, a) ? 1.0 : 0.0, share2 = on(2, a) ? 1.0 : 0.0;
    const double diagonal = share5 * h * 2 * 6.0 / 9 + share2 * radiation * 2.0 / 9;
    EXPECT_NEAR(diag(a), diagonal, 1e-6) << a;
    EXPECT_NEAR(matrixDiag(a), diagonal, 1e-6) << a;
    EXPECT_NEAR(rowSum(a), share5 * h * 2 * quarter + share2 * radiation * 2.0 / 4, 1e-6) << a;
    const double expected = (on(5, a) ? (fluid - 300.0) * h * 2 * quarter : 0.0) + (on(4, a) ? q * quarter : 0.0);
    EXPECT_NEAR(load(e, a, T), expected, 1e-6) << a;
  }
}

TEST_F(FaceLoads, EdgePressureInTwoDimensionsIncludingTheAxisymmetricWeight) {
  layoutOf(2, kFamilyQuad4, {kKwContinuumField});
  ElementArrays e = makeElement(kDbQuad4, {2, 1, 1});
  const int32_t v = start(kStartVelocity);
  // Edge 1 (x = 2, nodes 1 and 3 of the element), length 1, outward +x.
  addSet(kKwBcPressure, {2, 1, 2, 4, -1}, {kKwPressure}, {10.0});
  integrate(e, {0}, 0.5);
  EXPECT_NEAR(load(e, 1, v), -10.0 * 0.5 * 0.5, 1e-12) << "equal halves of P x length x thickness";
  EXPECT_NEAR(load(e, 3, v), -10.0 * 0.5 * 0.5, 1e-12);
  EXPECT_NEAR(load(e, 1, v + 1), 0.0, 1e-12);
  EXPECT_EQ(model_.boundary_condition[0]->geometry[4], -1) << "the edge is looked up, not cached";
  // Axisymmetric: the weight is 2 pi times the radius of the point (x = 2).
  model_.system->opt_axisymmetric = 1;
  ElementArrays axi = makeElement(kDbQuad4, {2, 1, 1});
  integrate(axi, {0});
  EXPECT_NEAR(load(axi, 1, v), -10.0 * 0.5 * 2 * M_PI * 2.0, 1e-9);
}

TEST_F(FaceLoads, ASetNamedTwiceIsIntegratedOnceAndAZeroFactorAddsNothing) {
  layoutOf(3, kFamilyHexa8, {kKwContinuumField});
  ElementArrays e = makeElement(kDbHexa8, {1, 1, 1});
  addSet(kKwBcPressure, {1, 1, 5, 1, 1, 4}, {kKwPressure}, {1.0});
  addSet(kKwBcPressure, {1, 1, 0}, {kKwPressure}, {1.0}).time->time_values = {0, 0, 1, 0};
  integrate(e, {0, 0, 1});
  const int32_t v = start(kStartVelocity);
  double total = 0.0;
  for (std::size_t a = 0; a < e.nodes.size(); ++a) total += std::fabs(load(e, static_cast<int32_t>(a), v + 2));
  EXPECT_NEAR(total, 2.0, 1e-12) << "two unit faces, once each";
  EXPECT_NEAR(load(e, 0, v), 0.0, 1e-12) << "the set with factor 0 adds nothing";
}

TEST_F(FaceLoads, LinePressureInThreeDimensionsNeedsAnOrientationPoint) {
  layoutOf(3, kFamilyHexa8, {kKwContinuumField});
  ElementArrays e = makeElement(kDbHexa8, {1, 1, 1});
  // The edge from node 1 to node 2 (element nodes 0 and 1), length 1.
  cboundary_condition& set = addSet(kKwBcPressure, {2, 1, 1, 2, -1}, {kKwPressure}, {3.0});
  EXPECT_THROW(integrate(e, {0}), ProcessError);
  EXPECT_TRUE(logged("\n3D line pressure/surface charge needs additional orientation point setting!"));
  // The normal turns towards the orientation point; the pressure pushes away from it.
  set.type_values = {3.0, 0.5, 0.5, 0.5};
  ElementArrays again = makeElement(kDbHexa8, {1, 1, 1});
  integrate(again, {0});
  const int32_t v = start(kStartVelocity);
  const double h = std::sqrt(0.5);
  for (int32_t a : {0, 1}) {
    EXPECT_NEAR(load(again, a, v), 0.0, 1e-12);
    EXPECT_NEAR(load(again, a, v + 1), -3.0 * 0.5 * h, 1e-12);
    EXPECT_NEAR(load(again, a, v + 2), -3.0 * 0.5 * h, 1e-12);
  }
}

// A curved three-node line item (the middle node of a hexa27's edge moved off the chord and off
// its middle, in the plane of the orientation point): each point takes its own normal and length,
// so F_a = -p int N_a n |t| dxi with n |t| the edge tangent t = dx/dxi turned a quarter towards
// the orientation point; by hand, with c = (x3 - x1) / 2 and d = x1 + x3 - 2 xm, int N_a t dxi
// is c/3 - d/3, 4c/3 and c/3 + d/3. The loads sum to p times the chord, turned.
TEST_F(FaceLoads, CurvedLinePressureInThreeDimensionsFollowsEachPointsNormal) {
  layoutOf(3, kFamilyHexa27, {kKwContinuumField});
  ElementArrays e = makeElement(kDbHexa27, {2, 2, 2});
  e.coordinates[3] = 1.2;  // element node 1, between (0, 0, 0) and (2, 0, 0)
  e.coordinates[4] = -0.4;
  addSet(kKwBcPressure, {2, 1, 1, 3, -1}, {kKwPressure}, {3.0, 1.0, 1.0, 0.0});
  integrate(e, {0});
  const int32_t v = start(kStartVelocity);
  // x1 = (0, 0), xm = (1.2, -0.4), x3 = (2, 0): c = (1, 0), d = (-0.4, 0.8); F_a = p (v_y, -v_x).
  const double expected[3][2] = {{-0.8, -1.4}, {0.0, -4.0}, {0.8, -0.6}};
  for (int32_t a = 0; a < 3; ++a) {
    EXPECT_NEAR(load(e, a, v), expected[a][0], 1e-12) << a;
    EXPECT_NEAR(load(e, a, v + 1), expected[a][1], 1e-12) << a;
    EXPECT_NEAR(load(e, a, v + 2), 0.0, 1e-12) << a;
  }
}

TEST_F(FaceLoads, ForceVariablesOutsideTheLayoutArePassedOver) {
  layoutOf(3, kFamilyHexa8, {kKwContinuumField});
  ElementArrays e = makeElement(kDbHexa8, {1, 1, 1});
  addSet(kKwBcForce, {1, 1, 5}, {kKwTemp, kKwDispz}, {1.0, 8.0});
  integrate(e, {0});
  EXPECT_TRUE(logged("The specified bc_type_variable is not part of the unknown!\n"));
  EXPECT_NEAR(load(e, 4, start(kStartVelocity) + 2), 2.0, 1e-12);
}

// Shell surfaces take their loads over the mid-surface: a pressure pushes along the normal away
// from the reference point (the values after the pressure; the origin, here in the shell's
// plane, leaves the normal as it is), and its nodal shares sum to pressure times area.
TEST_F(FaceLoads, ShellPressureSumsToPressureTimesAreaAndPushesAwayFromTheReferencePoint) {
  struct Case {
    int32_t type;
    ElementFamily family;
    double area;
  };
  const Case cases[] = {{kDbShell3, kFamilyShell3, 3.0}, {kDbShell6, kFamilyShell6, 3.0}, {kDbShell4, kFamilyShell4, 6.0},
                        {kDbShell9, kFamilyShell9, 6.0}, {kDbShell16, kFamilyShell9, 6.0}};
  const double P = 7.0;
  for (const Case& c : cases) {
    for (const double reference : {0.0, 5.0, -5.0}) {
      TearDown();
      SetUp();
      layoutOf(3, c.family, {kKwContinuumField});
      ElementArrays e = makeElement(c.type, {2, 3, 1});
      Reals values = {P};
      if (reference != 0.0) values = {P, 0.3, 0.2, reference};
      addSet(kKwBcPressure, {0, 1}, {kKwPressure}, values);
      integrate(e, {0});
      const int32_t v = start(kStartVelocity);
      double total[3] = {0, 0, 0};
      for (std::size_t a = 0; a < e.nodes.size(); ++a) {
        for (int32_t k = 0; k < 3; ++k) total[k] += load(e, static_cast<int32_t>(a), v + k);
      }
      const std::string what = nameOfCode(c.type) + std::string(" reference z ") + std::to_string(reference);
      EXPECT_NEAR(total[0], 0.0, 1e-9) << what;
      EXPECT_NEAR(total[1], 0.0, 1e-9) << what;
      EXPECT_NEAR(std::fabs(total[2]), P * c.area, 1e-9) << what;
      if (reference != 0.0) {
        EXPECT_LT(total[2] * reference, 0.0) << what;
      }
    }
  }
}

// The side of a shell's pressure is that of the undeformed mesh (the nodes' records), kept when
// the element's current places have moved and turned: across the reference point's plane, and
// with the point in the mesh's plane (the side of the node order, +n). The load follows the
// current normal.
TEST_F(FaceLoads, ShellPressureKeepsTheSideOfTheUndeformedShellAndFollowsItsNormal) {
  const double P = 7.0;
  const double angle = 0.4;
  for (const double level : {0.0, -1.0, 1.0}) {
    TearDown();
    SetUp();
    layoutOf(3, kFamilyShell4, {kKwContinuumField});
    ElementArrays e = makeElement(kDbShell4, {2, 3, 1});
    // The mesh at z = level, the reference point the origin.
    const int32_t n = static_cast<int32_t>(e.nodes.size());
    for (int32_t a = 0; a < n; ++a) {
      const double* x = &e.coordinates[static_cast<std::size_t>(3 * a)];
      node(e.nodes[static_cast<std::size_t>(a)], x[0], x[1], level);
    }
    // Now: turned by `angle` about x and moved across the origin's plane (to z = -level, or -1
    // from the plane itself), where the origin lies on the other side of the current facet.
    const double moved = level == 0.0 ? -1.0 : -level;
    for (int32_t a = 0; a < n; ++a) {
      double* x = &e.coordinates[static_cast<std::size_t>(3 * a)];
      const double y = x[1];
      x[1] = std::cos(angle) * y;
      x[2] = std::sin(angle) * y + moved;
    }
    addSet(kKwBcPressure, {0, 1}, {kKwPressure}, {P});
    integrate(e, {0});
    const int32_t v = start(kStartVelocity);
    double total[3] = {0, 0, 0};
    for (int32_t a = 0; a < n; ++a) {
      for (int32_t k = 0; k < 3; ++k) total[k] += load(e, a, v + k);
    }
    // The undeformed normal is +z; below the origin it faces the point (-n), else +n.
    const double sign = level < 0.0 ? -1.0 : 1.0;
    const std::string what = "mesh at z " + std::to_string(level);
    EXPECT_NEAR(total[0], 0.0, 1e-9) << what;
    EXPECT_NEAR(total[1], -sign * P * 6.0 * std::sin(angle), 1e-9) << what;
    EXPECT_NEAR(total[2], sign * P * 6.0 * std::cos(angle), 1e-9) << what;
  }
}

TEST_F(FaceLoads, ShellConvectionAtAmbientAddsOnlyTheDiagonalAndRadiationItsLinearisedTerms) {
  layoutOf(3, kFamilyShell4, {kKwThermalField});
  const int32_t T = start(kStartTemperature);
  ASSERT_GE(T, 0);
  ElementArrays e = makeElement(kDbShell4, {2, 3, 1});
  const int32_t V = analysisLayout().valuesPerNode;
  for (std::size_t a = 0; a < e.nodes.size(); ++a) e.values[a * static_cast<std::size_t>(V) + static_cast<std::size_t>(T)] = 300.0;
  addSet(kKwBcConvection, {0, 1}, {kKwTemp}, {5.0, 300.0});
  addSet(kKwBcRadiation, {0, 1}, {kKwTemp}, {0, 0, 2.0, 0.5, 400.0, 10.0});
  integrate(e, {0, 1});
  const int32_t U = analysisLayout().variablesPerNode;
  const double quarter = 6.0 / 4;
  const double k = 2.0 * 0.5 * quarter;
  const double theta = 290.0, ambient = 390.0;
  for (int32_t a = 0; a < 4; ++a) {
    const std::size_t i = static_cast<std::size_t>(a * U + T);
    const double diagonal = 5.0 * quarter + 4.0 * k * theta * theta * theta;
    EXPECT_NEAR(e.diagonal[i], diagonal, 1e-6) << a;
    EXPECT_NEAR(e.matrix[i * e.diagonal.size() + i], diagonal, 1e-6) << a;
    EXPECT_NEAR(load(e, a, T), k * (std::pow(ambient, 4) - std::pow(theta, 4)), 1e-3) << "no convection load at ambient";
  }
}

TEST_F(FaceLoads, ShellForceTakesTheDisplacementVariablesAndPassesOverTheOthers) {
  layoutOf(3, kFamilyShell4, {kKwContinuumField});
  ElementArrays e = makeElement(kDbShell4, {1, 1, 1});
  addSet(kKwBcForce, {0, 1}, {kKwTemp, kKwVelx, kKwDispz}, {1.0, 3.0, 8.0});
  addSet(kKwBcHydroPressure, {0, 1}, {kKwPressure}, {1.0, 0, 0, 1, 0, 0, -1});
  integrate(e, {0, 1});
  EXPECT_TRUE(logged("The specified bc_type_variable is not part of the unknown!\n"));
  const int32_t v = start(kStartVelocity);
  for (int32_t a = 0; a < 4; ++a) {
    EXPECT_NEAR(load(e, a, v), 0.0, 1e-12) << "velx is no displacement variable";
    EXPECT_NEAR(load(e, a, v + 2), 2.0, 1e-12) << "8 over the four nodes; the hydrostatic pressure adds nothing";
  }
}

// The element pass integrates the loads of many elements on its workers at once: each call
// writes only its own arrays and reads the sets' geometry without caching into it.
TEST_F(FaceLoads, ConcurrentElementsGiveTheSerialResult) {
  layoutOf(3, kFamilyHexa8, {kKwContinuumField});
  ElementArrays serial = makeElement(kDbHexa8, {2, 3, 1});
  addSet(kKwBcPressure, {1, 1, 5, 1, 1, 0}, {kKwPressure}, {2.0});
  addSet(kKwBcForce, {2, 1, 1, 2, -1}, {kKwDispz}, {3.0});
  integrate(serial, {0, 1});
  std::vector<ElementArrays> copies(4, makeElement(kDbHexa8, {2, 3, 1}));
  std::vector<std::thread> workers;
  for (ElementArrays& copy : copies) {
    workers.emplace_back([&copy] {
      for (int repeat = 0; repeat < 20; ++repeat) {
        std::fill(copy.loads.begin(), copy.loads.end(), 0.0);
        const Ints sets{0, 1};
        const int32_t n = static_cast<int32_t>(copy.nodes.size());
        integrateBoundaryLoads(1, copy.type, n, n, copy.nodes.data(), 0, sets.data(), 2, copy.coordinates.data(),
                               copy.values.data(), copy.diagonal.data(), copy.matrix.data(), copy.loads.data(),
                               copy.second.data(), 1.0, 0);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (const ElementArrays& copy : copies) EXPECT_EQ(copy.loads, serial.loads);
  EXPECT_EQ(model_.boundary_condition[1]->geometry[4], -1);
}

class LeastSquaresFaces : public FaceLoads {
 protected:
  // A 2-D layout of the three least-squares stress unknowns alone, on a quad4 of side 2 x 1.
  ElementArrays stressQuad() {
    useDimension(2);
    AnalysisLayout& a = analysisLayout();
    a.variablesPerNode = a.valuesPerNode = 3;
    a.groupStart[kStartLeastSquaresStress] = 0;
    a.leastSquaresFlag = 1;
    ElementArrays e = makeElement(kDbQuad4, {2, 1, 1});
    for (int32_t n = 1; n <= 4; ++n) {
      const Ints free(3, 0);
      mdbWriteIntRecord(kDbNodeFixedFlags, n, free.data(), 3);
    }
    return e;
  }
};

TEST_F(LeastSquaresFaces, ATractionThatTheStressesMeetAddsNoLoad) {
  ElementArrays e = stressQuad();
  const double P = 4.0;
  // Edge 1 (x = 2): the traction of sigma = -P I is -P n.
  for (std::size_t a = 0; a < 4; ++a) {
    e.values[3 * a] = -P;
    e.values[3 * a + 2] = -P;
  }
  addSet(kKwBcPressure, {2, 1, 2, 4, -1}, {kKwPressure}, {P});
  integrate(e, {0});
  for (double v : e.loads) EXPECT_NEAR(v, 0.0, 1e-12);
  const std::size_t n = e.loads.size();
  double trace = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    trace += e.matrix[i * n + i];
    for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(e.matrix[i * n + j], e.matrix[j * n + i], 1e-12);
  }
  EXPECT_GT(trace, 0.0);
  // Free stresses: the load pulls towards the traction; a second least-squares set on the same
  // edge is not added again.
  ElementArrays again = stressQuad();
  addSet(kKwBcLeastSquaresTraction, {2, 1, 2, 4, 1}, {kKwPressure}, {P});
  integrate(again, {0});
  ElementArrays twice = stressQuad();
  integrate(twice, {0, 1});
  EXPECT_EQ(twice.matrix, again.matrix);
  EXPECT_EQ(twice.loads, again.loads);
  EXPECT_LT(again.loads[3], 0.0) << "sigma_xx at the loaded edge pulled towards -P";
}

TEST_F(LeastSquaresFaces, AMaterialInterfaceWithoutPartnerNodesIsASolverError) {
  ElementArrays e = stressQuad();
  analysisLayout().groupStart[kStartMagnetic] = 0;
  const Ints across{0, 0, 2, 0, 0, 0, 0, 0};
  mdbWriteIntRecord(kDbFaceNeighbour, 1, across.data(), 8);
  addSet(kKwBcPermeabilityInterface, {2, 1, 2, 4, 1}, {kKwMintensityX}, {0.0});
  try {
    integrate(e, {0});
    FAIL() << "no error";
  } catch (const ProcessError& error) {
    EXPECT_STREQ(error.what(), kSolverErrorText);
  }
}

TEST_F(FaceLoads, BoundaryOperators) {
  const double n[3] = {0.6, 0.8, 0.0};
  double t2[6];
  tractionOperator2D(n, t2);
  EXPECT_EQ(Reals(t2, t2 + 6), (Reals{0.6, 0.8, 0, 0, 0.6, 0.8}));
  const double m[3] = {0.48, 0.6, 0.64};
  double t3[18];
  tractionOperator3D(m, t3);
  EXPECT_EQ(Reals(t3, t3 + 18), (Reals{0.48, 0.6, 0.64, 0, 0, 0, 0, 0.48, 0, 0.6, 0.64, 0, 0, 0, 0.48, 0, 0.6, 0.64}));
  double tangent[2];
  tangentOperator2D(n, tangent);
  EXPECT_EQ(Reals(tangent, tangent + 2), (Reals{-0.8, 0.6}));
  double cross[36];
  crossProductOperator3D(m, cross);
  // The cross-product matrix times a vector is n x vector.
  const double w[3] = {1.0, -2.0, 0.5};
  double expected[3];
  expected[0] = m[1] * w[2] - m[2] * w[1];
  expected[1] = m[2] * w[0] - m[0] * w[2];
  expected[2] = m[0] * w[1] - m[1] * w[0];
  for (int r = 0; r < 3; ++r) {
    double product = 0.0;
    for (int j = 0; j < 3; ++j) product += cross[r * 6 + j] * w[j];
    EXPECT_NEAR(product, expected[r], 1e-15);
  }
  double face[8];
  interfaceOperator2D(n, 2.0, 3.0, face);
  const Reals interface{-0.8, 0.6, 0.8, -0.6, 1.2, 1.6, -1.8, -2.4};
  for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(face[k], interface[k], 1e-15);
}

}  // namespace
}  // namespace vorbix::test
