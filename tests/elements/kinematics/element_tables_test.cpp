// Element type tables, one-dimensional rules, descriptors and integration rules, checked as
// invariants over all types and keywords.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis_data/element_types.h"
#include "analysis_data/integration_rules.h"
#include "analysis_data/quadrature_1d.h"
#include "core/fatal.h"
#include "element_fixture.h"
#include "elements/kinematics/shape_functions.h"

namespace vorbix::test {
namespace {

// ---- Types and node orders ----

std::vector<ElementTypeCode> typesWithShapes() {
  // Walks every code from kElementRod to kElementShell16, so the table is read as one contiguous
  // range of codes; types whose entry has no shape functions, such as tri10, are left out.
  std::vector<ElementTypeCode> codes;
  for (ElementTypeCode c = kElementRod; c <= kElementShell16; ++c) {
    if (elementTypeInfo(c)->hasShapeFunctions) codes.push_back(c);
  }
  return codes;
}

// Counts the natural coordinates a type interpolates in: one for lines, three for tetrahedra and
// bricks, and two for every other family, so triangles, quadrilaterals and shells are all
// interpolated over their two surface coordinates.
int32_t directionsOf(ElementTypeCode c) {
  switch (elementTypeInfo(c)->family) {
    case ShapeFamily::Line:
      return 1;
    case ShapeFamily::Tetrahedron:
    case ShapeFamily::Hexahedron:
      return 3;
    default:
      return 2;
  }
}

class ElementTypeNames : public ElementTest {};

TEST_F(ElementTypeNames, CodesNamesAndNodeCountsFollowTheMeshDatabases) {
  struct Row {
    ElementTypeCode code;
    const char* name;
    int32_t nodes;
  };
  // Each row is code, name and node count; codes 2 to 23 run without a gap, and the shells take
  // codes 18 and up.
  const Row rows[] = {{2, "rod", 2},      {3, "beam", 2},     {4, "beam3", 3},    {5, "beam4", 4},
                      {6, "quad4", 4},    {7, "quad9", 9},    {8, "quad16", 16},  {9, "tri3", 3},
                      {10, "tri6", 6},    {11, "tri10", 10},  {12, "tetra4", 4},  {13, "tetra10", 10},
                      {14, "tetra20", 20}, {15, "hexa8", 8},  {16, "hexa27", 27}, {17, "hexa64", 64},
                      {18, "shell3", 3},  {19, "shell6", 6},  {20, "shell10", 10}, {21, "shell4", 4},
                      {22, "shell9", 9},  {23, "shell16", 16}};
  for (const Row& r : rows) {
    const ElementTypeInfo* info = elementTypeInfo(r.code);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, r.name);
    EXPECT_STREQ(mdbDatabaseName(r.code), r.name);
    EXPECT_EQ(info->nodeCount, r.nodes);
    // Shell status must follow the code alone: true exactly from shell3 (18) onward.
    EXPECT_EQ(isShellType(r.code), r.code >= 18);
  }
  // Codes on either side of the table give no entry at all rather than a default one.
  EXPECT_EQ(elementTypeInfo(1), nullptr);
  EXPECT_EQ(elementTypeInfo(25), nullptr);
  // Tri10 is listed with its nodes but has no shape functions, so the shape-function test skips
  // it.
  EXPECT_FALSE(elementTypeInfo(kElementTri10)->hasShapeFunctions);
  double xi[3];
  // Shell10 has no natural node coordinates, so the lookup reports failure instead of filling xi.
  EXPECT_FALSE(elementNodeNaturalCoordinates(kElementShell10, 0, xi));
}

TEST(ElementTypes, TensorOrderRunsTheFirstCoordinateFastest) {
  // Tensor order varies xi fastest, then eta: node 1 is (1, -1) and node 2 is (-1, 1), not the
  // counter-clockwise corner order.
  const double quad4[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int32_t k = 0; k < 4; ++k) {
    double xi[3];
    ASSERT_TRUE(elementNodeNaturalCoordinates(kElementQuad4, k, xi));
    EXPECT_EQ(xi[0], quad4[k][0]);
    EXPECT_EQ(xi[1], quad4[k][1]);
  }
  double xi[3];
  // Beam3 nodes run in coordinate order -1, 0, 1, so the middle node is index 1, not the last.
  elementNodeNaturalCoordinates(kElementBeam3, 1, xi);
  EXPECT_EQ(xi[0], 0.0);
  // Hexa27 index is i + 3j + 9k, with each digit 0, 1, 2 standing for -1, 0, 1; i = 1, j = 2, k =
  // 0 gives node 7 at (0, 1, -1).
  elementNodeNaturalCoordinates(kElementHexa27, 1 + 3 * 2 + 9 * 0, xi);
  EXPECT_EQ(xi[0], 0.0);
  EXPECT_EQ(xi[1], 1.0);
  EXPECT_EQ(xi[2], -1.0);
}

// Shape functions of every type: nodal interpolation, partition of unity, linear fields and
// derivatives against central differences.
TEST(ElementTypes, ShapeFunctionsOfEveryTypeInterpolateAndReproduceLinearFields) {
  for (ElementTypeCode code : typesWithShapes()) {
    const ElementTypeInfo* info = elementTypeInfo(code);
    const int32_t n = info->nodeCount;
    const int32_t d = directionsOf(code);
    const bool shell = isShellType(code);
    // Derivatives are stored direction-major, dN[b * n + k] being the derivative of function k
    // along direction b; 3 * n leaves room for any d.
    std::vector<double> N(n), dN(3 * n), Np(n), dNp(3 * n), Nm(n), dNm(3 * n);
    std::vector<std::array<double, 3>> nodes(n);
    for (int32_t k = 0; k < n; ++k) ASSERT_TRUE(elementNodeNaturalCoordinates(code, k, nodes[k].data()));
    for (int32_t j = 0; j < n; ++j) {
      // At node j, every function must be 1 at its own node and 0 at the others.
      elementShapeFunctions(code, shell, d, nodes[j].data(), n, N.data(), dN.data());
      for (int32_t k = 0; k < n; ++k) EXPECT_TRUE(near(N[k], j == k ? 1.0 : 0.0, 1e-12)) << info->name;
    }
    // Each sample's coordinates sum to at most 0.8 (0.6, 0.8, 0.45), so the point lies inside the
    // unit triangle and tetrahedron as well as the square and cube; the two-dimensional types read
    // only the first two coordinates.
    const double samples[3][3] = {{0.1, 0.2, 0.3}, {0.05, 0.6, 0.15}, {0.3, 0.1, 0.05}};
    for (const auto& xi : samples) {
      elementShapeFunctions(code, shell, d, xi, n, N.data(), dN.data());
      double sum = 0.0;
      for (int32_t k = 0; k < n; ++k) sum += N[k];
      EXPECT_TRUE(near(sum, 1.0, 1e-12)) << info->name;
      for (int32_t a = 0; a < d; ++a) {
        // A linear field f = xi_a is reproduced, and its derivative is the unit vector.
        double f = 0.0, g[3] = {};
        for (int32_t k = 0; k < n; ++k) {
          // Interpolating the nodes' own coordinate a gives back xi_a only when the functions
          // reproduce linear fields exactly.
          f += N[k] * nodes[k][a];
          // The gradient of that field must be the unit vector e_a, which checks dN without any
          // finite difference.
          for (int32_t b = 0; b < d; ++b) g[b] += dN[b * n + k] * nodes[k][a];
        }
        EXPECT_TRUE(near(f, xi[a], 1e-12)) << info->name;
        for (int32_t b = 0; b < d; ++b) EXPECT_TRUE(near(g[b], a == b ? 1.0 : 0.0, 1e-11)) << info->name;
        // Central differences with step 1e-6 carry about 1e-12 truncation error and about 1e-10
        // rounding error, both well inside the 1e-7 tolerance.
        double xp[3] = {xi[0], xi[1], xi[2]}, xm[3] = {xi[0], xi[1], xi[2]};
        xp[a] += 1e-6;
        xm[a] -= 1e-6;
        elementShapeFunctions(code, shell, d, xp, n, Np.data(), dNp.data());
        elementShapeFunctions(code, shell, d, xm, n, Nm.data(), dNm.data());
        for (int32_t k = 0; k < n; ++k) {
          // The difference quotient divides by 2e-6 because the two evaluation points lie 2h
          // apart.
          EXPECT_TRUE(near(dN[a * n + k], (Np[k] - Nm[k]) / 2e-6, 1e-7, 1e-7)) << info->name << " node " << k;
        }
      }
    }
  }
}

// ---- Descriptors ----

TEST(ElementDescriptors, BlocksHoldTheirRulesAndShapeFunctions) {
  struct Row {
    DescriptorInstance instance;
    ElementTypeCode type;
    int32_t points;
    double weightSum;
  };
  // The expected weight sum is the reference measure: 2 for the interval [-1, 1], 0.5 for the unit
  // triangle, and 4 for the square; Beam4 is checked with three points.
  const Row rows[] = {{DescriptorInstance::Beam1, kElementBeam, 1, 2.0},
                      {DescriptorInstance::Beam2, kElementBeam, 2, 2.0},
                      {DescriptorInstance::Beam3Points2, kElementBeam3, 2, 2.0},
                      {DescriptorInstance::Beam3Points3, kElementBeam3, 3, 2.0},
                      {DescriptorInstance::Beam4, kElementBeam4, 3, 2.0},
                      {DescriptorInstance::Shell3, kElementShell3, 1, 0.5},
                      {DescriptorInstance::Shell6, kElementShell6, 4, 0.5},
                      {DescriptorInstance::Shell4, kElementShell4, 4, 4.0},
                      {DescriptorInstance::Shell4Reduced, kElementShell4, 1, 4.0},
                      {DescriptorInstance::Shell9, kElementShell9, 9, 4.0},
                      {DescriptorInstance::Shell16, kElementShell16, 16, 4.0}};
  for (const Row& r : rows) {
    const ElementTypeDescriptor& d = elementDescriptor(r.instance);
    // Line descriptors keep their tables in d.line and surface descriptors keep theirs in
    // d.surface, chosen by dimension.
    const bool line = d.dimension == 1;
    EXPECT_EQ(d.typeCode, r.type);
    EXPECT_EQ(d.nodeCount, elementTypeInfo(r.type)->nodeCount);
    EXPECT_EQ(d.pointCount, r.points);
    EXPECT_EQ(d.rule, -kKwDefault);
    EXPECT_EQ(line ? d.line.linePointCount : d.surface.surfacePointCount, r.points);
    double sum = 0.0;
    for (int32_t p = 0; p < r.points; ++p) {
      sum += line ? d.line.w[p] : d.surface.w[p];
      double values = 0.0, derivatives[2] = {};
      // At every point the functions must sum to 1, and their derivatives must sum to 0, since
      // differentiating a sum that is constantly 1 gives zero.
      for (int32_t k = 0; k < d.nodeCount; ++k) {
        values += line ? d.line.N[p][k] : d.surface.N[p][k];
        // Line derivatives are indexed [point][node]; surface derivatives are indexed
        // [point][direction][node].
        derivatives[0] += line ? d.line.dN[p][k] : d.surface.dN[p][0][k];
        derivatives[1] += line ? 0.0 : d.surface.dN[p][1][k];
      }
      EXPECT_TRUE(near(values, 1.0)) << static_cast<int>(r.instance);
      EXPECT_TRUE(near(derivatives[0], 0.0, 1e-12));
      EXPECT_TRUE(near(derivatives[1], 0.0, 1e-12));
    }
    EXPECT_TRUE(near(sum, r.weightSum, 1e-12)) << static_cast<int>(r.instance);
  }
  const ElementTypeDescriptor& reduced = elementDescriptor(DescriptorInstance::Shell4Reduced);
  // The reduced shell4 rule has one point at the centre with the whole area 4 as its weight, where
  // each bilinear function is 1/4.
  EXPECT_EQ(reduced.surface.w[0], 4.0);
  for (int32_t k = 0; k < 4; ++k) EXPECT_TRUE(near(reduced.surface.N[0][k], 0.25));
  // Shell6's first weight is negative, so descriptor weights are not required to be positive.
  EXPECT_TRUE(near(elementDescriptor(DescriptorInstance::Shell6).surface.w[0], -0.28125));
}

// ---- Integration rules ----

class IntegrationRuleTest : public ElementTest {};

// Each case gives the expected point count, the count of extra points, and the points along each
// of the three directions; the trailing flags default to false.
struct RuleCase {
  const char* label;
  ElementTypeCode type;
  KeywordCode keyword;
  int32_t dimension;
  int32_t points;
  int32_t extra;
  int32_t counts[3];
  bool axisymmetric = false;
  bool strainEnriched = false;
  bool lastTwoEqual = false;
  bool velocity = false;
  bool wedge = false;  // a hexa8 written as a wedge (a node at two corners)
};

TEST_F(IntegrationRuleTest, TypesAndKeywordsGiveTheirPointsAndWeights) {
  const RuleCase cases[] = {
      {"hexa8 default", kElementHexa8, kKwDefault, 3, 8, 1, {2, 2, 2}},
      {"hexa8 intgauss", kElementHexa8, kKwIntgauss, 3, 8, 0, {2, 2, 2}},
      {"hexa8 intgauss enriched", kElementHexa8, kKwIntgauss, 3, 8, 1, {2, 2, 2}, false, true},
      {"hexa8 repeated node", kElementHexa8, kKwDefault, 3, 1, 0, {1, 1, 1}, false, false, true},
      {"hexa8 repeated node enriched", kElementHexa8, kKwDefault, 3, 1, 1, {1, 1, 1}, false, true, true},
      {"hexa8 intlobatto", kElementHexa8, kKwIntlobatto, 3, 8, 0, {2, 2, 2}},
      // A wedge is never reduced for its repeated last corner, and takes Gauss points under Lobatto.
      {"hexa8 wedge, last two corners one node", kElementHexa8, kKwDefault, 3, 8, 1, {2, 2, 2}, false, false, true,
       false, true},
      {"hexa8 wedge intlobatto", kElementHexa8, kKwIntlobatto, 3, 8, 0, {2, 2, 2}, false, false, false, false, true},
      {"hexa8 wedge intreduced", kElementHexa8, kKwIntreduced, 3, 1, 0, {1, 1, 1}, false, false, false, false, true},
      {"hexa27 default", kElementHexa27, kKwDefault, 3, 27, 0, {3, 3, 3}},
      {"hexa64 default", kElementHexa64, kKwDefault, 3, 64, 0, {4, 4, 4}},
      {"hexa64 intreduced", kElementHexa64, kKwIntreduced, 3, 27, 0, {3, 3, 3}},
      {"quad4 intbbar", kElementQuad4, kKwIntbbar, 2, 4, 1, {2, 2, 1}},
      {"quad4 intreduced", kElementQuad4, kKwIntreduced, 2, 1, 0, {1, 1, 1}},
      {"quad9 intlobatto", kElementQuad9, kKwIntlobatto, 2, 9, 0, {3, 3, 1}},
      {"quad16 intlobatto velocity", kElementQuad16, kKwIntlobatto, 2, 16, 0, {4, 4, 1}, false, false, false, true},
      {"shell4 default", kElementShell4, kKwDefault, 3, 8, 2, {2, 2, 2}},
      {"shell9 default", kElementShell9, kKwDefault, 3, 27, 0, {3, 3, 3}},
      {"tri3 default", kElementTri3, kKwDefault, 2, 1, 0, {1, 1, 1}},
      {"tri3 intlobatto", kElementTri3, kKwIntlobatto, 2, 3, 0, {3, 1, 1}},
      {"tri3 intlobatto axisymmetric", kElementTri3, kKwIntlobatto, 2, 1, 0, {1, 1, 1}, true},
      {"tri6", kElementTri6, kKwDefault, 2, 3, 0, {3, 1, 1}},
      {"tetra4 default", kElementTetra4, kKwDefault, 3, 1, 0, {1, 1, 1}},
      {"tetra4 intlobatto", kElementTetra4, kKwIntlobatto, 3, 4, 0, {4, 1, 1}},
      {"tetra10 default", kElementTetra10, kKwDefault, 3, 4, 0, {4, 1, 1}},
      {"tetra10 intbbar", kElementTetra10, kKwIntbbar, 3, 4, 0, {4, 1, 1}},
      {"tetra10 intgauss", kElementTetra10, kKwIntgauss, 3, 5, 0, {5, 1, 1}},
      {"tetra10 intreduced", kElementTetra10, kKwIntreduced, 3, 5, 0, {5, 1, 1}},
      {"tetra10 intlobatto", kElementTetra10, kKwIntlobatto, 3, 11, 0, {11, 1, 1}},
      {"shell3", kElementShell3, kKwDefault, 3, 2, 0, {1, 1, 2}},
      {"shell6", kElementShell6, kKwDefault, 3, 12, 0, {6, 1, 2}},
  };
  // Every case is built from a fresh settings object, so no flag carries over from an earlier
  // case.
  for (const RuleCase& c : cases) {
    IntegrationSettings s;
    s.type = c.type;
    s.keyword = c.keyword;
    s.dimension = c.dimension;
    s.axisymmetric = c.axisymmetric;
    s.strainEnriched = c.strainEnriched;
    s.lastTwoNodesEqual = c.lastTwoEqual;
    s.velocitySwitch = c.velocity;
    s.wedgeBrick = c.wedge;
    s.shellFlag = isShellType(c.type);
    IntegrationRule count;
    // The rule is selected twice: once with true, where only the point count is checked, and once
    // with false for the full rule; both calls must agree on pointCount.
    selectIntegrationRule(s, true, count);
    EXPECT_EQ(count.pointCount, c.points) << c.label;
    IntegrationRule rule;
    selectIntegrationRule(s, false, rule);
    EXPECT_EQ(rule.pointCount, c.points) << c.label;
    EXPECT_EQ(rule.extraPointCount, c.extra) << c.label;
    for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(rule.counts[a], c.counts[a]) << c.label << " direction " << a;
    double sum = 0.0, extraSum = 0.0;
    for (int32_t p = 0; p < rule.pointCount; ++p) sum += rule.points[p].weight;
    // Extra points follow the regular ones in the same array, at indices pointCount to pointCount
    // + extra - 1.
    for (int32_t p = 0; p < rule.extraPointCount; ++p) extraSum += rule.points[rule.pointCount + p].weight;
    // Times the type factor, the weights give the reference measure.
    const double measure = (c.type == kElementShell3 || c.type == kElementShell6) ? 2.0 : 1.0;
    // Regular weights are normalized: hexa8's eight Gauss weights sum to 1, not 8.
    EXPECT_TRUE(near(sum, measure, 1e-9)) << c.label;
    // Extra points form their own set, and their weights also sum to 1.
    if (c.extra) {
      EXPECT_TRUE(near(extraSum, 1.0, 1e-12)) << c.label;
    }
  }
}

// Lobatto points lie on a brick's corners, two of them on a wedge's collapsed edge: a hexa8 written
// as a wedge takes the Gauss points instead.
TEST_F(IntegrationRuleTest, AWedgeTakesGaussPointsUnderLobatto) {
  IntegrationSettings s;
  s.type = kElementHexa8;
  s.keyword = kKwIntlobatto;
  s.wedgeBrick = true;
  IntegrationRule rule;
  selectIntegrationRule(s, false, rule);
  ASSERT_EQ(rule.pointCount, 8);
  for (int32_t p = 0; p < 8; ++p) {
    // Every coordinate must be the two-point Gauss abscissa ±1/√3 rather than a corner value ±1.
    for (int32_t a = 0; a < 3; ++a) EXPECT_NEAR(std::fabs(rule.points[p].xi[a]), 1.0 / std::sqrt(3.0), 1e-15);
  }
}

// The three-point Lobatto abscissae -1, 0, 1 fall on quad9's nodes, in the same tensor order, so
// the comparison uses exact equality.
TEST_F(IntegrationRuleTest, LobattoPointsOfQuad9AreItsNodes) {
  IntegrationSettings s;
  s.type = kElementQuad9;
  s.keyword = kKwIntlobatto;
  s.dimension = 2;
  IntegrationRule rule;
  selectIntegrationRule(s, false, rule);
  for (int32_t p = 0; p < 9; ++p) {
    double xi[3];
    elementNodeNaturalCoordinates(kElementQuad9, p, xi);
    EXPECT_EQ(rule.points[p].xi[0], xi[0]);
    EXPECT_EQ(rule.points[p].xi[1], xi[1]);
  }
}

// The tetrahedron rules integrate monomials a^i b^j c^k over the unit tetrahedron to their
// degree: i! j! k! / (i + j + k + 3)!.
TEST_F(IntegrationRuleTest, TetrahedronRulesAreExactToTheirDegree) {
  const struct {
    KeywordCode keyword;
    int32_t degree;
    double tolerance;
  } rules[] = {{kKwDefault, 2, 1e-12}, {kKwIntgauss, 3, 1e-12}, {kKwIntlobatto, 4, 1e-9}};
  // Returns a double, and the empty loop gives 0! = 1! = 1; the largest argument is 4 + 3 = 7,
  // giving 5040.
  auto factorial = [](int32_t n) {
    double f = 1.0;
    for (int32_t i = 2; i <= n; ++i) f *= i;
    return f;
  };
  for (const auto& r : rules) {
    IntegrationSettings s;
    s.type = kElementTetra10;
    s.keyword = r.keyword;
    IntegrationRule rule;
    selectIntegrationRule(s, false, rule);
    for (int32_t i = 0; i <= r.degree; ++i) {
      for (int32_t j = 0; i + j <= r.degree; ++j) {
        // Together the three loops go through every monomial of total degree up to r.degree.
        for (int32_t k = 0; i + j + k <= r.degree; ++k) {
          double sum = 0.0;
          for (int32_t p = 0; p < rule.pointCount; ++p) {
            const double* x = rule.points[p].xi;
            // Dividing by 6 turns weights that sum to 1 into the unit tetrahedron's volume: for i
            // = j = k = 0 the sum is 1/6 = 0! / 3!, and for i = 1 it is 1/24.
            sum += rule.points[p].weight / 6.0 * std::pow(x[0], i) * std::pow(x[1], j) * std::pow(x[2], k);
          }
          const double exact = factorial(i) * factorial(j) * factorial(k) / factorial(i + j + k + 3);
          EXPECT_TRUE(near(sum, exact, r.tolerance)) << r.keyword << " " << i << j << k;
        }
      }
    }
  }
}

// Shells keep the limit of 28 points: shell16 (4 x 4 x 4, 3 x 3 x 4 reduced) stops the run; the
// 64-node brick takes its 4 x 4 x 4 Gauss points.
TEST_F(IntegrationRuleTest, ShellRulesAboveTwentyEightPointsStopTheRun) {
  for (KeywordCode keyword : {kKwDefault, kKwIntreduced}) {
    IntegrationSettings s;
    s.type = kElementShell16;
    s.keyword = keyword;
    s.shellFlag = true;
    IntegrationRule rule;
    // Counting alone does not enforce the limit: it reports 64 points for the default rule and 36
    // (3 x 3 x 4) for the reduced one.
    selectIntegrationRule(s, true, rule);
    EXPECT_EQ(rule.pointCount, keyword == kKwDefault ? 64 : 36);
    // The window is cleared first, so the message found can only come from this call.
    window_.clear();
    EXPECT_THROW(selectIntegrationRule(s, false, rule), ProcessError);
    EXPECT_NE(windowText().find("Error! Integration order too large!"), std::string::npos);
  }
  // With no keyword set, hexa64 takes Gauss points; the 28-point limit applies only to shells.
  IntegrationSettings s;
  s.type = kElementHexa64;
  IntegrationRule rule;
  selectIntegrationRule(s, false, rule);
  EXPECT_EQ(rule.pointCount, 64);
  EXPECT_EQ(rule.keyword, kKwIntgauss);
}

TEST_F(IntegrationRuleTest, TypesWithoutARuleReportTheElementRecord) {
  // Each of these types has no rule, so building one stops the run; the element number set in
  // s.element must appear in the message.
  for (ElementTypeCode type : {kElementBeam3, kElementBeam4, kElementTri10, kElementTetra20, kElementShell10}) {
    IntegrationSettings s;
    s.type = type;
    s.element = 17;
    IntegrationRule rule;
    window_.clear();
    EXPECT_THROW(selectIntegrationRule(s, false, rule), ProcessError);
    const std::string text = windowText();
    EXPECT_NE(text.find("Error! Missing or undefined MDB database number "), std::string::npos);
    EXPECT_NE(text.find("17"), std::string::npos);
  }
}

// The same rule object is reused, and the second call must overwrite the first call's points.
TEST_F(IntegrationRuleTest, ShellThreeTakesItsInPlanePointFromTheKeyword) {
  IntegrationSettings s;
  s.type = kElementShell3;
  s.shellFlag = true;
  IntegrationRule rule;
  s.keyword = kKwIntreduced;
  selectIntegrationRule(s, false, rule);
  // The reduced keyword puts the single in-plane point at the centroid, where xi = 1/3.
  EXPECT_TRUE(near(rule.points[0].xi[0], 1.0 / 3.0));
  s.keyword = kKwIntlobatto;
  selectIntegrationRule(s, false, rule);
  // Under Lobatto, the first point sits on the vertex (1, 0), and the second point's thickness
  // coordinate is the Gauss abscissa 1/√3.
  EXPECT_EQ(rule.points[0].xi[0], 1.0);
  EXPECT_EQ(rule.points[0].xi[1], 0.0);
  EXPECT_TRUE(near(rule.points[1].xi[2], 1.0 / std::sqrt(3.0)));
}

TEST_F(IntegrationRuleTest, RuleBuildersMatchTheirDescriptors) {
  double values[4 * 4], derivatives[4 * 4], weights[4];
  // Values come out point-major, row p holding the four functions at point p; three points are
  // compared with Beam4's stored line tables.
  buildLineRule(values, derivatives, weights, 3, 4, 4);
  const ElementTypeDescriptor& beam4 = elementDescriptor(DescriptorInstance::Beam4);
  for (int32_t p = 0; p < 3; ++p) {
    EXPECT_EQ(weights[p], beam4.line.w[p]);
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(values[p * 4 + k], beam4.line.N[p][k]);
  }
}

}  // namespace
}  // namespace vorbix::test
