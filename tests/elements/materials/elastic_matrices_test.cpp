// Elastic tensors and frames, plane-stress condensation and thickness correction, the polar
// decomposition and the strain measures of the point kinematics, and the plane-stress material
// update.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis_data/elastic_constants.h"
#include "analysis_data/refinement_edges.h"
#include "continuum_fixture.h"
#include "core/fatal.h"
#include "core/store/keyword_code.h"
#include "elements/kinematics/point_kinematics.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/materials/point_state_view.h"
#include "model/model_classes.h"

namespace vorbix::test {
namespace {

class ElasticMatrixTest : public ElementTest {};

TEST_F(ElasticMatrixTest, IsotropicTensorFillsEveryMappedPosition) {
  double C[81] = {};
  int32_t made = 0;
  const double n[3] = {0, 0, 1};
  isotropicElasticMatrix(1.0, 0.25, C, &made, {kElasticIsotropicLaw, -kKwOff}, n, false, false);
  EXPECT_EQ(made, 1);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 3; ++l) {
          const int a = voigtIndex(i, j), b = voigtIndex(k, l);
          const double expected = a < 3 && b < 3 ? (a == b ? 1.2 : 0.4) : (a == b ? 0.4 : 0.0);
          EXPECT_DOUBLE_EQ(C[tangentIndex(i, j, k, l)], expected) << i << j << k << l;
        }
      }
    }
  }
  // Builders add.
  isotropicElasticMatrix(1.0, 0.25, C, &made, {kElasticIsotropicLaw, -kKwOff}, n, false, false);
  EXPECT_DOUBLE_EQ(C[tangentIndex(0, 1, 1, 0)], 0.8);
  // Another law code adds nothing.
  double other[81] = {};
  made = 0;
  isotropicElasticMatrix(1.0, 0.25, other, &made, {kElasticAnisotropicLaw, -kKwOff}, n, false, false);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(other[0], 0.0);
}

// Symmetric tensor groups of a value vector: entry (i, j) at start + t symmetricIndex(i, j), read
// as the full tensor (zeros for an absent group), written back as the upper triangle only.
TEST_F(ElasticMatrixTest, SymmetricTensorGroupsReadAndWriteTheirPositions) {
  for (const auto& [start, t] : {std::pair{0, 1}, std::pair{3, 1}, std::pair{2, 2}, std::pair{1, 3}}) {
    std::vector<double> values(32);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = 0.5 + static_cast<double>(k);
    double tensor[9];
    readSymmetricTensorGroup(values.data(), start, t, tensor);
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(tensor[i * 3 + j], values[static_cast<std::size_t>(start + t * symmetricIndex(i, j))])
            << start << " " << t << " " << i << j;
      }
    }
    const double written[9] = {-1, -2, -3, -4, -5, -6, -7, -8, -9};
    std::vector<double> after = values;
    writeSymmetricTensorGroup(after.data(), start, t, written);
    std::vector<double> expected = values;
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = i; j < 3; ++j) expected[static_cast<std::size_t>(start + t * symmetricIndex(i, j))] = written[i * 3 + j];
    }
    EXPECT_EQ(after, expected) << start << " " << t;
    writeSymmetricTensorGroup(after.data(), -1, t, tensor);
    EXPECT_EQ(after, expected);
  }
  double absent[9];
  std::fill(absent, absent + 9, 7.0);
  readSymmetricTensorGroup(nullptr, -1, 1, absent);
  for (const double v : absent) EXPECT_EQ(v, 0.0);
}

// A point's state written through the view that writes is read back, group by group, by the view
// that reads, for values spread over two value positions per variable; the positions of the
// groups the layout does not keep, and every other position, keep their values.
TEST_F(ElasticMatrixTest, PointStateWrittenThroughItsViewReadsBack) {
  const int32_t t = 2;
  PointGroups groups;
  groups.stressStart = 0;
  groups.plasticStart = 12;
  groups.backStart = 24;
  groups.damageStart = 36;
  groups.epsPlasticStart = 38;
  groups.temperature = 40;
  groups.userStart = 42;
  groups.userCount = 2;
  groups.creepStateStart = 44;
  std::vector<double> record(56, -0.25);
  const WritablePointStateView writer(record.data(), groups, t);
  double stress[9], plastic[9], back[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      stress[i * 3 + j] = stress[j * 3 + i] = 100.0 + 3 * std::min(i, j) + std::max(i, j);
      plastic[i * 3 + j] = plastic[j * 3 + i] = 1e-3 * (1 + std::min(i, j) + 2 * std::max(i, j));
      back[i * 3 + j] = back[j * 3 + i] = -7.5 * (1 + i + j);
    }
  }
  writer.setStress(stress);
  writer.setPlasticStrain(plastic);
  writer.setBackStress(back);
  writer.setElasticStrain(stress);  // not kept: nothing written
  writer.setDamage(0.3);
  writer.setEquivalentPlasticStrain(0.0125);
  writer.setYieldValue(250.0);      // not kept
  writer.addHeat(1.5);
  writer.addHeat(0.25);
  writer.setUserVariable(0, 4.0);
  writer.setUserVariable(1, -4.5);
  writer.setCreepState(1, 6.5);

  const PointStateView reader(record.data(), groups, t);
  double s[9], e[9], b[9], absent[9];
  std::fill(absent, absent + 9, 9.0);
  reader.stress(false, s);
  reader.plasticStrain(e);
  reader.backStress(b);
  reader.elasticStrain(absent);
  for (int32_t k = 0; k < 9; ++k) {
    EXPECT_EQ(s[k], stress[k]) << k;
    EXPECT_EQ(e[k], plastic[k]) << k;
    EXPECT_EQ(b[k], back[k]) << k;
    EXPECT_EQ(absent[k], 9.0) << k;
  }
  EXPECT_EQ(reader.damage(), 0.3);
  EXPECT_EQ(reader.equivalentPlasticStrain(), 0.0125);
  EXPECT_EQ(reader.userVariable(0), 4.0);
  EXPECT_EQ(reader.userVariable(1), -4.5);
  EXPECT_EQ(reader.creepState(1), 6.5);
  EXPECT_EQ(record[40], -0.25 + 1.5 + 0.25);
  // Positions of no group, between the tensors' values and after the last group, are untouched.
  for (const int32_t k : {1, 3, 11, 13, 23, 37, 39, 41, 44, 48, 55}) EXPECT_EQ(record[static_cast<std::size_t>(k)], -0.25) << k;
}

TEST_F(ElasticMatrixTest, CondensationGivesThePlaneStressLaw) {
  const double E = 3.0, nu = 0.3;
  double C[81] = {};
  int32_t made = 0;
  const double n[3] = {0, 0, 1};
  isotropicElasticMatrix(E, nu, C, &made, {kElasticIsotropicLaw, -kKwOn}, n, false, false);
  const double f = E / (1 - nu * nu);
  EXPECT_NEAR(C[tangentIndex(0, 0, 0, 0)], f, 1e-14);
  EXPECT_NEAR(C[tangentIndex(1, 1, 1, 1)], f, 1e-14);
  EXPECT_NEAR(C[tangentIndex(0, 0, 1, 1)], nu * f, 1e-14);
  EXPECT_NEAR(C[tangentIndex(0, 1, 0, 1)], E / (2 * (1 + nu)), 1e-14);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(C[tangentIndex(2, 2, i, j)], 0.0);
      EXPECT_EQ(C[tangentIndex(0, 2, i, j)], 0.0);
      EXPECT_EQ(C[tangentIndex(1, 2, i, j)], 0.0);
    }
  }
}

// Frames of plane points: the normal z gives the identity; the normal x takes the second branch.
TEST_F(ElasticMatrixTest, PlaneFramesFollowTheNormal) {
  const double E = 5.0, nu = 0.2;
  const struct {
    double normal[3];
    double frame[9];
  } cases[] = {{{0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}}, {{1, 0, 0}, {0, 0, -1, 0, 1, 0, 1, 0, 0}}};
  for (const auto& c : cases) {
    double C[81] = {};
    int32_t made = 0;
    isotropicElasticMatrix(E, nu, C, &made, {kElasticIsotropicLaw, -kKwOff}, c.normal, true, false);
    // The in-plane stiffness along the frame's first axis a: C(aa, aa) = E / (1 - nu^2).
    const double* a = c.frame;
    double along = 0.0, normalStiffness = 0.0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
          for (int l = 0; l < 3; ++l) {
            along += a[i] * a[j] * a[k] * a[l] * C[tangentIndex(i, j, k, l)];
            normalStiffness += c.normal[i] * c.normal[j] * c.normal[k] * c.normal[l] * C[tangentIndex(i, j, k, l)];
          }
        }
      }
    }
    EXPECT_NEAR(along, E / (1 - nu * nu), 1e-12);
    EXPECT_NEAR(normalStiffness, 0.0, 1e-12);
  }
}

// Rotating an orthotropic law by 90 degrees about z exchanges E1 and E2; the energy of a strain
// is the same in both frames.
TEST_F(ElasticMatrixTest, StiffnessRotationKeepsTheEnergy) {
  double D[36] = {};
  const double E[3] = {10, 4, 2}, nu[3] = {0.25, 0.2, 0.3}, G[3] = {3, 1.5, 1};
  double C[81] = {};
  int32_t made = 0;
  const double axes[6] = {1, 0, 0, 0, 1, 0};
  const double n[3] = {0, 0, 1};
  orthotropicElasticMatrix(E, nu, G, axes, C, &made, {kElasticAnisotropicLaw, -kKwOff}, n, nullptr, false, false);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 3; ++l) D[voigtIndex(i, j) * 6 + voigtIndex(k, l)] = C[tangentIndex(i, j, k, l)];
      }
    }
  }
  double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, R[36] = {};
  transformStiffness(D, identity, R, 6);
  for (int i = 0; i < 36; ++i) EXPECT_NEAR(R[i], D[i], 1e-12);
  const double quarter[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  double Rq[36] = {};
  transformStiffness(D, quarter, Rq, 6);
  EXPECT_NEAR(Rq[0], D[7], 1e-12);
  EXPECT_NEAR(Rq[7], D[0], 1e-12);
  // Axes a1 = y, a2 = -x build the same law directly.
  double C2[81] = {};
  const double turned[6] = {0, 1, 0, -1, 0, 0};
  orthotropicElasticMatrix(E, nu, G, turned, C2, &made, {kElasticAnisotropicLaw, -kKwOff}, n, nullptr, false, false);
  EXPECT_NEAR(C2[tangentIndex(1, 1, 1, 1)], D[0], 1e-12);
  // A singular compliance stops the run.
  const double badNu[3] = {2.0, 0.0, 0.0}, same[3] = {1, 4, 2};
  double C3[81] = {};
  EXPECT_THROW(orthotropicElasticMatrix(same, badNu, G, axes, C3, &made, {kElasticAnisotropicLaw, -kKwOff}, n,
                                        nullptr, false, false, 3),
               ProcessError);
}

// The tensor form of the condensation equals the Voigt form; the push-forward of a stress by a
// pure stretch scales each component by the stretches over the volume ratio.
TEST_F(ElasticMatrixTest, TensorCondensationAndPushForward) {
  double viaVoigt[81] = {}, viaTensor[81] = {};
  int32_t made = 0;
  isotropicElasticTensor(7.0, 0.3, viaVoigt, &made, {kElasticIsotropicLaw, -kKwOn});
  isotropicElasticTensor(7.0, 0.3, viaTensor, &made, {kElasticIsotropicLaw, -kKwOff});
  condensePlaneStressTensor(viaTensor);
  for (int i = 0; i < 81; ++i) EXPECT_NEAR(viaTensor[i], viaVoigt[i], 1e-12) << i;
  const double F[9] = {2, 0, 0, 0, 1, 0, 0, 0, 0.5};
  double xx = 1, yy = 1, zz = 1, xy = 1, xz = 1, yz = 1;
  pushForwardStress(F, &xx, &yy, &zz, &xy, &xz, &yz);
  EXPECT_DOUBLE_EQ(xx, 4.0);
  EXPECT_DOUBLE_EQ(zz, 0.25);
  EXPECT_DOUBLE_EQ(xy, 2.0);
  EXPECT_DOUBLE_EQ(yz, 0.5);
}

// Points entered one by one as a caller of the insertion mode does (a point without a match
// becomes the next node, its coordinates stored in version 2), then looked up.
TEST_F(ElasticMatrixTest, NodeSearchByCoordinatesKeepsTheListInNormOrder) {
  initSchema(3);
  std::vector<int32_t> list;
  int32_t last = -1;
  const auto enter = [&](std::array<double, 3> x) {
    const int32_t found = findNodeByCoordinates(list, last, x.data(), kAddCoincidentNode);
    if (found >= 0) return found;
    ++last;
    int32_t three = 3;
    mdbAccessRecord(kDbNode, last, nullptr, x.data(), &three, 2, kAccessWrite);
    return last;
  };
  // Norms 3, 1, 3, 3, 0.5; the first point starts the list as node 0.
  EXPECT_EQ(enter({3, 0, 0}), 0);
  EXPECT_EQ(list, (std::vector<int32_t>{0}));
  EXPECT_EQ(enter({0, 0, 1}), 1);
  EXPECT_EQ(enter({0, 3, 0}), 2);
  EXPECT_EQ(enter({1, 2, 2}), 3);
  EXPECT_EQ(enter({0.5, 0, 0}), 4);
  // A node of a norm met before goes in front of the nodes of that norm.
  EXPECT_EQ(list, (std::vector<int32_t>{4, 1, 3, 2, 0}));
  // Entered again, each point finds its node and the list stays.
  EXPECT_EQ(enter({1, 2, 2}), 3);
  EXPECT_EQ(enter({3, 0, 0}), 0);
  EXPECT_EQ(last, 4);
  // Off by 2e-5 across the radius (norm within 1e-9, squared distance 4e-10): found; by 4e-5
  // (squared distance 1.6e-9): not found, and the look-up mode leaves the list as it is.
  const double beside[3] = {2e-5, 3, 0};
  EXPECT_EQ(findNodeByCoordinates(list, last, beside, 0), 2);
  const double off[3] = {0, 3, 4e-5};
  EXPECT_EQ(findNodeByCoordinates(list, last, off, 0), -1);
  EXPECT_EQ(list, (std::vector<int32_t>{4, 1, 3, 2, 0}));
  // An empty list answers -1 in either mode and starts with node 0.
  std::vector<int32_t> empty = {7, 7};
  EXPECT_EQ(findNodeByCoordinates(empty, -1, beside, 0), -1);
  EXPECT_EQ(empty[0], 0);
}

TEST_F(ElasticMatrixTest, ThicknessCorrectionConvergesOnTheSecondCall) {
  runState().dimension = 2;
  double C[81] = {};
  int32_t made = 0;
  const double n[3] = {0, 0, 1};
  isotropicElasticMatrix(10.0, 0.3, C, &made, {kElasticIsotropicLaw, -kKwOff}, n, false, false);
  double Q[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) Q[i * 3 + j] = C[tangentIndex(i, i, j, j)];
  }
  double de[9] = {1e-3, 0, 0, 0, 0, 0, 0, 0, 0}, dee[9] = {1e-3}, e[9] = {1e-3}, ee[9] = {1e-3};
  const auto stressOf = [&](double* s) {
    for (int ij = 0; ij < 9; ++ij) {
      s[ij] = 0.0;
      for (int kl = 0; kl < 9; ++kl) s[ij] += C[ij * 9 + kl] * ee[kl];
    }
  };
  double s[9];
  stressOf(s);
  EXPECT_EQ(correctThicknessStress(Q, de, dee, e, ee, s), 0);
  stressOf(s);
  EXPECT_NEAR(s[8], 0.0, 1e-15);
  EXPECT_EQ(correctThicknessStress(Q, de, dee, e, ee, s), 1);
  EXPECT_NEAR(e[8], -0.3 / 0.7 * 1e-3, 1e-15);
  runState().dimension = 0;
}

TEST_F(ElasticMatrixTest, PolarDecompositionOfARigidQuarterTurn) {
  const double A[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  double U[9], R[9], q[4] = {0, 0, 0, 0};
  polarDecomposition(A, U, R, q, true);
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(R[i], A[i], 1e-6);
    EXPECT_NEAR(U[i], i % 4 == 0 ? 1.0 : 0.0, 1e-6);
  }
  EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-12);
  // A stretch after a rotation: U symmetric, R orthogonal, R U = A.
  const double c = std::cos(0.4), s = std::sin(0.4);
  const double F[9] = {1.2 * c, -0.9 * s, 0, 1.2 * s, 0.9 * c, 0, 0, 0, 1.05};
  double q2[4] = {0, 0, 0, 0};
  polarDecomposition(F, U, R, q2, true);
  EXPECT_NEAR(U[0], 1.2, 1e-6);
  EXPECT_NEAR(U[4], 0.9, 1e-6);
  EXPECT_NEAR(U[1], U[3], 1e-6);
  EXPECT_NEAR(R[3], s, 1e-6);
}

// exactRotation gives R of F = R U to the precision of the arithmetic, from a small strain on a
// large turn to stretches a hundredfold apart; storeRotation keeps it as the quaternion the
// iterated decomposition starts from (which then finds U = I for the pure turn); a volume that is
// not positive is refused.
TEST_F(ElasticMatrixTest, ExactRotationOfStretchesSmallAndLargeAndTheStoredQuaternion) {
  struct Case {
    double angle;      // about (2, -1, 2) / 3
    double stretch[3]; // U = diag after a turn about (0, 0, 1) by 0.7
  };
  const Case cases[] = {{0.0, {1.0, 1.0, 1.0}},      {2.5, {1.001, 0.9995, 1.0002}}, {-0.4, {1.2, 0.9, 1.05}},
                        {3.0, {100.0, 1.0, 0.5}},    {1.1, {1e-3, 2.0, 3.0}}};
  for (const Case& c : cases) {
    const double n[3] = {2.0 / 3.0, -1.0 / 3.0, 2.0 / 3.0};
    const double co = std::cos(c.angle), si = std::sin(c.angle);
    const double K[9] = {0.0, -n[2], n[1], n[2], 0.0, -n[0], -n[1], n[0], 0.0};
    double R0[9], Q[9] = {std::cos(0.7), -std::sin(0.7), 0.0, std::sin(0.7), std::cos(0.7), 0.0, 0.0, 0.0, 1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) R0[i * 3 + j] = (i == j ? co : 0.0) + (1.0 - co) * n[i] * n[j] + si * K[i * 3 + j];
    }
    double U0[9], F[9];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += Q[i * 3 + k] * c.stretch[k] * Q[j * 3 + k];
        U0[i * 3 + j] = sum;
      }
    }
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) sum += R0[i * 3 + k] * U0[k * 3 + j];
        F[i * 3 + j] = sum;
      }
    }
    double R[9];
    ASSERT_TRUE(exactRotation(F, R)) << c.angle;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], R0[i], 2e-15 * std::max(1.0, c.stretch[0] / c.stretch[1])) << c.angle;
    double q[4] = {};
    storeRotation(R, q);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-15);
    double U[9], Rq[9];
    polarDecomposition(R0, U, Rq, q, false);
    for (int i = 0; i < 9; ++i) {
      EXPECT_NEAR(Rq[i], R0[i], 1e-12) << c.angle;
      EXPECT_NEAR(U[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12) << c.angle;
    }
  }
  const double mirrored[9] = {-1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  double R[9] = {};
  EXPECT_FALSE(exactRotation(mirrored, R));
  EXPECT_EQ(R[0], 0.0);
}

// Strain measures by formulation, from the gradients of one point.
class PointKinematicsTest : public ContinuumTest {};

TEST_F(PointKinematicsTest, StrainMeasuresFollowTheFormulation) {
  setUpRun(3, Physics::Structural);
  const int32_t V = layout_.valuesPerNode;
  const int32_t u = layout_.groupStart(kGroupDisplacement);
  const int32_t v = layout_.groupStart(kGroupVelocity);
  std::vector<double> values(static_cast<std::size_t>(V), 0.0), gradOld(3 * V, 0.0), grad(3 * V, 0.0);
  const double gamma = 0.02, dt = 0.5;
  // u_x = gamma y; v_y = 0.01 x.
  grad[static_cast<std::size_t>(1 * V + u + 0)] = gamma;
  grad[static_cast<std::size_t>(0 * V + v + 1)] = 0.01;
  const double zero[9] = {}, x[3] = {1, 1, 1};
  double quaternion[4] = {};
  PointKinematicsResult k;
  pointKinematics(layout_, 0, values.data(), values.data(), gradOld.data(), grad.data(), zero, x, quaternion,
                  -kKwLinear, false, false, dt, k);
  EXPECT_NEAR(k.totalStrainNew[1], gamma / 2, 1e-15);
  EXPECT_NEAR(k.totalStrainNew[3], gamma / 2, 1e-15);
  EXPECT_NEAR(k.totalStrainNew[0], 0.0, 1e-15);
  pointKinematics(layout_, 0, values.data(), values.data(), gradOld.data(), grad.data(), zero, x, quaternion,
                  -kKwUpdatedLagrangian, true, false, dt, k);
  EXPECT_NEAR(k.strainIncrement[1], dt * 0.01 / 2, 1e-15);
  EXPECT_EQ(k.Ru[0], 1.0);
  EXPECT_EQ(quaternion[3], 0.0);
  EXPECT_THROW(pointKinematics(layout_, 4, values.data(), values.data(), gradOld.data(), grad.data(), zero, x,
                               quaternion, -kKwCompressibleFlowFormulation, false, false, dt, k),
               ProcessError);
  EXPECT_NE(windowText().find("Error! Missing or undefined MDB database number "), std::string::npos);
}

// The material update of a plane-stress point: sigma_zz vanishes within two passes and the
// tangent is the condensed law.
TEST_F(PointKinematicsTest, PlaneStressPointUpdate) {
  setUpRun(2, Physics::Structural);
  elastic(50.0, 0.25);
  system().opt_planestress = 1;
  std::vector<double> values(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  MaterialPointState s;
  s.layout = &layout_;
  s.materialData = material_;
  s.oldValues = s.currentValues = values.data();
  s.totalStrainNew[0] = s.strainIncrement[0] = 1e-3;
  s.totalStrainNew[4] = s.strainIncrement[4] = 4e-4;
  s.formulation = -kKwLinear;
  updateContinuumMaterial(s);
  EXPECT_LE(s.stressPasses, 2);
  EXPECT_NEAR(s.stressOut[8], 0.0, 1e-10 * 50.0);
  const double f = 50.0 / (1 - 0.0625);
  EXPECT_NEAR(s.stressOut[0], f * (1e-3 + 0.25 * 4e-4), 1e-12);
  EXPECT_NEAR(s.tangent[0], f, 1e-12);
  EXPECT_NEAR(s.tangent[3], 0.25 * f, 1e-12);
  EXPECT_EQ(s.tangent[5], 0.0);
  // Axisymmetric with plane stress is refused.
  system().opt_axisymmetric = 1;
  EXPECT_THROW(updateContinuumMaterial(s), ProcessError);
  EXPECT_NE(windowText().find("Error! Axisymmetric geometry and plane stress material!\n"), std::string::npos);
}

TEST(ElasticConstants, OnlyConstantsThatDescribeAMaterialPass) {
  struct Case {
    double young;
    double poisson;
    bool sound;
  };
  const Case cases[] = {
      {200000.0, 0.3, true},    {1e-6, -0.99, true},   {1.0, 0.4999, true},     {1.0, 0.0, true},
      {-200000.0, 0.3, false},  {0.0, 0.3, false},     {NAN, 0.3, false},       {INFINITY, 0.3, false},
      {1.0, 0.5, false},        {1.0, 0.7, false},     {1.0, -1.0, false},      {1.0, -1.5, false},
      {1.0, NAN, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elasticConstantsProblem(c.young, c.poisson).empty(), c.sound) << c.young << ", " << c.poisson;
  }
  EXPECT_EQ(elasticConstantsProblem(-1.0, 0.3), "Young's modulus must be a finite number above 0");
  EXPECT_EQ(elasticConstantsProblem(1.0, 0.5), "Poisson's ratio must be a finite number above -1 and below 0.5");
}

TEST_F(ElasticMatrixTest, EveryMaterialOfTheModelIsChecked) {
  cfeamodel model;
  const auto add = [&model](const wchar_t* name, std::optional<double> young, std::optional<double> poisson,
                            int32_t disabled = 0) {
    auto m = std::make_unique<cmaterial>();
    m->name = std::wstring_view(name);
    m->disabled = disabled;
    if (young) {
      m->prop_young_modulus.reset(std::make_unique<cprop_young_modulus>());
      m->prop_young_modulus->value = *young;
    }
    if (poisson) {
      m->prop_poisson_ratio.reset(std::make_unique<cprop_poisson_ratio>());
      m->prop_poisson_ratio->value = *poisson;
    }
    model.material.append(std::move(m));
  };
  add(L"steel", 200000.0, 0.3);
  add(L"heat only", std::nullopt, std::nullopt);
  add(L"disabled", -1.0, 0.9, 1);
  EXPECT_EQ(checkMaterialElasticConstants(model), 1);
  EXPECT_TRUE(windowText().empty()) << windowText();

  add(L"flipped", -200000.0, 0.3);
  add(L"rubber", 10.0, 0.5);
  add(L"ratio alone", std::nullopt, -1.2);
  add(L"empty modulus", kUnsetDouble, 0.3);
  EXPECT_EQ(checkMaterialElasticConstants(model), 0);
  const std::string log = windowText();
  for (const char* line :
       {"Error! material 3 (flipped) of the model file: prop_young_modulus -200000, prop_poisson_ratio 0.3; Young's "
        "modulus must be a finite number above 0\n",
        "Error! material 4 (rubber) of the model file: prop_young_modulus 10, prop_poisson_ratio 0.5; Poisson's ratio "
        "must be a finite number above -1 and below 0.5\n",
        "Error! material 5 (ratio alone) of the model file: prop_young_modulus 1, prop_poisson_ratio -1.2;",
        "Error! material 6 (empty modulus) of the model file: prop_young_modulus 0, prop_poisson_ratio 0.3;"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Points of three-dimensional isotropic materials one after the other, the constants changing
// and coming back: each takes its own law (stress and tangent in closed form) and the very bits
// a fresh thread gives (the thread keeps the tensor of the last constants).
TEST_F(PointKinematicsTest, IsotropicPointsOfChangingConstantsTakeTheirOwnLaw) {
  setUpRun(3, Physics::Structural);
  std::vector<double> values(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  const double strain[9] = {1e-3, 2e-4, -1e-4, 2e-4, -5e-4, 3e-4, -1e-4, 3e-4, 2e-4};
  const auto update = [&](MaterialPointState& s) {
    s.layout = &layout_;
    s.materialData = material_;
    s.oldValues = s.currentValues = values.data();
    std::copy(strain, strain + 9, s.totalStrainNew);
    std::copy(strain, strain + 9, s.strainIncrement);
    s.formulation = -kKwLinear;
    updateContinuumMaterial(s);
  };
  for (const auto& [E, nu] : {std::pair{50.0, 0.25}, std::pair{80.0, 0.3}, std::pair{50.0, 0.25}, std::pair{50.0, 0.2}}) {
    elastic(E, nu);
    MaterialPointState here, fresh;
    update(here);
    std::thread([&] { update(fresh); }).join();
    EXPECT_EQ(std::memcmp(here.stressOut, fresh.stressOut, sizeof here.stressOut), 0) << E << ", " << nu;
    EXPECT_EQ(std::memcmp(here.tangent, fresh.tangent, sizeof here.tangent), 0) << E << ", " << nu;
    const double lambda = E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu)), mu = E / (2.0 * (1.0 + nu));
    const double trace = strain[0] + strain[4] + strain[8];
    for (int32_t i = 0; i < 9; ++i) {
      const double expected = 2.0 * mu * strain[i] + (i % 4 == 0 ? lambda * trace : 0.0);
      EXPECT_NEAR(here.stressOut[i], expected, 1e-12 * E) << E << ", " << nu << " component " << i;
    }
    EXPECT_NEAR(here.tangent[0], lambda + 2.0 * mu, 1e-12 * E);
    EXPECT_NEAR(here.tangent[3], lambda, 1e-12 * E);
  }
}

// Constants taken at a point (through multipliers they may follow the state) are judged there.
TEST_F(PointKinematicsTest, UnsoundConstantsStopThePointUpdate) {
  setUpRun(3, Physics::Structural);
  std::vector<double> values(static_cast<std::size_t>(layout_.valuesPerNode), 0.0);
  for (const auto& [E, nu] : {std::pair{-50.0, 0.25}, std::pair{50.0, 0.5}, std::pair{50.0, -1.0}}) {
    elastic(E, nu);
    MaterialPointState s;
    s.layout = &layout_;
    s.materialData = material_;
    s.element = 7;
    s.material = 0;
    s.point = 2;
    s.oldValues = s.currentValues = values.data();
    s.strainIncrement[0] = s.totalStrainNew[0] = 1e-3;
    s.formulation = -kKwLinear;
    EXPECT_THROW(updateContinuumMaterial(s), ProcessError) << E << ", " << nu;
    char expected[120];
    std::snprintf(expected, sizeof expected, "Error! Element 7, material 0: Young's modulus %g, Poisson's ratio %g at point 2; ",
                  E, nu);
    EXPECT_NE(windowText().find(expected), std::string::npos) << windowText();
  }
}

// A plain isotropic elastic point takes a shortcut through the update; it gives the very bits of
// the general route: total and incremental forms, a law without Poisson coupling, signed zeros,
// thermal strains.
TEST_F(PointKinematicsTest, ElasticShortcutGivesTheBitsOfTheGeneralUpdate) {
  struct Case {
    const char* name;
    double E, nu;
    KeywordCode formulation;
    bool thermal;
    bool signedZeros;
  };
  const Case cases[] = {
      {"total form", 210000.0, 0.3, -kKwLinear, false, false},
      {"incremental form", 1000.0, 0.25, -kKwUpdatedLagrangian, false, false},
      {"no Poisson coupling", 50.0, 0.0, -kKwLinear, false, false},
      {"signed zeros", 10.0, 0.2, -kKwUpdatedLagrangian, false, true},
      {"thermal strains", 70000.0, 0.33, -kKwLinear, true, false},
      {"thermal strains, incremental", 70000.0, 0.33, -kKwUpdatedLagrangian, true, false},
  };
  for (const Case& c : cases) {
    extraGroups_.clear();
    if (c.thermal) extraGroups_ = {{kGroupTemperature, 1}};
    setUpRun(3, Physics::Structural);
    elastic(c.E, c.nu);
    std::vector<double> oldValues(static_cast<std::size_t>(layout_.valuesPerNode), 0.0), values = oldValues;
    if (c.thermal) {
      material_->prop_thermal_expansion.reset(std::make_unique<cprop_thermal_expansion>());
      material_->prop_thermal_expansion->value = 2.3e-5;
      material_->prop_thermal_expansion_ref.reset(std::make_unique<cprop_thermal_expansion_ref>());
      material_->prop_thermal_expansion_ref->value = 20.0;
      const int32_t temperature = layout_.groupStart(kGroupTemperature);
      ASSERT_GE(temperature, 0);
      oldValues[static_cast<std::size_t>(temperature)] = 25.0;
      values[static_cast<std::size_t>(temperature)] = 60.0;
    }
    MaterialPointState start;
    start.layout = &layout_;
    start.materialData = material_;
    start.oldValues = oldValues.data();
    start.currentValues = values.data();
    start.formulation = c.formulation;
    // Symmetric strains, entry (r, q) from the r + q and r * q of its pair.
    for (int32_t i = 0; i < 9; ++i) {
      const int32_t r = i / 3, q = i % 3, k = r + q + r * q;
      const double z = c.signedZeros && k % 2 == 0 ? -0.0 : 1e-4 * (k + 1) * (k % 3 == 0 ? -1.0 : 1.0);
      start.totalStrainOld[i] = 0.5 * z;
      start.strainIncrement[i] = 0.5 * z;
      start.totalStrainNew[i] = z;
      start.plasticStrainOld[i] = c.signedZeros ? -0.0 : 1e-6 * k;
      start.stressIn[i] = c.signedZeros ? -0.0 : 3.0 - i;
      start.backStressOld[i] = 0.25 * i;
      start.creepStrainOld[i] = 1e-7 * i;
    }
    start.equivalentPlasticStrainOld = 0.125;
    start.damageOld = 0.0625;
    MaterialPointState general = start, shortcut = start;
    updateContinuumMaterialGeneral(general);
    updateContinuumMaterial(shortcut);
    const auto same = [&](const double* a, const double* b, std::size_t count, const char* what) {
      EXPECT_EQ(std::memcmp(a, b, count * sizeof(double)), 0) << c.name << ": " << what;
    };
    same(general.stressOut, shortcut.stressOut, 9, "stress");
    same(general.tangent, shortcut.tangent, 36, "tangent");
    same(general.elasticStrainIncrement, shortcut.elasticStrainIncrement, 9, "elastic strain increment");
    same(general.plasticStrainIncrement, shortcut.plasticStrainIncrement, 9, "plastic strain increment");
    same(general.backStressNew, shortcut.backStressNew, 9, "back stress");
    same(general.creepStrainNew, shortcut.creepStrainNew, 9, "creep strain");
    same(&general.equivalentPlasticStrain, &shortcut.equivalentPlasticStrain, 1, "equivalent plastic strain");
    same(&general.damage, &shortcut.damage, 1, "damage");
    same(&general.yieldValue, &shortcut.yieldValue, 1, "yield value");
    EXPECT_EQ(general.stressPasses, shortcut.stressPasses) << c.name;
    // The stress is the law's: sigma = lambda tr(e) I + 2 mu e at the elastic strain (total form)
    // or added to the stress in (incremental form), thermal strains taken off.
    const double lambda = c.E * c.nu / ((1.0 + c.nu) * (1.0 - 2.0 * c.nu)), mu = c.E / (2.0 * (1.0 + c.nu));
    const bool total = c.formulation == -kKwLinear;
    double e[9];
    for (int32_t i = 0; i < 9; ++i) {
      e[i] = total ? start.totalStrainNew[i] - start.plasticStrainOld[i] : start.strainIncrement[i];
      if (c.thermal && i % 4 == 0) e[i] -= 2.3e-5 * (total ? 60.0 - 20.0 : 60.0 - 25.0);
    }
    const double trace = e[0] + e[4] + e[8];
    for (int32_t i = 0; i < 9; ++i) {
      const double expected = 2.0 * mu * e[i] + (i % 4 == 0 ? lambda * trace : 0.0) + (total ? 0.0 : start.stressIn[i]);
      EXPECT_NEAR(shortcut.stressOut[i], expected, 1e-12 * c.E) << c.name << " component " << i;
    }
  }
}

// A tensor given along material axes turns into global axes as Q^T diag(alpha) Q: an isotropic
// one stays isotropic in a turned frame, an orthotropic one in a frame turned by 30 degrees about
// z has the entries worked out by hand (its shear term included), and the frame's rows are the
// axes a, b normal to a in the a-b plane, and c = a x b.
TEST(MaterialFrame, TensorsTurnAsQtKQ) {
  const double iso[3] = {0.05, 0.05, 0.05};
  const double turned45[6] = {1, 1, 0, -1, 1, 0};
  const double normal[3] = {0, 0, 1};
  double out[9], frame[9];
  materialFrameFromDirections(iso, out, turned45, frame, normal, false);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) EXPECT_NEAR(out[i * 3 + j], i == j ? 0.05 : 0.0, 1e-17) << i << j;
  }
  const double k[3] = {2.0, 0.5, 1.2};
  const double c = std::cos(M_PI / 6.0), s = std::sin(M_PI / 6.0);
  const double turned30[6] = {c, s, 0, -s, c, 0};
  materialFrameFromDirections(k, out, turned30, frame, normal, false);
  const double expected[9] = {k[0] * c * c + k[1] * s * s, (k[0] - k[1]) * c * s, 0.0,
                              (k[0] - k[1]) * c * s, k[0] * s * s + k[1] * c * c, 0.0,
                              0.0, 0.0, k[2]};
  for (int32_t i = 0; i < 9; ++i) EXPECT_NEAR(out[i], expected[i], 1e-15) << i;
  const double rows[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  for (int32_t i = 0; i < 9; ++i) EXPECT_NEAR(frame[i], rows[i], 1e-15) << i;
}

}  // namespace
}  // namespace vorbix::test
