// Element kinematics and strain operators: volumes of distorted elements against closed forms,
// the isoparametric identities, the closed forms against the general path, the distortion
// repairs and their log lines, and the B-bar blend.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analysis_data/analysis_context.h"
#include "analysis_data/analysis_layout.h"
#include "analysis_data/mesh_geometry_check.h"
#include "core/fatal.h"
#include "core/parallel/thread_pool.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "element_fixture.h"
#include "elements/kinematics/element_kinematics.h"
#include "elements/kinematics/mesh_jacobian_check.h"
#include "elements/kinematics/strain_operators.h"
#include "model/model_classes.h"

namespace vorbix::test {
namespace {

using Map = std::function<void(const double* xi, double* x)>;

// Node coordinates of a type placed by a map of its natural coordinates.
std::vector<double> placeNodes(ElementTypeCode type, int32_t d, const Map& map) {
  // Evaluates the map at each node's natural coordinates and stores d coordinates per node, node
  // after node. p starts at zero, so a 2-D map used for a 3-D (shell) type leaves z = 0.
  const int32_t n = elementTypeInfo(type)->nodeCount;
  std::vector<double> x(static_cast<std::size_t>(n * d));
  for (int32_t k = 0; k < n; ++k) {
    double xi[3], p[3] = {};
    elementNodeNaturalCoordinates(type, k, xi);
    map(xi, p);
    for (int32_t i = 0; i < d; ++i) x[static_cast<std::size_t>(k * d + i)] = p[i];
  }
  return x;
}

// Frustum: a 2 x 2 square at z = 0 tapering to a 1 x 1 square at z = h (planar faces),
// with the natural cube [-1, 1]^3 mapped trilinearly onto it. Volume 7h/3.
void frustum(const double* xi, double* x) {
  // t runs from 0 to 1 along the height and the half-width from 1 to 0.5, so the sides shrink from
  // 2 to 1. The offset 0.2 t, -0.1 t shears the top without changing the volume h/3 (4 + 1 + 2).
  const double h = 1.5;
  const double t = 0.5 * (xi[2] + 1.0);
  const double half = 1.0 - 0.5 * t;
  x[0] = half * xi[0] + 0.2 * t;
  x[1] = half * xi[1] - 0.1 * t;
  x[2] = h * t;
}
// A general convex quadrilateral (bilinear map onto the corners).
const double kQuad[4][2] = {{0.0, 0.0}, {3.0, 0.4}, {0.3, 2.0}, {2.6, 2.9}};
// Node k takes the corner kQuad[k] in tensor order: (-1,-1), (1,-1), (-1,1), (1,1). That is why
// the boundary order for the area is 0, 1, 3, 2.
void bilinearQuad(const double* xi, double* x) {
  const double N[4] = {0.25 * (1 - xi[0]) * (1 - xi[1]), 0.25 * (1 + xi[0]) * (1 - xi[1]),
                       0.25 * (1 - xi[0]) * (1 + xi[1]), 0.25 * (1 + xi[0]) * (1 + xi[1])};
  x[0] = x[1] = 0.0;
  for (int32_t k = 0; k < 4; ++k) x[0] += N[k] * kQuad[k][0], x[1] += N[k] * kQuad[k][1];
}
// Worked: the terms are 0, 8.7 - 1.04, 5.2 - 0.87 and 0, which sum to 11.99, so the area is 5.995.
// It is positive, so the corners run counterclockwise.
double quadArea() {  // shoelace over the cyclic order 0, 1, 3, 2
  const int order[4] = {0, 1, 3, 2};
  double a = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double* p = kQuad[order[i]];
    const double* q = kQuad[order[(i + 1) % 4]];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return 0.5 * a;
}
// Affine maps of the unit simplices.
void affineTriangle(const double* xi, double* x) {
  x[0] = 1.0 + 2.0 * xi[0] + 0.5 * xi[1];
  x[1] = -0.5 + 0.3 * xi[0] + 1.7 * xi[1];
}
// Half the determinant of the map's linear part, 0.5 * (3.4 - 0.15) = 1.625.
const double kTriangleArea = 0.5 * (2.0 * 1.7 - 0.5 * 0.3);
void affineTetrahedron(const double* xi, double* x) {
  x[0] = 0.2 + 1.5 * xi[0] + 0.3 * xi[1] + 0.1 * xi[2];
  x[1] = 0.1 * xi[0] + 2.0 * xi[1] - 0.2 * xi[2];
  x[2] = -0.3 + 0.2 * xi[0] + 0.1 * xi[1] + 1.2 * xi[2];
}
// The determinant works out to 3.63 - 0.048 - 0.039 = 3.543, the value named in the fold messages
// below. The volume is 3.543 / 6.
double tetrahedronMapVolume() {
  const double A[3][3] = {{1.5, 0.3, 0.1}, {0.1, 2.0, -0.2}, {0.2, 0.1, 1.2}};
  const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                     A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                     A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
  return std::fabs(det) / 6.0;
}

// Builds the inputs for the element numbered 5, the number in the expected log lines. Mesh and
// solver node counts are the type's node count.
class KinematicsTest : public ElementTest {
 protected:
  ElementKinematicsInput input(ElementTypeCode type, int32_t d, const std::vector<double>& X,
                               const std::vector<double>& x, KeywordCode keyword = kKwDefault) {
    // The input keeps only pointers: into nodes_ (numbers 1..n) and into X and x, so those must
    // outlive it. A later input() call may resize nodes_, which is why tests that replace nodes_
    // set in.nodes again.
    ElementKinematicsInput in;
    in.element = 5;
    in.type = type;
    in.meshNodeCount = in.solverNodeCount = elementTypeInfo(type)->nodeCount;
    nodes_.resize(static_cast<std::size_t>(in.meshNodeCount));
    for (int32_t k = 0; k < in.meshNodeCount; ++k) nodes_[static_cast<std::size_t>(k)] = k + 1;
    in.nodes = nodes_.data();
    in.referenceCoordinates = X.data();
    in.currentCoordinates = x.data();
    in.integrationKeyword = keyword;
    in.dimension = d;
    return in;
  }
  std::vector<int32_t> nodes_;
  PointKinematics kin_;
};

struct VolumeCase {
  const char* label;
  ElementTypeCode type;
  KeywordCode keyword;
  int32_t d;
  Map map;
  // The expected sum of the integration weights over pointCount.
  double measure;
};

TEST_F(KinematicsTest, DistortedElementsIntegrateTheirVolumeAndSatisfyTheIsoparametricIdentities) {
  const double frustumVolume = 7.0 * 1.5 / 3.0;
  // The frustum's faces are planar, so each hexahedron rule reproduces its volume. The affine
  // simplices have constant Jacobians, so every simplex rule is exact too.
  const VolumeCase cases[] = {
      {"hexa8", kElementHexa8, kKwDefault, 3, frustum, frustumVolume},
      {"hexa27", kElementHexa27, kKwDefault, 3, frustum, frustumVolume},
      {"hexa64 reduced", kElementHexa64, kKwIntreduced, 3, frustum, frustumVolume},
      {"hexa64", kElementHexa64, kKwDefault, 3, frustum, frustumVolume},
      {"quad4", kElementQuad4, kKwDefault, 2, bilinearQuad, quadArea()},
      {"quad9", kElementQuad9, kKwIntgauss, 2, bilinearQuad, quadArea()},
      {"quad16", kElementQuad16, kKwIntgauss, 2, bilinearQuad, quadArea()},
      {"tri3", kElementTri3, kKwDefault, 2, affineTriangle, kTriangleArea},
      {"tri3 lobatto", kElementTri3, kKwIntlobatto, 2, affineTriangle, kTriangleArea},
      {"tri6", kElementTri6, kKwDefault, 2, affineTriangle, kTriangleArea},
      {"tetra4", kElementTetra4, kKwDefault, 3, affineTetrahedron, tetrahedronMapVolume()},
      {"tetra4 lobatto", kElementTetra4, kKwIntlobatto, 3, affineTetrahedron, tetrahedronMapVolume()},
      {"tetra10", kElementTetra10, kKwDefault, 3, affineTetrahedron, tetrahedronMapVolume()},
      {"tetra10 eleven", kElementTetra10, kKwIntlobatto, 3, affineTetrahedron, tetrahedronMapVolume()},
  };
  for (const VolumeCase& c : cases) {
    const std::vector<double> X = placeNodes(c.type, c.d, c.map);
    // The current configuration: a rigid rotation and translation of the reference one.
    std::vector<double> x = X;
    const int32_t n = elementTypeInfo(c.type)->nodeCount;
    const double angle = 0.4;
    for (int32_t k = 0; k < n; ++k) {
      double* p = &x[static_cast<std::size_t>(k * c.d)];
      const double a = p[0], b = p[1];
      p[0] = std::cos(angle) * a - std::sin(angle) * b + 0.7;
      p[1] = std::sin(angle) * a + std::cos(angle) * b - 0.2;
    }
    elementKinematics(input(c.type, c.d, X, x, c.keyword), kin_);
    ASSERT_FALSE(kin_.distorted) << c.label;
    double sum = 0.0;
    // At each point the derivatives reproduce the coordinates: sum_k x_ik dN_k/dx_j = delta_ij, in
    // both configurations. They also sum to zero over the nodes (partition of unity).
    for (int32_t p = 0; p < kin_.pointCount; ++p) {
      sum += kin_.weight[static_cast<std::size_t>(p)];
      const double* dNdx = kin_.currentDerivatives(p);
      const double* dNdX = kin_.referenceDerivatives(p);
      for (int32_t i = 0; i < c.d; ++i) {
        for (int32_t j = 0; j < c.d; ++j) {
          double gx = 0.0, gX = 0.0;
          for (int32_t k = 0; k < n; ++k) {
            gx += x[static_cast<std::size_t>(k * c.d + i)] * dNdx[j * n + k];
            gX += X[static_cast<std::size_t>(k * c.d + i)] * dNdX[j * n + k];
          }
          EXPECT_TRUE(near(gx, i == j ? 1.0 : 0.0, 1e-11)) << c.label << " point " << p;
          EXPECT_TRUE(near(gX, i == j ? 1.0 : 0.0, 1e-11)) << c.label << " point " << p;
        }
        double s = 0.0;
        for (int32_t k = 0; k < n; ++k) s += dNdx[i * n + k];
        EXPECT_TRUE(near(s, 0.0, 1e-11)) << c.label;
      }
    }
    EXPECT_TRUE(near(sum, c.measure, 1e-12, 1e-9)) << c.label;
    // volume sums the weights over evaluatedPoints(), which may include points beyond pointCount
    // (the hexa8 centre point). It is therefore checked against that sum, not against the measure.
    double all = 0.0;
    for (int32_t p = 0; p < kin_.evaluatedPoints(); ++p) all += kin_.weight[static_cast<std::size_t>(p)];
    EXPECT_TRUE(near(kin_.volume, all, 1e-12, 1e-12)) << c.label;
    EXPECT_TRUE(near(kin_.referenceVolume, kin_.volume, 1e-12, 1e-9)) << c.label;
  }
  EXPECT_TRUE(logFileText().empty());
}

TEST_F(KinematicsTest, ClosedFormsEqualTheGeneralPath) {
  for (ElementTypeCode type : {kElementTri3, kElementTetra4}) {
    const int32_t d = type == kElementTri3 ? 2 : 3;
    const Map map = type == kElementTri3 ? Map(affineTriangle) : Map(affineTetrahedron);
    const std::vector<double> X = placeNodes(type, d, map);
    std::vector<double> x = X;
    // Scaling by 1.3 makes the current configuration differ from the reference, so dNdx and dNdX
    // are distinct arrays to compare.
    for (double& v : x) v *= 1.3;
    PointKinematics general;
    elementKinematics(input(type, d, X, x, kKwDefault), kin_);
    // The Lobatto keyword takes the general multi-point path. The linear simplex's derivatives are
    // constant, so its first point must equal the one-point closed form of the default rule.
    elementKinematics(input(type, d, X, x, kKwIntlobatto), general);
    ASSERT_EQ(kin_.pointCount, 1);
    const int32_t n = d + 1;
    for (int32_t j = 0; j < d * n; ++j) {
      EXPECT_TRUE(near(kin_.dNdx[static_cast<std::size_t>(j)], general.dNdx[static_cast<std::size_t>(j)], 1e-12, 1e-10));
      EXPECT_TRUE(near(kin_.dNdX[static_cast<std::size_t>(j)], general.dNdX[static_cast<std::size_t>(j)], 1e-12, 1e-10));
    }
    // The closed form's single weight must equal the whole volume that the general rule sums.
    EXPECT_TRUE(near(kin_.weight[0], general.volume, 1e-12, 1e-10));
  }
}

TEST_F(KinematicsTest, HexaWithDefaultRuleCountsItsCentrePointInTheVolumeSums) {
  // A parallelepiped: its centre Jacobian gives the whole volume again.
  const std::vector<double> X = placeNodes(kElementHexa8, 3, affineTetrahedron);
  elementKinematics(input(kElementHexa8, 3, X, X), kin_);
  EXPECT_EQ(kin_.pointCount, 8);
  EXPECT_EQ(kin_.extraPointCount, 1);
  const double volume = 6.0 * tetrahedronMapVolume() * 8.0;  // the natural cube has volume 8
  // The centre point's weight is the whole volume again, so 8 Gauss points plus 1 extra give twice
  // 28.344.
  EXPECT_TRUE(near(kin_.volume, 2.0 * volume, 1e-12, 1e-12));
  EXPECT_TRUE(near(kin_.referenceVolume, 2.0 * volume, 1e-12, 1e-12));
}

TEST_F(KinematicsTest, ClockwiseQuadIsRepairedWithoutWarnings) {
  const std::vector<double> ccw = placeNodes(kElementQuad4, 2, bilinearQuad);
  std::vector<double> cw = ccw;
  // Negating y mirrors the quad, so every Jacobian determinant is negative before the repair.
  for (std::size_t k = 0; k < 4; ++k) cw[2 * k + 1] = -cw[2 * k + 1];  // mirrored: clockwise
  PointKinematics reference;
  elementKinematics(input(kElementQuad4, 2, ccw, ccw), reference);
  // The distortion mark is cleared first, so reaching exactly 1 shows that this element set it.
  distortedElementMark().store(0);
  elementKinematics(input(kElementQuad4, 2, cw, cw), kin_);
  EXPECT_TRUE(kin_.distorted);
  EXPECT_EQ(distortedElementMark().load(), 1);
  // After the repair the determinants are positive and the weights equal those of the
  // counterclockwise element, all without a log line.
  for (int32_t p = 0; p < kin_.evaluatedPoints(); ++p) {
    EXPECT_GT(kin_.det[static_cast<std::size_t>(p)], 0.0);
    EXPECT_GT(kin_.det0[static_cast<std::size_t>(p)], 0.0);
    EXPECT_TRUE(near(kin_.weight[static_cast<std::size_t>(p)], reference.weight[static_cast<std::size_t>(p)], 1e-12, 1e-12));
  }
  EXPECT_TRUE(logFileText().empty());
}

TEST_F(KinematicsTest, OneBadPointOfAQuadGetsANegligibleWeightAndALogLine) {
  // Node 3 pulled inside: the Jacobian is negative at the fourth Gauss point only.
  const std::vector<double> X = {0.0, 0.0, 2.0, 0.0, 0.0, 2.0, 0.5, 0.5};
  // Node 3 is the corner (1,1) of the natural square; moved to (0.5, 0.5), it leaves the element
  // non-convex. The bad point's weight becomes exactly 1e-15 and the others stay above 0.1.
  elementKinematics(input(kElementQuad4, 2, X, X, kKwIntgauss), kin_);
  EXPECT_EQ(kin_.weight[3], 1e-15);
  for (int32_t p = 0; p < 3; ++p) EXPECT_GT(kin_.weight[static_cast<std::size_t>(p)], 0.1);
  // The log line names the point by its 0-based index. The window gets nothing.
  EXPECT_EQ(logFileText(), "Warning J<=0! el=5 ip=3\n");
  EXPECT_EQ(windowText().find("Warning"), std::string::npos);
}

TEST_F(KinematicsTest, InvertedHexaPointIsReportedWithItsDeterminant) {
  std::vector<double> X = placeNodes(kElementHexa8, 3, [](const double* xi, double* x) {
    for (int32_t i = 0; i < 3; ++i) x[i] = xi[i] + 1.0;
  });
  // Node 7 (the corner at (2, 2, 2)) pushed past the centre.
  X[21] = X[22] = X[23] = 0.4;
  elementKinematics(input(kElementHexa8, 3, X, X, kKwIntgauss), kin_);
  const std::string log = logFileText();
  EXPECT_NE(log.find("Warning J<=0! el=5 ip=7 J=-"), std::string::npos) << log;
  // The hexahedron's repaired weight is positive but tiny, and the element is marked distorted.
  // The logged determinant is negative.
  EXPECT_GT(kin_.weight[7], 0.0);
  EXPECT_LT(kin_.weight[7], 1e-8);
  EXPECT_TRUE(kin_.distorted);
}

// An element of the mesh that is inverted or flat at every point has no volume to integrate:
// it stops the run with its number and a determinant, instead of a repaired, tiny weight.
TEST_F(KinematicsTest, MeshElementsInvertedOrFlatAtEveryPointStopTheRun) {
  // Negating the first coordinate of every node reverses the orientation, so the determinant is
  // negative at every point.
  const auto mirrored = [](std::vector<double> X, int32_t d) {
    for (std::size_t k = 0; k < X.size(); k += static_cast<std::size_t>(d)) X[k] = -X[k];
    return X;
  };
  // Zeroing the last coordinate of every node collapses the element into a plane, so the
  // determinant is zero at every point.
  const auto flat = [](std::vector<double> X, int32_t d) {
    for (std::size_t k = static_cast<std::size_t>(d - 1); k < X.size(); k += static_cast<std::size_t>(d)) X[k] = 0.0;
    return X;
  };
  struct Case {
    const char* label;
    ElementTypeCode type;
    int32_t d;
    std::vector<double> X;
    const char* message;
  };
  const std::vector<double> hexa = placeNodes(kElementHexa8, 3, frustum);
  const std::vector<double> tetra = placeNodes(kElementTetra4, 3, affineTetrahedron);
  const std::vector<double> tetra10 = placeNodes(kElementTetra10, 3, affineTetrahedron);
  const std::vector<double> triangle = placeNodes(kElementTri3, 2, affineTriangle);
  // The hexa8 default rule counts 9 points (8 Gauss points plus the centre). Each message tail
  // gives the sign or zero of the first point's determinant.
  const std::vector<Case> cases = {
      {"inverted hexa8", kElementHexa8, 3, mirrored(hexa, 3), "of its 9 integration points (-"},
      {"flat hexa8", kElementHexa8, 3, flat(hexa, 3), "of its 9 integration points (0 at the first)"},
      {"inverted tetra4", kElementTetra4, 3, mirrored(tetra, 3), "of its 1 integration points (-"},
      {"flat tetra4", kElementTetra4, 3, flat(tetra, 3), "of its 1 integration points (0 at the first)"},
      {"inverted tetra10", kElementTetra10, 3, mirrored(tetra10, 3), "integration points (-"},
      {"collapsed tri3", kElementTri3, 2, flat(triangle, 2), "of its 1 integration points (0 at the first)"},
      {"flat quad4", kElementQuad4, 2, flat(placeNodes(kElementQuad4, 2, bilinearQuad), 2), "(0 at the first)"},
  };
  for (const Case& c : cases) {
    // The window is cleared per case, so each search sees only the output of the case at hand.
    window_.clear();
    EXPECT_THROW(elementKinematics(input(c.type, c.d, c.X, c.X), kin_), ProcessError) << c.label;
    const std::string log = windowText();
    EXPECT_NE(log.find("Error! Element 5 is inverted or flat in the mesh: its Jacobian determinant is not above 0 at "
                       "any "),
              std::string::npos)
        << c.label << "\n" << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.label << "\n" << log;
  }

  // The reference of an updated-Lagrangian step is the last converged state, which the
  // deformation may have spoilt: repaired and reported as before.
  window_.clear();
  // The same mirrored hexa fails as a mesh element above. Under the updated-Lagrangian formulation
  // it is repaired and marked distorted instead, with no error.
  const std::vector<double> spoilt = mirrored(hexa, 3);
  ElementKinematicsInput updated = input(kElementHexa8, 3, spoilt, spoilt);
  updated.formulation = -kKwUpdatedLagrangian;
  elementKinematics(updated, kin_);
  EXPECT_TRUE(kin_.distorted);
  EXPECT_EQ(windowText().find("Error"), std::string::npos);
}

// The same judgement before the analysis, over the mesh in the record store.
TEST_F(KinematicsTest, TheMeshCheckStopsAtAnElementWithoutVolume) {
  // Mesh node numbers continue across writes, so each element gets fresh nodes unless repeat says
  // otherwise.
  int32_t nextNode = 1;
  // Writes the element with fresh nodes at the coordinates (d per node); nodes may repeat.
  const auto write = [&nextNode](int32_t e, ElementTypeCode type, int32_t d, const std::vector<double>& X,
                                 std::vector<int32_t> repeat = {}) {
    // The record is the type followed by node numbers. A repeat entry k >= 0 reuses the number
    // already written for node k, found at record[k + 1] because record[0] holds the type.
    const int32_t n = static_cast<int32_t>(X.size()) / d;
    std::vector<int32_t> record{type};
    for (int32_t k = 0; k < n; ++k) {
      const int32_t same = k < static_cast<int32_t>(repeat.size()) ? repeat[static_cast<std::size_t>(k)] : -1;
      if (same >= 0) {
        record.push_back(record[static_cast<std::size_t>(same + 1)]);
        continue;
      }
      mdbWriteRealRecord(kDbNode, nextNode, X.data() + k * d, d);
      record.push_back(nextNode++);
    }
    mdbWriteIntRecord(kDbElement, e, record.data(), static_cast<int32_t>(record.size()));
  };
  const auto box = [](const double* xi, double* x) {
    for (int32_t i = 0; i < 3; ++i) x[i] = xi[i] + 1.0;
  };
  // Entries 6..8 (node 2) take node 0's coordinates and entries 18..20 (node 6) take node 4's.
  // This collapses a face onto an edge, matching the repeat list given to write below.
  std::vector<double> wedge = placeNodes(kElementHexa8, 3, box);
  for (int32_t i = 0; i < 3; ++i) {
    wedge[static_cast<std::size_t>(6 + i)] = wedge[static_cast<std::size_t>(i)];
    wedge[static_cast<std::size_t>(18 + i)] = wedge[static_cast<std::size_t>(12 + i)];
  }
  std::vector<double> inverted = placeNodes(kElementTetra10, 3, affineTetrahedron);
  for (std::size_t k = 0; k < inverted.size(); k += 3) inverted[k] = -inverted[k];

  initSchema(3);
  write(1, kElementHexa8, 3, placeNodes(kElementHexa8, 3, frustum));
  // The repeat list makes nodes 2 and 6 share the numbers of nodes 0 and 4, so the wedge is stored
  // with six distinct nodes.
  write(2, kElementHexa8, 3, wedge, {-1, -1, 0, -1, -1, -1, 4, -1});
  write(3, kElementTetra4, 3, placeNodes(kElementTetra4, 3, affineTetrahedron));
  write(4, kElementQuad4, 3, std::vector<double>(12, 0.0));  // a plane type is not judged in 3-D
  // The mesh set-up's call, through the check the element code installs.
  installElementHooks();
  // All four elements pass: the frustum, the wedge written as a hexahedron, the affine tetrahedron
  // and the flat quad that is not judged in 3-D. Nothing is written to the window or the log.
  checkMeshElementGeometry();
  EXPECT_TRUE(windowText().empty()) << windowText();
  EXPECT_TRUE(logFileText().empty()) << logFileText();

  // Adding one inverted tetra10 makes the whole check throw, and the message names element 7.
  write(7, kElementTetra10, 3, inverted);
  EXPECT_THROW(checkMeshElementGeometry(), ProcessError);
  EXPECT_NE(windowText().find("Error! Element 7 is inverted or flat in the mesh"), std::string::npos) << windowText();

  // A tetra10 whose first mid-side node sits a quarter along its edge (the crack-tip element,
  // its determinant 0 at the corner) passes; one whose mid-side node sits on the corner folds
  // there: the edge's row of the Jacobian at the corner is minus the edge, so the determinant
  // is minus that of the affine map, -3.543, though all four integration points see volume.
  mdbReset();
  window_.clear();
  initSchema(3);
  nextNode = 1;
  // Entries 3..5 are node 1, moved a quarter of the way from node 0 towards node 2. In the second
  // copy node 1 lands on node 0.
  std::vector<double> quarter = placeNodes(kElementTetra10, 3, affineTetrahedron);
  std::vector<double> onCorner = quarter;
  for (std::size_t i = 0; i < 3; ++i) {
    quarter[3 + i] = quarter[i] + 0.25 * (quarter[6 + i] - quarter[i]);
    onCorner[3 + i] = onCorner[i];
  }
  // Element 1 uses mesh nodes 1..10, so the folded element 2 starts at mesh node 11. That is the
  // "node 11 of the mesh" in the message, at its first node, reported as node 1.
  write(1, kElementTetra10, 3, quarter);
  checkMeshElementGeometry();
  EXPECT_TRUE(windowText().empty()) << windowText();
  write(2, kElementTetra10, 3, onCorner);
  EXPECT_THROW(checkMeshElementGeometry(), ProcessError);
  EXPECT_NE(windowText().find("Error! Element 2 of the mesh file "), std::string::npos) << windowText();
  EXPECT_NE(windowText().find(" folds over itself: its Jacobian determinant is -3.543 at its node 1 (node 11 of the "
                              "mesh), above 0 at other points"),
            std::string::npos)
      << windowText();

  // In two dimensions a clockwise quadrilateral passes; a collapsed triangle does not.
  mdbReset();
  window_.clear();
  initSchema(2);
  std::vector<double> clockwise = placeNodes(kElementQuad4, 2, bilinearQuad);
  // Negating y makes the quad clockwise, which passes in 2-D. The three collinear points written
  // as element 3 have zero area and fail.
  for (std::size_t k = 1; k < clockwise.size(); k += 2) clockwise[k] = -clockwise[k];
  write(1, kElementQuad4, 2, clockwise);
  write(2, kElementTri3, 2, placeNodes(kElementTri3, 2, affineTriangle));
  checkMeshElementGeometry();
  EXPECT_TRUE(windowText().empty()) << windowText();
  write(3, kElementTri3, 2, {0.0, 0.0, 1.0, 1.0, 2.0, 2.0});
  EXPECT_THROW(checkMeshElementGeometry(), ProcessError);
  EXPECT_NE(windowText().find("Error! Element 3 is inverted or flat in the mesh: its Jacobian determinant is not "
                              "above 0 at any of its 1 integration points (0 at the first)"),
            std::string::npos)
      << windowText();
}

// On a pool of threads the mesh is checked in runs of elements side by side: the run still
// stops at the lowest faulty element, whichever run a thread finishes first.
TEST_F(KinematicsTest, TheMeshCheckOnAPoolStopsAtTheLowestFaultyElement) {
  initSchema(3);
  runState().recordStoreClearPending = 1;
  // Requests four worker threads, applies the settings and holds a pool for the test's duration.
  // The check then splits the elements into runs across the threads.
  runState().workerThreadSetting = 4;
  threadSettings();
  ThreadPoolGuard pool;
  ASSERT_EQ(threadPoolSize(), 4);
  window_.clear();
  int32_t nextNode = 1;
  const auto write = [&nextNode](int32_t e, ElementTypeCode type, const std::vector<double>& X) {
    std::vector<int32_t> record{type};
    for (std::size_t k = 0; k < X.size(); k += 3) {
      mdbWriteRealRecord(kDbNode, nextNode, X.data() + k, 3);
      record.push_back(nextNode++);
    }
    mdbWriteIntRecord(kDbElement, e, record.data(), static_cast<int32_t>(record.size()));
  };
  const std::vector<double> sound = placeNodes(kElementHexa8, 3, frustum);
  std::vector<double> inverted = sound;
  for (std::size_t k = 0; k < inverted.size(); k += 3) inverted[k] = -inverted[k];
  std::vector<double> onCorner = placeNodes(kElementTetra10, 3, affineTetrahedron);
  for (std::size_t i = 0; i < 3; ++i) onCorner[3 + i] = onCorner[i];
  constexpr int32_t kElements = 5000;
  // 5000 sound hexahedra pass first, so any later throw comes from the faults written afterwards.
  for (int32_t e = 1; e <= kElements; ++e) write(e, kElementHexa8, sound);
  installElementHooks();
  checkMeshElementGeometry();
  EXPECT_TRUE(windowText().empty()) << windowText();

  // Faults in three runs of elements, the lowest folded, the others inverted.
  write(4700, kElementHexa8, inverted);
  write(1300, kElementHexa8, inverted);
  write(1200, kElementTetra10, onCorner);
  write(3100, kElementTetra10, onCorner);
  // Each round repairs the lowest fault found so far. The expected element therefore goes 1200,
  // 1300, 3100, 4700, and its kind alternates between folded and inverted.
  for (const int32_t fixedUpTo : {0, 1200, 1300, 3100}) {
    SCOPED_TRACE(fixedUpTo);
    if (fixedUpTo > 0) write(fixedUpTo, kElementHexa8, sound);
    window_.clear();
    EXPECT_THROW(checkMeshElementGeometry(), ProcessError);
    const std::string log = windowText();
    const int32_t expected = fixedUpTo == 0 ? 1200 : fixedUpTo == 1200 ? 1300 : fixedUpTo == 1300 ? 3100 : 4700;
    const bool folded = expected == 1200 || expected == 3100;
    EXPECT_NE(log.find("Error! Element " + std::to_string(expected) +
                       (folded ? " of the mesh file " : " is inverted or flat in the mesh")),
              std::string::npos)
        << log;
    if (folded) {
      EXPECT_NE(log.find(" folds over itself: its Jacobian determinant is -3.543 at its node 1"), std::string::npos)
          << log;
    }
    // The first and last "Error!" coincide, so exactly one element is reported even though several
    // threads may find faults.
    EXPECT_EQ(log.find("Error!"), log.rfind("Error!")) << log;
  }
  // With the last fault repaired the mesh passes again.
  write(4700, kElementHexa8, sound);
  window_.clear();
  checkMeshElementGeometry();
  EXPECT_TRUE(windowText().empty()) << windowText();
}

TEST_F(KinematicsTest, AWedgeWrittenAsAHexahedronIsIntegratedWithoutComplaint) {
  // The face xi = -1 (nodes 0, 2, 4, 6) collapsed onto its edge: nodes 2 and 6 on nodes 0 and 4.
  std::vector<double> X = placeNodes(kElementHexa8, 3, [](const double* xi, double* x) {
    for (int32_t i = 0; i < 3; ++i) x[i] = xi[i] + 1.0;
  });
  for (int32_t i = 0; i < 3; ++i) {
    X[static_cast<std::size_t>(6 + i)] = X[static_cast<std::size_t>(0 + i)];
    X[static_cast<std::size_t>(18 + i)] = X[static_cast<std::size_t>(12 + i)];
  }
  ElementKinematicsInput in = input(kElementHexa8, 3, X, X, kKwIntgauss);
  // The node numbers repeat to match the collapsed corners (node 2 is node 1's number, node 6 is
  // node 5's). in.nodes is set again because nodes_ was reassigned.
  nodes_ = {1, 2, 1, 4, 5, 6, 5, 8};
  in.nodes = nodes_.data();
  elementKinematics(in, kin_);
  // The interior Gauss points all see a positive determinant, so the wedge integrates to half of 2
  // * 2 * 2 with no distortion flag and no log line.
  EXPECT_TRUE(near(kin_.volume, 4.0, 1e-12, 1e-12)) << "a wedge of 2 x 2 x 2 over two";
  EXPECT_FALSE(kin_.distorted);
  EXPECT_TRUE(logFileText().empty()) << logFileText();
}

TEST_F(KinematicsTest, InvertedTetrahedronFallsBackToItsReferenceVolume) {
  const std::vector<double> X = placeNodes(kElementTetra4, 3, affineTetrahedron);
  std::vector<double> x = X;
  // Negating z in the current configuration mirrors the tetrahedron, so its current volume is -V0.
  for (std::size_t k = 0; k < 4; ++k) x[3 * k + 2] = -x[3 * k + 2];  // mirrored: inverted
  elementKinematics(input(kElementTetra4, 3, X, x), kin_);
  const double V0 = tetrahedronMapVolume();
  EXPECT_TRUE(near(kin_.weight[0], V0));
  EXPECT_TRUE(near(kin_.volume, V0));
  EXPECT_TRUE(near(kin_.referenceVolume, V0));
  // The fallback takes the reference configuration throughout: weight, both volumes and the 3 x 4
  // current derivatives equal the reference ones.
  for (std::size_t j = 0; j < 12; ++j) EXPECT_TRUE(near(kin_.dNdx[j], kin_.dNdX[j]));
  char expected[160];
  // The expected log line prints the signed current volume (-V0) and the reference volume with %g,
  // so it must match the library's formatting exactly.
  std::snprintf(expected, sizeof expected,
                "Warning! Distorted element 5 volume is %g/old %g/new (deformation/load rate is too fast?)\n", -V0, V0);
  EXPECT_EQ(logFileText(), expected);
}

TEST_F(KinematicsTest, CollapsedTriangleKeepsItsReferenceAreaAndGradients) {
  const std::vector<double> X = placeNodes(kElementTri3, 2, affineTriangle);
  // Three collinear current points give zero area, logged as "0/old", and the reference area and
  // gradients are kept.
  const std::vector<double> x = {0.0, 0.0, 1.0, 1.0, 2.0, 2.0};  // on one line
  elementKinematics(input(kElementTri3, 2, X, x), kin_);
  EXPECT_TRUE(near(kin_.weight[0], kTriangleArea));
  EXPECT_TRUE(near(kin_.referenceVolume, kTriangleArea));
  for (std::size_t j = 0; j < 6; ++j) EXPECT_TRUE(near(kin_.dNdx[j], kin_.dNdX[j]));
  EXPECT_NE(logFileText().find("Warning! Distorted element 5 volume is 0/old"), std::string::npos);
}

TEST_F(KinematicsTest, AxisymmetricTriangleWeighsTwoPiRTimesItsArea) {
  const std::vector<double> X = placeNodes(kElementTri3, 2, affineTriangle);
  ElementKinematicsInput in = input(kElementTri3, 2, X, X);
  in.axisymmetric = true;
  elementKinematics(in, kin_);
  // The one-point rule's radius is the mean of the three nodes' first coordinates, so the weight
  // is 2 pi r times the area. This is exact because r is linear over the triangle.
  const double r = (X[0] + X[2] + X[4]) / 3.0;
  EXPECT_TRUE(near(kin_.weight[0], 2.0 * M_PI * r * kTriangleArea, 1e-12, 1e-12));
}

TEST_F(KinematicsTest, ExtraSolverNodesCarryNoShapeFunction) {
  const std::vector<double> X = placeNodes(kElementHexa8, 3, frustum);
  ElementKinematicsInput in = input(kElementHexa8, 3, X, X);
  // Two extra solver nodes numbered 99 follow the eight mesh nodes. The arrays then take
  // solverNodeCount = 10 as the node stride.
  nodes_.resize(10, 99);
  in.nodes = nodes_.data();
  in.solverNodeCount = 10;
  in.integrationKeyword = kKwIntgauss;
  elementKinematics(in, kin_);
  // The entries of nodes 8 and 9 must be exactly zero, in the shape values and in each direction's
  // derivative row a * 10 + k.
  for (int32_t p = 0; p < kin_.evaluatedPoints(); ++p) {
    for (int32_t k = 8; k < 10; ++k) {
      EXPECT_EQ(kin_.shape(p)[k], 0.0);
      for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(kin_.currentDerivatives(p)[a * 10 + k], 0.0);
    }
  }
}

// The 64-node brick counts and builds its 4 x 4 x 4 Gauss points.
TEST_F(KinematicsTest, Hexa64TakesItsFourByFourByFourRule) {
  const std::vector<double> X = placeNodes(kElementHexa64, 3, frustum);
  ElementKinematicsInput in = input(kElementHexa64, 3, X, X);
  // A count-only call reports the same 64 points as the full evaluation, and neither one writes an
  // error.
  in.countOnly = true;
  elementKinematics(in, kin_);
  EXPECT_EQ(kin_.pointCount, 64);
  in.countOnly = false;
  elementKinematics(in, kin_);
  EXPECT_EQ(kin_.pointCount, 64);
  EXPECT_EQ(windowText().find("Error!"), std::string::npos);
}

TEST_F(KinematicsTest, RunSettingsComeFromTheMaterialTheSystemAndTheLayout) {
  resetAnalysisLayout();
  runState().dimension = 2;
  auto model = std::make_unique<cfeamodel>();
  model->system.reset(std::make_unique<csystem>());
  model->system->opt_axisymmetric = 1;
  // Material index 0 holds null and index 1 a material with the Lobatto keyword. Indices 0, 7
  // (past the list) and -1 must all fall back to the default rule.
  model->material.append(nullptr);
  auto material = std::make_unique<cmaterial>();
  material->integrationKeyword = kKwIntlobatto;
  model->material.append(std::move(material));
  AnalysisLayout& a = analysisLayout();
  a.model = model.get();
  // The dynamic switch, the velocity group flag and the geometric mode set here are what
  // applyRunSettings copies into the input, along with the dimension and the system's axisymmetric
  // option.
  a.dynamicSwitch = -kKwOn;
  a.geometricMatrixMode = 2;
  *a.switchFlag(kGroupVelocity) = 1;
  ElementKinematicsInput in;
  const struct {
    int32_t material;
    KeywordCode keyword;
  } cases[] = {{1, kKwIntlobatto}, {0, kKwDefault}, {7, kKwDefault}, {-1, kKwDefault}};
  for (const auto& c : cases) {
    in.material = c.material;
    applyRunSettings(in);
    EXPECT_EQ(in.integrationKeyword, c.keyword) << c.material;
  }
  EXPECT_EQ(in.dimension, 2);
  EXPECT_TRUE(in.axisymmetric);
  EXPECT_TRUE(in.dynamicStage);
  EXPECT_TRUE(in.velocitySwitch);
  EXPECT_EQ(in.geometricMatrixMode, 2);
  // The layout's model pointer is cleared before the owning unique_ptr goes out of scope, and the
  // layout is reset.
  a.model = nullptr;
  resetAnalysisLayout();
}

// ---- Shells ----

// A flat plate in the plane z = 0 with unit directors along z: the weights sum to the area times
// the thickness.
TEST_F(KinematicsTest, FlatShellsIntegrateTheirVolume) {
  const double h = 0.2;
  const struct {
    ElementTypeCode type;
    Map map;
    double area;
  } cases[] = {{kElementShell4, bilinearQuad, quadArea()},
               {kElementShell9, bilinearQuad, quadArea()},
               {kElementShell3, affineTriangle, kTriangleArea},
               {kElementShell6, affineTriangle, kTriangleArea}};
  for (const auto& c : cases) {
    const int32_t n = elementTypeInfo(c.type)->nodeCount;
    const std::vector<double> X = placeNodes(c.type, 3, c.map);
    // Unit directors along z at every node. The same array serves as reference, current and
    // committed directors, so the shell is undeformed.
    std::vector<double> directors(static_cast<std::size_t>(3 * n), 0.0);
    for (int32_t k = 0; k < n; ++k) directors[static_cast<std::size_t>(3 * k + 2)] = 1.0;
    ElementKinematicsInput in = input(c.type, 3, X, X);
    in.shellFlag = true;
    in.shell.thickness = h;
    in.shell.referenceDirectors = in.shell.currentDirectors = in.shell.committedDirectors = directors.data();
    elementKinematics(in, kin_);
    double sum = 0.0;
    for (int32_t p = 0; p < kin_.pointCount; ++p) sum += kin_.weight[static_cast<std::size_t>(p)];
    // Each plate lies in z = 0 because the 2-D maps leave the third coordinate zero. Its weights
    // therefore sum to the area times the 0.2 thickness.
    EXPECT_TRUE(near(sum, c.area * h, 1e-12, 1e-10)) << elementTypeInfo(c.type)->name;
  }
}

// A director rotation omega, the same at every node, turns the directors by omega x v: with
// v = z and omega = y, u_x = z, so the only strain is the engineering shear xz = 1.
TEST_F(KinematicsTest, ShellRotationColumnsGiveTheStrainOfADirectorRotation) {
  const double h = 0.2;
  const std::vector<double> X = placeNodes(kElementShell4, 3, bilinearQuad);
  // Six frame entries per node: a = (1,0,0) in the first three and b = (0,1,0) in the next three
  // (entry 4 is b_y).
  std::vector<double> directors(12, 0.0), frames(24, 0.0);
  for (int32_t k = 0; k < 4; ++k) {
    directors[static_cast<std::size_t>(3 * k + 2)] = 1.0;
    frames[static_cast<std::size_t>(6 * k)] = 1.0;      // a = x
    frames[static_cast<std::size_t>(6 * k + 4)] = 1.0;  // b = y
  }
  ElementKinematicsInput in = input(kElementShell4, 3, X, X);
  in.shellFlag = in.shellRotationFlag = true;
  in.velocitySwitch = true;
  in.geometricMatrixMode = 1;
  in.shell.thickness = h;
  in.shell.referenceDirectors = in.shell.currentDirectors = in.shell.committedDirectors = directors.data();
  in.shell.directorFrames = frames.data();
  elementKinematics(in, kin_);
  const StrainOperatorSet& ops = kin_.operators;
  ASSERT_EQ(ops.dofPerNode(), 6);
  for (int32_t p = 0; p < kin_.pointCount; ++p) {
    for (int32_t row = 0; row < 6; ++row) {
      double strain = 0.0;
      // Column 3 + 1 is the rotation about the second frame axis b = y. Summing it over all nodes
      // gives the strain of a uniform unit rotation, nonzero only in row 2 (xz).
      for (int32_t k = 0; k < 4; ++k) strain += ops.b(p, row, k, 3 + 1);
      EXPECT_TRUE(near(strain, row == 2 ? 1.0 : 0.0, 1e-12)) << "point " << p << " row " << row;
    }
    double gradient = 0.0;
    // The same rotation gives du_x/dz = 1 in the displacement gradient entry (0, 2).
    for (int32_t k = 0; k < 4; ++k) gradient += ops.g(p, 0, 2, k, 3 + 1);
    EXPECT_TRUE(near(gradient, 1.0, 1e-12));
  }
}

// ---- Strain operators ----

// Engineering strains of the operator at point p for nodal displacements u (S x d).
std::array<double, 6> strainOf(const StrainOperatorSet& ops, int32_t p, const std::vector<double>& u, int32_t d,
                               bool reference = false) {
  // Sums B (or B0) times the nodal values. Exactly d columns per node are read from u, so it suits
  // operators whose dof per node is d.
  std::array<double, 6> e{};
  for (int32_t row = 0; row < 6; ++row) {
    for (int32_t k = 0; k < ops.nodeCount(); ++k) {
      for (int32_t j = 0; j < d; ++j) {
        e[static_cast<std::size_t>(row)] +=
            (reference ? ops.b0(p, row, k, j) : ops.b(p, row, k, j)) * u[static_cast<std::size_t>(k * d + j)];
      }
    }
  }
  return e;
}

TEST_F(KinematicsTest, BlendedOperatorsKeepAConstantStrainFieldAndGiveRigidMotionsNoStrain) {
  const std::vector<double> X = placeNodes(kElementHexa8, 3, frustum);
  const double A[3][3] = {{0.01, 0.02, -0.03}, {0.005, -0.02, 0.01}, {0.015, 0.0, 0.03}};
  const double W[3][3] = {{0.0, 0.02, -0.01}, {-0.02, 0.0, 0.03}, {0.01, -0.03, 0.0}};
  // u = A X gives a constant displacement gradient A. The rigid field is a translation 0.3 (i + 1)
  // plus W X with W antisymmetric, a small rotation with zero linear strain.
  std::vector<double> u(24), rigid(24);
  for (int32_t k = 0; k < 8; ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      u[static_cast<std::size_t>(3 * k + i)] = 0.0;
      rigid[static_cast<std::size_t>(3 * k + i)] = 0.3 * (i + 1);
      for (int32_t j = 0; j < 3; ++j) {
        u[static_cast<std::size_t>(3 * k + i)] += A[i][j] * X[static_cast<std::size_t>(3 * k + j)];
        rigid[static_cast<std::size_t>(3 * k + i)] += W[i][j] * X[static_cast<std::size_t>(3 * k + j)];
      }
    }
  }
  for (double nu : {0.3, 0.49}) {
    ElementKinematicsInput in = input(kElementHexa8, 3, X, X);
    in.velocitySwitch = true;
    in.poissonRatio = nu;
    elementKinematics(in, kin_);
    ASSERT_EQ(kin_.extraPointCount, 1);
    for (int32_t p = 0; p < kin_.pointCount; ++p) {
      for (bool reference : {false, true}) {
        const auto e = strainOf(kin_.operators, p, u, 3, reference);
        const auto r = strainOf(kin_.operators, p, rigid, 3, reference);
        for (int32_t row = 0; row < 6; ++row) {
          const int32_t i = kStrainRowFirst[row], j = kStrainRowSecond[row];
          // B0 holds only the blended normal rows.
          if (reference && i != j) continue;
          // Normal rows expect A[i][i] and the engineering shear rows A[i][j] + A[j][i]. For a
          // linear field the mean dilatation equals each point's, so blending changes nothing.
          const double expected = i == j ? A[i][i] : A[i][j] + A[j][i];
          EXPECT_TRUE(near(e[static_cast<std::size_t>(row)], expected, 1e-13)) << "row " << row;
          EXPECT_TRUE(near(r[static_cast<std::size_t>(row)], 0.0, 1e-13)) << "row " << row;
        }
      }
    }
  }
}

TEST_F(KinematicsTest, BlendIsMTimesThePlainOperatorPlusTheRestTimesBBar) {
  const struct {
    double nu;
    bool dynamic;
    double m;
  } rows[] = {{0.3, false, 0.05}, {0.3, true, 0.1}, {0.5, false, 0.15}, {0.5, true, 0.15}};
  const std::vector<double> X = placeNodes(kElementHexa8, 3, frustum);
  for (const auto& row : rows) {
    EXPECT_TRUE(near(bbarBlendParameter(row.nu, row.dynamic), row.m));
    ElementKinematicsInput in = input(kElementHexa8, 3, X, X);
    in.velocitySwitch = true;
    in.poissonRatio = row.nu;
    in.dynamicStage = row.dynamic;
    elementKinematics(in, kin_);
    // Point 8 is the extra centre point of the default rule, whose derivatives serve as the mean
    // in B-bar.
    const double* centre = kin_.currentDerivatives(8);
    for (int32_t p = 0; p < 8; ++p) {
      const double* dN = kin_.currentDerivatives(p);
      for (int32_t i = 0; i < 3; ++i) {
        const int32_t r = kStrainRowOfPair[i][i];
        for (int32_t k = 0; k < 8; ++k) {
          for (int32_t j = 0; j < 3; ++j) {
            const double plain = i == j ? dN[j * 8 + k] : 0.0;
            // B-bar's normal row i adds a third of (centre - point) dN_j to each column j. With m
            // = 0.05 the operator is 0.05 plain + 0.95 B-bar.
            const double bbar = (i == j ? dN[j * 8 + k] : 0.0) + (centre[j * 8 + k] - dN[j * 8 + k]) / 3.0;
            EXPECT_TRUE(near(kin_.operators.b(p, r, k, j), row.m * plain + (1.0 - row.m) * bbar, 1e-13));
          }
        }
      }
    }
  }
}

// The blend of a quad4: every blended normal row is its plain row plus e (mean div - div), div the
// point's dilatation operator (the sum of its plain normal rows: dN/dx, dN/dy and in an
// axisymmetric model N/r) and the mean over the points weighted by their volumes. So the
// dilatation of the blended rows is m div + (1 - m) mean div in plane strain and axisymmetric
// models, whose out-of-plane row (zz, the hoop row) is blended too; plane stress blends xx and yy
// alone (div + 2 e (mean div - div)) and leaves zz empty. sum w (B_bar - B) = 0 row by row, and outOfPlaneBlendStrain gives the
// blend's share of the zz row.
TEST_F(KinematicsTest, PlaneBlendTakesTheOutOfPlaneRowWhereItExists) {
  std::vector<double> X = placeNodes(kElementQuad4, 2, bilinearQuad);
  // Shifting x by 1 keeps every node and point off the axis, so N/r stays finite in the
  // axisymmetric case.
  for (int32_t k = 0; k < 4; ++k) X[static_cast<std::size_t>(2 * k)] += 1.0;  // off the axis
  const std::vector<double> u = {0.01, -0.02, 0.03, 0.005, -0.015, 0.02, 0.025, -0.01};
  const char* models[] = {"plane stress", "plane strain", "axisymmetric"};
  for (int32_t model = 0; model < 3; ++model) {
    for (double nu : {0.3, 0.4999}) {
      SCOPED_TRACE(std::string(models[model]) + ", nu " + std::to_string(nu));
      ElementKinematicsInput in = input(kElementQuad4, 2, X, X);
      in.velocitySwitch = true;
      in.poissonRatio = nu;
      in.planeStress = model == 0;
      in.axisymmetric = model == 2;
      elementKinematics(in, kin_);
      ASSERT_EQ(kin_.extraPointCount, 1);
      // With m = 0.05 (nu = 0.3, static), e = 0.95 / 3 is about 0.317, the share each blended
      // normal row takes of (mean div - div).
      const double m = bbarBlendParameter(nu, false), e = (1.0 - m) / 3.0;
      const StrainOperatorSet& ops = kin_.operators;
      // The plain rows xx, yy, zz of node k at column j, and the dilatation they sum to.
      const auto plain = [&](int32_t p, int32_t row, int32_t k, int32_t j) {
        const double* dN = kin_.currentDerivatives(p);
        if (row == 0) return j == 0 ? dN[k] : 0.0;
        if (row == 3) return j == 1 ? dN[4 + k] : 0.0;
        // Row 5 (zz) is nonzero only axisymmetrically, as the hoop term N/r in the radial column j
        // = 0.
        return model == 2 && j == 0 ? kin_.shape(p)[k] / kin_.pointCoordinates(p)[0] : 0.0;
      };
      const auto div = [&](int32_t p, int32_t k, int32_t j) {
        return plain(p, 0, k, j) + plain(p, 3, k, j) + (model == 0 ? 0.0 : plain(p, 5, k, j));
      };
      // The mean is weighted over the four points only, although the element also has an extra
      // point. Dividing by their summed weight later gives the centre value.
      double mean[4][2] = {}, volume = 0.0;
      for (int32_t p = 0; p < 4; ++p) {
        const double w = kin_.weight[static_cast<std::size_t>(p)];
        volume += w;
        for (int32_t k = 0; k < 4; ++k)
          for (int32_t j = 0; j < 2; ++j) mean[k][j] += w * div(p, k, j);
      }
      double sums[3][4][2] = {};
      for (int32_t p = 0; p < 4; ++p) {
        const double w = kin_.weight[static_cast<std::size_t>(p)];
        double zz = 0.0, plainZz = 0.0;
        for (int32_t k = 0; k < 4; ++k) {
          for (int32_t j = 0; j < 2; ++j) {
            const double centre = mean[k][j] / volume;
            const double dilatation = ops.b(p, 0, k, j) + ops.b(p, 3, k, j) + (model == 0 ? 0.0 : ops.b(p, 5, k, j));
            // Plane stress: two rows of e, so a third of the mean's share is left out.
            const double blended = model == 0 ? div(p, k, j) + 2.0 * e * (centre - div(p, k, j))
                                              : m * div(p, k, j) + (1.0 - m) * centre;
            // The blended rows sum to m div + (1 - m) mean in plane strain and axisymmetric
            // models. In plane stress only two rows carry e, hence div + 2 e (mean - div).
            EXPECT_TRUE(near(dilatation, blended, 1e-12));
            for (int32_t q = 0; q < 3; ++q) {
              const int32_t row = q == 0 ? 0 : q == 1 ? 3 : 5;
              const double expected = plain(p, row, k, j) + (model == 0 && row == 5 ? 0.0 : e * (centre - div(p, k, j)));
              EXPECT_TRUE(near(ops.b(p, row, k, j), expected, 1e-12)) << "row " << row;
              EXPECT_TRUE(near(ops.b0(p, row, k, j), expected, 1e-12)) << "row " << row;
              sums[q][k][j] += w * (ops.b(p, row, k, j) - plain(p, row, k, j));
            }
            zz += ops.b(p, 5, k, j) * u[static_cast<std::size_t>(2 * k + j)];
            plainZz += plain(p, 5, k, j) * u[static_cast<std::size_t>(2 * k + j)];
          }
        }
        if (model != 0) {
          // outOfPlaneBlendStrain must give the blend's share of the zz strain: the blended zz row
          // applied to u, minus the plain zz row applied to u.
          EXPECT_TRUE(near(outOfPlaneBlendStrain(ops.B(p), 4, 4, 2, u.data(), 2, 0, 1), zz - plainZz, 1e-12));
        }
      }
      // Because the mean is the weighted average, the weighted sum of (blended - plain) over the
      // points vanishes for every row, node and column.
      for (int32_t q = 0; q < 3; ++q)
        for (int32_t k = 0; k < 4; ++k)
          for (int32_t j = 0; j < 2; ++j) EXPECT_TRUE(near(sums[q][k][j], 0.0, 1e-12));
    }
  }
}

TEST_F(KinematicsTest, StrainEnrichedElementsAreNotBlended) {
  const std::vector<double> X = placeNodes(kElementHexa8, 3, frustum);
  ElementKinematicsInput in = input(kElementHexa8, 3, X, X);
  in.velocitySwitch = true;
  in.strainEnriched = true;
  elementKinematics(in, kin_);
  // A strain-enriched element gets no extra point and its rows are plain. The xx row equals dN/dx
  // exactly, with nothing in the y column.
  EXPECT_EQ(kin_.extraPointCount, 0);
  const double* dN = kin_.currentDerivatives(0);
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(kin_.operators.b(0, 0, k, 0), dN[k]);
    EXPECT_EQ(kin_.operators.b(0, 0, k, 1), 0.0);
  }
}

TEST_F(KinematicsTest, PlaneOperatorsFillTheInPlaneRowsAndTheHoopRowWhenAxisymmetric) {
  const std::vector<double> X = placeNodes(kElementQuad4, 2, bilinearQuad);
  for (bool axisymmetric : {false, true}) {
    ElementKinematicsInput in = input(kElementQuad4, 2, X, X, kKwIntgauss);
    in.velocitySwitch = true;
    in.axisymmetric = axisymmetric;
    in.geometricMatrixMode = 1;
    elementKinematics(in, kin_);
    const StrainOperatorSet& ops = kin_.operators;
    for (int32_t p = 0; p < kin_.pointCount; ++p) {
      const double* dN = kin_.currentDerivatives(p);
      const double r = kin_.pointCoordinates(p)[0];
      // Row 1 (xy) holds dN/dy in the x column and dN/dx in the y column, and rows 2 and 4 (xz,
      // yz) stay empty. The gradient entries (1,0) and (0,1) take dN/dx and dN/dy.
      for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(ops.b(p, 0, k, 0), dN[k]);
        EXPECT_EQ(ops.b(p, 1, k, 0), dN[4 + k]);
        EXPECT_EQ(ops.b(p, 1, k, 1), dN[k]);
        EXPECT_EQ(ops.b(p, 3, k, 1), dN[4 + k]);
        EXPECT_EQ(ops.b(p, 2, k, 0), 0.0);
        EXPECT_EQ(ops.b(p, 4, k, 1), 0.0);
        EXPECT_TRUE(near(ops.b(p, 5, k, 0), axisymmetric ? kin_.shape(p)[k] / r : 0.0));
        EXPECT_EQ(ops.g(p, 1, 0, k, 1), dN[k]);
        EXPECT_EQ(ops.g(p, 0, 1, k, 0), dN[4 + k]);
      }
    }
  }
}

TEST_F(KinematicsTest, DravoAssemblyBuildsUnblendedOperatorsFromTheCallersDerivatives) {
  const std::vector<double> X = placeNodes(kElementQuad4, 2, bilinearQuad);
  ElementKinematicsInput in = input(kElementQuad4, 2, X, X);
  // The default rule adds the centre point. Without the velocity switch no operators are built.
  elementKinematics(in, kin_);  // default rule: four points and the centre, no operators
  ASSERT_EQ(kin_.extraPointCount, 1);
  in.velocitySwitch = true;
  // The assembly takes the derivatives already in kin_, drops the extra point and builds plain
  // rows with no blend.
  dravoStrainAssembly(in, kin_);
  EXPECT_EQ(kin_.extraPointCount, 0);
  EXPECT_EQ(kin_.counts[0], 1);
  EXPECT_EQ(kin_.counts[1], 1);
  EXPECT_EQ(kin_.counts[2], 0);
  for (int32_t p = 0; p < kin_.pointCount; ++p) {
    const double* dN = kin_.currentDerivatives(p);
    for (int32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(kin_.operators.b(p, 0, k, 0), dN[k]);
      EXPECT_EQ(kin_.operators.b(p, 0, k, 1), 0.0);
    }
    // The point coordinates are the shape-weighted nodal coordinates.
    double x = 0.0;
    for (int32_t k = 0; k < 4; ++k) x += kin_.shape(p)[k] * X[static_cast<std::size_t>(2 * k)];
    EXPECT_TRUE(near(kin_.pointCoordinates(p)[0], x));
  }
}

// A Dravo shell patch hands its smoothed d(zeta N)/dx per layer and node and each layer's
// thickness: the rotational columns come from those, not from the (absent) inverse Jacobians.
// With directors along z (frame a = x, b = y) a rotation about y moves u_x by t/2 g, so its
// column holds t/2 g_j in the rows xx, xy and xz.
TEST_F(KinematicsTest, DravoAssemblyTakesTheSmoothedShellGradientsOfEachLayer) {
  constexpr int32_t S = 3, Q = 2;
  const std::vector<double> X = {0.0, 0.0, 0.0, 1.0, 0.1, 0.0, 0.2, 0.9, 0.0};
  const std::vector<double> thickness = {0.2, 0.4};
  // smoothed holds six values per (layer, node): three for the current gradient, then three for
  // the reference gradient, filled below with g and -g.
  std::vector<double> directors(3 * S, 0.0), frames(6 * S, 0.0), smoothed(static_cast<std::size_t>(Q) * S * 6);
  for (int32_t k = 0; k < S; ++k) {
    directors[static_cast<std::size_t>(3 * k + 2)] = 1.0;
    frames[static_cast<std::size_t>(6 * k)] = 1.0;
    frames[static_cast<std::size_t>(6 * k + 4)] = 1.0;
  }
  const auto g = [](int32_t p, int32_t k, int32_t j) { return 0.1 * (k + 1) - 0.3 * j + 0.7 * p; };
  for (int32_t p = 0; p < Q; ++p) {
    for (int32_t k = 0; k < S; ++k) {
      for (int32_t j = 0; j < 3; ++j) {
        smoothed[static_cast<std::size_t>((p * S + k) * 6 + j)] = g(p, k, j);
        smoothed[static_cast<std::size_t>((p * S + k) * 6 + 3 + j)] = -g(p, k, j);
      }
    }
  }
  // No elementKinematics call is made here. The arrays are sized and the shape values (1/3 each)
  // and derivatives are written by hand, with derivative index (p * 3 + c) * S + k.
  kin_.prepare(Q, S, 3);
  kin_.pointCount = Q;
  kin_.extraPointCount = 0;
  kin_.dimension = 3;
  kin_.nodeCount = S;
  for (int32_t p = 0; p < Q; ++p) {
    for (int32_t k = 0; k < S; ++k) {
      kin_.N[static_cast<std::size_t>(p * S + k)] = 1.0 / S;
      for (int32_t c = 0; c < 3; ++c) kin_.dNdx[static_cast<std::size_t>((p * 3 + c) * S + k)] = 0.5 * (k - 1) + 0.1 * c;
    }
  }
  ElementKinematicsInput in;
  in.type = 24;
  in.solverNodeCount = in.meshNodeCount = S;
  in.referenceCoordinates = in.currentCoordinates = X.data();
  in.shellFlag = in.shellRotationFlag = true;
  in.velocitySwitch = true;
  // The element thickness 1.0 is not what scales the rotation columns. Each layer's own 0.2 or 0.4
  // in pointThicknesses is.
  in.shell.thickness = 1.0;
  in.shell.referenceDirectors = in.shell.currentDirectors = in.shell.committedDirectors = directors.data();
  in.shell.directorFrames = frames.data();
  in.shell.smoothedGradients = smoothed.data();
  in.shell.pointThicknesses = thickness.data();
  dravoStrainAssembly(in, kin_);
  StrainOperatorSet& ops = kin_.operators;
  ASSERT_EQ(ops.dofPerNode(), 6);
  EXPECT_EQ(kin_.counts[2], 2);
  for (int32_t p = 0; p < Q; ++p) {
    // Half the layer thickness, 0.1 or 0.2, multiplies g_j in rows xx, xy and xz of the rotation
    // column 4. Row yy stays zero.
    const double half = 0.5 * thickness[static_cast<std::size_t>(p)];
    for (int32_t k = 0; k < S; ++k) {
      for (int32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(ops.shellCurrentGradient(p, k)[j], g(p, k, j));
        EXPECT_EQ(ops.shellReferenceGradient(p, k)[j], -g(p, k, j));
      }
      EXPECT_TRUE(near(ops.b(p, 0, k, 4), half * g(p, k, 0)));
      EXPECT_TRUE(near(ops.b(p, 1, k, 4), half * g(p, k, 1)));
      EXPECT_TRUE(near(ops.b(p, 2, k, 4), half * g(p, k, 2)));
      EXPECT_TRUE(near(ops.b(p, 3, k, 4), 0.0));
      EXPECT_EQ(ops.b(p, 0, k, 0), kin_.currentDerivatives(p)[k]);
    }
  }
}

// A worker evaluates element after element with one PointKinematics and keeps, per thread, what
// the previous element of the same kind left (the cleared operator entries, the shape values of
// the rule). Every array must be bit for bit what a fresh object on a fresh thread gives, also
// when the kinds alternate.
TEST_F(KinematicsTest, ReusedKinematicsGiveTheArraysOfAFreshEvaluation) {
  struct Step {
    const char* label;
    ElementTypeCode type;
    int32_t d;
    Map map;
    KeywordCode keyword;
    bool geometric;
    bool shrink;          // current coordinates 0.9 X
    bool strainEnriched;  // not blended
  };
  // The kinds alternate: blended and plain hexa8, simplices, Gauss with gradients, a quad. Each
  // step can then inherit what a different kind left behind in the reused object.
  const Step steps[] = {
      {"hexa8 blended", kElementHexa8, 3, frustum, kKwDefault, false, false, false},
      {"tetra4", kElementTetra4, 3, affineTetrahedron, kKwDefault, false, false, false},
      {"hexa8 blended, deformed", kElementHexa8, 3, frustum, kKwDefault, false, true, false},
      {"hexa8 strain-enriched", kElementHexa8, 3, frustum, kKwDefault, false, false, true},
      {"hexa8 gauss with gradients", kElementHexa8, 3, frustum, kKwIntgauss, true, false, false},
      {"tetra10", kElementTetra10, 3, affineTetrahedron, kKwDefault, false, true, false},
      {"quad4 gauss", kElementQuad4, 2, bilinearQuad, kKwIntgauss, true, false, false},
      {"hexa8 blended again", kElementHexa8, 3, frustum, kKwDefault, false, false, false},
  };
  // memcmp compares bits, so differences in sign of zero or NaN payload also count. The size
  // checks keep it within both vectors.
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b, std::size_t count) {
    return a.size() >= count && b.size() >= count &&
           (count == 0 || std::memcmp(a.data(), b.data(), count * sizeof(double)) == 0);
  };
  const auto sameBlock = [](const double* a, const double* b, std::size_t count) {
    return count == 0 || std::memcmp(a, b, count * sizeof(double)) == 0;
  };
  for (const Step& step : steps) {
    const std::vector<double> X = placeNodes(step.type, step.d, step.map);
    std::vector<double> x = X;
    if (step.shrink) {
      for (double& v : x) v *= 0.9;
    }
    ElementKinematicsInput in = input(step.type, step.d, X, x, step.keyword);
    in.velocitySwitch = true;
    in.poissonRatio = 0.3;
    in.geometricMatrixMode = step.geometric ? 1 : 0;
    in.strainEnriched = step.strainEnriched;
    elementKinematics(in, kin_);
    PointKinematics fresh;
    // The fresh object is evaluated on a new thread, so nothing cached per thread carries over.
    // The join finishes before any comparison.
    std::thread([&] { elementKinematics(in, fresh); }).join();
    ASSERT_EQ(kin_.pointCount, fresh.pointCount) << step.label;
    ASSERT_EQ(kin_.extraPointCount, fresh.extraPointCount) << step.label;
    const std::size_t points = static_cast<std::size_t>(kin_.evaluatedPoints());
    const std::size_t S = static_cast<std::size_t>(kin_.nodeCount);
    const std::size_t d = static_cast<std::size_t>(step.d);
    EXPECT_TRUE(same(kin_.N, fresh.N, points * S)) << step.label;
    EXPECT_TRUE(same(kin_.dNdxi, fresh.dNdxi, points * d * S)) << step.label;
    EXPECT_TRUE(same(kin_.dNdX, fresh.dNdX, points * d * S)) << step.label;
    EXPECT_TRUE(same(kin_.dNdx, fresh.dNdx, points * d * S)) << step.label;
    EXPECT_TRUE(same(kin_.weight, fresh.weight, points)) << step.label;
    EXPECT_EQ(kin_.volume, fresh.volume) << step.label;
    const StrainOperatorSet& ops = kin_.operators;
    const StrainOperatorSet& expected = fresh.operators;
    ASSERT_EQ(ops.hasGradients(), expected.hasGradients()) << step.label;
    ASSERT_EQ(ops.hasReference(), expected.hasReference()) << step.label;
    const std::size_t block = static_cast<std::size_t>(ops.pointBlock());
    for (int32_t p = 0; p < kin_.pointCount; ++p) {
      EXPECT_TRUE(sameBlock(ops.B(p), expected.B(p), block)) << step.label << " B of point " << p;
      if (ops.hasReference()) {
        EXPECT_TRUE(sameBlock(ops.B0(p), expected.B0(p), block)) << step.label << " B0 of point " << p;
      }
      if (ops.hasGradients()) {
        EXPECT_TRUE(sameBlock(ops.G(p), expected.G(p), 9 * S * static_cast<std::size_t>(ops.dofPerNode())))
            << step.label << " G of point " << p;
      }
    }
  }
}

// The fixed-size loops of the eight-node hexahedron give the bits of the general loops: every
// array, the operators, the repairs and the log lines, with the two configurations the same or
// not (one kinematics object reused across the cases on the fixed path, a fresh one per case on
// the general path).
TEST_F(KinematicsTest, HexahedronFixedSizeLoopsGiveTheBitsOfTheGeneralLoops) {
  // Each Current variant drives a different branch: no deformation, a rigid motion, a general
  // deformation, one bad point from node 7, and a flat configuration at z = 0.5.
  enum class Current { Same, Rotated, ShrunkAndSheared, InvertedPoint, Flat };
  struct Case {
    const char* label;
    KeywordCode keyword;
    Current current;
    bool velocity;
    bool geometric;
    bool reference;
    bool strainEnriched;
  };
  const Case cases[] = {
      {"blended, rotated", kKwDefault, Current::Rotated, true, false, true, false},
      {"blended, shrunk and sheared, no reference rows", kKwDefault, Current::ShrunkAndSheared, true, false, false, false},
      {"gauss with gradients", kKwIntgauss, Current::ShrunkAndSheared, true, true, true, false},
      {"strain-enriched", kKwDefault, Current::Rotated, true, false, true, true},
      {"kinematics only", kKwDefault, Current::Same, false, false, true, false},
      {"blended, same configurations", kKwDefault, Current::Same, true, false, true, false},
      {"gauss with gradients, same configurations", kKwIntgauss, Current::Same, true, true, true, false},
      {"one inverted point", kKwIntgauss, Current::InvertedPoint, true, false, true, false},
      {"flat current configuration", kKwDefault, Current::Flat, true, true, true, false},
  };
  const auto sameArray = [](const std::vector<double>& a, const std::vector<double>& b, std::size_t count) {
    return a.size() >= count && b.size() >= count && std::memcmp(a.data(), b.data(), count * sizeof(double)) == 0;
  };
  const auto sameBlock = [](const double* a, const double* b, std::size_t count) {
    return std::memcmp(a, b, count * sizeof(double)) == 0;
  };
  for (const Case& c : cases) {
    const std::vector<double> X = placeNodes(kElementHexa8, 3, frustum);
    std::vector<double> x = X;
    for (std::size_t k = 0; k < 8; ++k) {
      double* q = &x[3 * k];
      const double a = q[0], b = q[1], z = q[2];
      switch (c.current) {
        case Current::Same:
          break;
        case Current::Rotated:
          q[0] = std::cos(0.3) * a - std::sin(0.3) * b + 0.25;
          q[1] = std::sin(0.3) * a + std::cos(0.3) * b;
          break;
        case Current::ShrunkAndSheared:
          q[0] = 0.9 * a + 0.15 * z;
          q[1] = 0.95 * b - 0.05 * a;
          q[2] = 1.1 * z;
          break;
        case Current::InvertedPoint:
          // Node 7 moved to (-0.3, -0.3, -0.3) inverts only the point near that corner, producing
          // the J<=0 warning checked at the end.
          if (k == 7) q[0] = q[1] = q[2] = -0.3;
          break;
        case Current::Flat:
          // Putting every node at z = 0.5 makes the current Jacobian singular, which produces the
          // matrix-inversion warning checked at the end.
          q[2] = 0.5;
          break;
      }
    }
    ElementKinematicsInput in = input(kElementHexa8, 3, X, x, c.keyword);
    in.velocitySwitch = c.velocity;
    in.poissonRatio = 0.3;
    in.geometricMatrixMode = c.geometric ? 1 : 0;
    in.referenceOperators = c.reference;
    in.strainEnriched = c.strainEnriched;
    // The log is sliced by length before and after each call, so the fixed and general paths'
    // lines for one case are compared with each other alone.
    const std::size_t logBefore = logFileText().size();
    elementKinematics(in, kin_);
    const std::string fixedLog = logFileText().substr(logBefore);
    // kin_ runs the fixed-size path and is reused across cases. A fresh object takes the general
    // loops.
    in.fixedSizePaths = false;
    PointKinematics general;
    elementKinematics(in, general);
    const std::string generalLog = logFileText().substr(logBefore + fixedLog.size());
    EXPECT_EQ(fixedLog, generalLog) << c.label;
    ASSERT_EQ(kin_.pointCount, general.pointCount) << c.label;
    ASSERT_EQ(kin_.extraPointCount, general.extraPointCount) << c.label;
    EXPECT_EQ(kin_.distorted, general.distorted) << c.label;
    // Volumes are compared by bits rather than by value, so even a NaN or a zero's sign must
    // match.
    EXPECT_EQ(std::memcmp(&kin_.volume, &general.volume, sizeof(double)), 0) << c.label;
    EXPECT_EQ(std::memcmp(&kin_.referenceVolume, &general.referenceVolume, sizeof(double)), 0) << c.label;
    const std::size_t points = static_cast<std::size_t>(kin_.evaluatedPoints());
    EXPECT_TRUE(sameArray(kin_.N, general.N, points * 8)) << c.label;
    EXPECT_TRUE(sameArray(kin_.dNdxi, general.dNdxi, points * 24)) << c.label;
    EXPECT_TRUE(sameArray(kin_.dNdX, general.dNdX, points * 24)) << c.label;
    EXPECT_TRUE(sameArray(kin_.dNdx, general.dNdx, points * 24)) << c.label;
    EXPECT_TRUE(sameArray(kin_.weight, general.weight, points)) << c.label;
    EXPECT_TRUE(sameArray(kin_.coordinates, general.coordinates, points * 3)) << c.label;
    EXPECT_TRUE(sameArray(kin_.natural, general.natural, points * 3)) << c.label;
    EXPECT_TRUE(sameArray(kin_.det, general.det, points)) << c.label;
    EXPECT_TRUE(sameArray(kin_.det0, general.det0, points)) << c.label;
    EXPECT_TRUE(sameArray(kin_.inverseJacobian, general.inverseJacobian, points * 9)) << c.label;
    EXPECT_TRUE(sameArray(kin_.inverseJacobian0, general.inverseJacobian0, points * 9)) << c.label;
    // Without the velocity switch no operators are built, so only the kinematic arrays are
    // compared.
    if (!c.velocity) continue;
    const StrainOperatorSet& ops = kin_.operators;
    const StrainOperatorSet& expected = general.operators;
    ASSERT_EQ(ops.hasGradients(), expected.hasGradients()) << c.label;
    ASSERT_EQ(ops.hasReference(), expected.hasReference()) << c.label;
    const std::size_t block = static_cast<std::size_t>(ops.pointBlock());
    for (int32_t p = 0; p < kin_.pointCount; ++p) {
      EXPECT_TRUE(sameBlock(ops.B(p), expected.B(p), block)) << c.label << ", B of point " << p;
      if (ops.hasReference()) {
        EXPECT_TRUE(sameBlock(ops.B0(p), expected.B0(p), block)) << c.label << ", B0 of point " << p;
      }
      if (ops.hasGradients()) {
        EXPECT_TRUE(sameBlock(ops.G(p), expected.G(p), 9 * 8 * 3)) << c.label << ", G of point " << p;
      }
    }
  }
  const std::string log = logFileText();
  EXPECT_NE(log.find("Warning J<=0! el=5 ip=7 J=-"), std::string::npos) << log;
  EXPECT_NE(log.find("warning, matrix inversion failed!"), std::string::npos) << log;
}

TEST_F(KinematicsTest, SmoothedStrainOperatorWritesTheNormalStrainsOfBothGroups) {
  const std::vector<double> X = placeNodes(kElementQuad4, 2, bilinearQuad);
  ElementKinematicsInput in = input(kElementQuad4, 2, X, X);
  in.velocitySwitch = true;
  elementKinematics(in, kin_);
  // Node values: displacement at 0..1, velocity at 2..3; u = (0.1 x, -0.2 y), v = (0.3 y, 0.05 y).
  std::vector<std::array<double, 4>> values(4);
  std::vector<const double*> rows(4);
  for (std::size_t k = 0; k < 4; ++k) {
    const double x = X[2 * k], y = X[2 * k + 1];
    // Four values per node: the displacement (0.1 x, -0.2 y) at 0..1 and the velocity (0.3 y, 0.05
    // y) at 2..3. Their normal strains are 0.1, -0.2, 0 and 0.05.
    values[k] = {0.1 * x, -0.2 * y, 0.3 * y, 0.05 * y};
    rows[k] = values[k].data();
  }
  SmoothedStrainGroups groups;
  groups.dimension = 2;
  groups.displacementStart = 0;
  groups.velocityStart = 2;
  double gradient[2 * 4] = {};
  // The gradient has one row of four value columns per direction. Only a variable's own direction
  // is written, so the xx slot of the y displacement (gradient[1]) stays zero.
  smoothedStrainOperator(rows.data(), gradient, kin_.operators.B(0), 4, 2, 4, groups);
  EXPECT_TRUE(near(gradient[0], 0.1, 1e-13));          // xx of the displacement
  EXPECT_TRUE(near(gradient[4 + 1], -0.2, 1e-13));     // yy of the displacement
  EXPECT_TRUE(near(gradient[2], 0.0, 1e-13));          // xx of the velocity
  EXPECT_TRUE(near(gradient[4 + 3], 0.05, 1e-13));     // yy of the velocity
  EXPECT_EQ(gradient[1], 0.0);
  // The node values gathered once for all points give the same entries bit for bit, with both
  // groups and with the velocity alone.
  for (const int32_t displacement : {0, -1}) {
    groups.displacementStart = displacement;
    double direct[2 * 4] = {}, gathered[2 * 4] = {};
    SmoothedStrainValues gatheredValues;
    gatherSmoothedStrainValues(rows.data(), 4, groups, gatheredValues);
    for (int32_t p = 0; p < kin_.pointCount; ++p) {
      smoothedStrainOperator(rows.data(), direct, kin_.operators.B(p), 4, 2, 4, groups);
      smoothedStrainOperator(gatheredValues, gathered, kin_.operators.B(p), 2, 4, groups);
      EXPECT_EQ(std::memcmp(direct, gathered, sizeof direct), 0) << "point " << p << ", displacement " << displacement;
    }
  }
}

// The hexahedron's gathered sums give the bits of the sums over the node records, for one group
// or two, one value per variable or two.
TEST_F(KinematicsTest, SmoothedStrainsOfTheHexahedronEqualTheSumsOverTheNodeRecords) {
  const std::vector<double> X = placeNodes(kElementHexa8, 3, frustum);
  ElementKinematicsInput in = input(kElementHexa8, 3, X, X);
  in.velocitySwitch = true;
  in.poissonRatio = 0.3;
  elementKinematics(in, kin_);
  ASSERT_EQ(kin_.extraPointCount, 1);
  struct Case {
    int32_t velocityStart;
    int32_t displacementStart;
    int32_t valuesPerVariable;
  };
  // The groups sit at different offsets in the 19 values. A start of -1 omits a group, and the
  // last case has two values per variable.
  const Case cases[] = {{6, 0, 1}, {0, -1, 1}, {-1, 3, 1}, {12, 0, 2}};
  constexpr int32_t V = 19;
  std::vector<std::array<double, V>> values(8);
  std::vector<const double*> rows(8);
  for (std::size_t k = 0; k < 8; ++k) {
    for (int32_t v = 0; v < V; ++v) values[k][static_cast<std::size_t>(v)] = std::sin(1.0 + 0.37 * v + 1.3 * static_cast<double>(k));
    rows[k] = values[k].data();
  }
  for (const Case& c : cases) {
    SmoothedStrainGroups groups;
    groups.dimension = 3;
    groups.velocityStart = c.velocityStart;
    groups.displacementStart = c.displacementStart;
    groups.valuesPerVariable = c.valuesPerVariable;
    SmoothedStrainValues gatheredValues;
    gatherSmoothedStrainValues(rows.data(), 8, groups, gatheredValues);
    for (int32_t p = 0; p < kin_.pointCount; ++p) {
      for (const double* operatorRows : {kin_.operators.B(p), kin_.operators.B0(p)}) {
        double direct[3 * V], gathered[3 * V];
        // Both outputs start at the same nonzero fill, so the entries the operator leaves
        // unwritten must also agree.
        std::fill(direct, direct + 3 * V, 0.25);
        std::fill(gathered, gathered + 3 * V, 0.25);
        smoothedStrainOperator(rows.data(), direct, operatorRows, 8, 3, V, groups);
        smoothedStrainOperator(gatheredValues, gathered, operatorRows, 3, V, groups);
        EXPECT_EQ(std::memcmp(direct, gathered, sizeof direct), 0)
            << "velocity " << c.velocityStart << ", displacement " << c.displacementStart << ", point " << p;
      }
    }
  }
}

}  // namespace
}  // namespace vorbix::test
