#include "elements/finite/hyperelastic_point.h"

#include <cmath>

#include "analysis_data/analysis_layout.h"
#include "core/numerics/small_dense.h"
#include "elements/common/pass_shape.h"
#include "elements/kinematics/strain_operators.h"
#include "elements/materials/continuum_material.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// F = (I - A)^-1 of the displacement gradient A = du/dx (current coordinates) of the nodal
// displacements with the derivatives dN (d rows of stride), d directions, the others 1; its
// determinant in *J. False when I - A is singular or the volume not positive. With the shape
// values N and the current radius r of an axisymmetric point, A holds the hoop term u_r / r at
// (z, z) (du_r/dr on the axis).
bool deformationOfGradients(const ElementPointContext& c, const double* dN, int32_t d, int32_t displacement, double* F,
                            double* J, const double* N = nullptr, double r = 0.0) {
  const PassShape shape = passShape(c);
  const int32_t stride = c.shapeStride;
  double M[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  for (int32_t k = 0; k < shape.nodeCount; ++k) {
    const double* u = c.currentNodalValues + static_cast<std::ptrdiff_t>(k) * shape.valuesPerNode + displacement;
    for (int32_t i = 0; i < d; ++i) {
      for (int32_t j = 0; j < d; ++j) M[i * 3 + j] -= u[i * shape.valuesPerVariable] * dN[j * stride + k];
    }
    if (N != nullptr && r > 1e-9) M[8] -= u[0] * N[k] / r;
  }
  if (N != nullptr && !(r > 1e-9)) M[8] = M[0];
  double det = 0.0;
  if (invertMatrix(M, F, &det, 3) != 1 || !(det > 0.0)) return false;
  *J = 1.0 / det;
  return true;
}

}  // namespace

HyperelasticPoint hyperelasticPointKinematics(const ElementPointContext& c, const double* totalStrainOld,
                                              PointKinematicsResult& k, bool logarithmic, bool biot,
                                              bool exactDecompositionFollows) {
  HyperelasticPoint h;
  const AnalysisLayout& a = analysisLayout();
  const ElementPassLayout& layout = *c.layout;
  if ((c.hyperelasticKind == 0 && !logarithmic && !biot) || c.formulation != -kKwTotalLagrangian || c.rotationDofs ||
      (c.axisymmetric && layout.dimension != 2) || (layout.dimension != 2 && layout.dimension != 3) ||
      c.dofPerNode != layout.dimension ||
      a.leastSquaresFlag != 0 || c.dN == nullptr) {
    return h;
  }
  // An axisymmetric point takes these kinematics only where it blends: its hoop stretch at the
  // point and at the centre, at their current radii (any other keeps the kernel's own).
  const bool hoop = c.axisymmetric;
  if (hoop && (!c.centrePoint || c.N == nullptr || c.centreN == nullptr || c.coordinates == nullptr ||
               c.centreCoordinates == nullptr || c.centreDN == nullptr)) {
    return h;
  }
  const PassShape shape = passShape(c);
  h.active = true;
  h.biot = c.hyperelasticKind == 0 && !logarithmic;
  const int32_t displacement = layout.groupStart(kGroupDisplacement);
  if (!c.centrePoint || c.centreDN == nullptr || displacement < 0 || c.currentNodalValues == nullptr) return h;
  // The blend of the strain operator (strain_operators.cpp), for the Poisson ratio the element
  // procedure hands the kinematics.
  const cmaterial* m = c.materialData;
  const double nu = m ? firstPropertyValue(m->prop_poisson_ratio.get(), c.element, c.currentNodalValues, 0.0) : 0.0;
  const double share = (1.0 - bbarBlendParameter(nu, a.dynamicSwitch == -kKwOn)) / 3.0;
  const double r = hoop ? std::fabs(c.coordinates[0]) : 0.0;
  const double rc = hoop ? std::fabs(c.centreCoordinates[0]) : 0.0;
  double F[9], Fc[9], J = 1.0, Jc = 1.0;
  if (!deformationOfGradients(c, c.dN, shape.dimension, displacement, F, &J, hoop ? c.N : nullptr, r) ||
      !deformationOfGradients(c, c.centreDN, shape.dimension, displacement, Fc, &Jc, hoop ? c.centreN : nullptr,
                              rc)) {
    return h;  // a collapsed point keeps the kernel's kinematics
  }
  // Plane-strain and axisymmetric models blend the out-of-plane direction too (its stretch 1 at
  // a plane-strain point, the hoop stretch r / R at an axisymmetric one): Fbar scales all three,
  // as their strain operator blends the zz (hoop) row.
  h.blended = shape.dimension == 2 && !c.planeStress ? 3 : shape.dimension;
  h.share = share;
  // A plastic point on the Hencky strain turns its stored stress back with the rotation of the
  // step's start and takes its volume ratio from it: that start is F0 = I + (du0/dx) F of the
  // exact F, the same in every iterate of the step. The point's own F0 takes its normal
  // gradients from the blended operator, which moves with the current configuration.
  if (logarithmic && c.previousNodalValues != nullptr) {
    double A0[9] = {};
    for (int32_t n = 0; n < c.nodeCount; ++n) {
      const double* u = c.previousNodalValues + static_cast<std::ptrdiff_t>(n) * shape.valuesPerNode + displacement;
      for (int32_t i = 0; i < shape.dimension; ++i) {
        for (int32_t j = 0; j < shape.dimension; ++j) {
          A0[i * 3 + j] += u[i * shape.valuesPerVariable] * c.dN[j * c.shapeStride + n];
        }
      }
      if (hoop && r > 1e-9) A0[8] += u[0] * c.N[n] / r;
    }
    if (hoop && !(r > 1e-9)) A0[8] = A0[0];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        double sum = i == j ? 1.0 : 0.0;
        for (int32_t m = 0; m < 3; ++m) sum += A0[i * 3 + m] * F[m * 3 + j];
        k.F0[i * 3 + j] = sum;
      }
    }
  }
  const double scale = std::pow(Jc / J, share);
  h.volumeScale = h.biot ? 1.0 : std::pow(scale, h.blended);
  for (int32_t i = 0; i < h.blended; ++i) {
    for (int32_t j = 0; j < h.blended; ++j) F[i * 3 + j] *= scale;
  }
  if (exactDecompositionFollows) {
    for (int32_t q = 0; q < 9; ++q) k.F[q] = F[q];
    return h;
  }
  double U[9];
  double unstored[4] = {0.0, 0.0, 0.0, 1.0};
  polarDecomposition(F, U, k.Rt, c.rotationState ? c.rotationState : unstored, true);
  double hencky[9] = {};
  if (logarithmic) logarithmicStrain(U, hencky);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) {
      const double strain =
          logarithmic ? hencky[i * 3 + j] : 0.5 * (U[i * 3 + j] + U[j * 3 + i]) - (i == j ? 1.0 : 0.0);
      k.totalStrainNew[i * 3 + j] = strain;
      k.strainIncrement[i * 3 + j] = strain - totalStrainOld[i * 3 + j];
    }
  }
  for (int32_t q = 0; q < 9; ++q) k.F[q] = F[q];
  return h;
}

void addHyperelasticInitialStress(const ElementPointContext& c, const HyperelasticPoint& h, const double* stress,
                                  double* Kp) {
  if (!h.active) return;
  const int32_t d = c.layout->dimension;
  const int32_t n = c.nodeCount, stride = c.shapeStride, ndof = n * d;
  const double e = h.blended > 0 ? h.share : 0.0;
  double trace = 0.0;
  for (int32_t i = 0; i < (h.blended > 0 ? h.blended : d); ++i) trace += stress[i * 4];
  // An axisymmetric point (it blends): the hoop rate u_r / r of node a, N_a / r at the point and
  // Nc_a / rc at the centre, enters the radial column as a further gradient of the hoop
  // direction: sigma_tt N_a N_b / r^2 in the base term, sigma_tt N_a / r in sigma g_a, its
  // share in q_a, and e tr sigma (N_a N_b / r^2 - Nc_a Nc_b / rc^2) from the radii's change.
  const bool hoop = c.axisymmetric && h.blended == 3;
  const double r = hoop ? std::fabs(c.coordinates[0]) : 0.0;
  const double rc = hoop ? std::fabs(c.centreCoordinates[0]) : 0.0;
  const auto hoopRate = [](const double* N, int32_t a, double radius) { return radius > 1e-9 ? N[a] / radius : 0.0; };
  for (int32_t a = 0; a < n; ++a) {
    double ga[3] = {}, qa[3] = {}, ha[3] = {}, sga[3] = {};
    for (int32_t i = 0; i < d; ++i) {
      ga[i] = c.dN[i * stride + a];
      ha[i] = e != 0.0 ? c.centreDN[i * stride + a] : 0.0;
      qa[i] = ha[i] - ga[i];
    }
    for (int32_t i = 0; i < d; ++i) {
      for (int32_t l = 0; l < d; ++l) sga[i] += stress[i * 3 + l] * ga[l];
    }
    const double ta = hoop ? hoopRate(c.N, a, r) : 0.0, tca = hoop ? hoopRate(c.centreN, a, rc) : 0.0;
    qa[0] += tca - ta;
    sga[0] += stress[8] * ta;
    for (int32_t b = 0; b < n; ++b) {
      double gb[3] = {}, hb[3] = {}, qb[3] = {}, sgb[3] = {};
      for (int32_t i = 0; i < d; ++i) {
        gb[i] = c.dN[i * stride + b];
        hb[i] = e != 0.0 ? c.centreDN[i * stride + b] : 0.0;
        qb[i] = hb[i] - gb[i];
      }
      double base = 0.0;
      for (int32_t i = 0; i < d; ++i) {
        for (int32_t l = 0; l < d; ++l) sgb[i] += stress[i * 3 + l] * gb[l];
        base += ga[i] * sgb[i];
      }
      const double tb = hoop ? hoopRate(c.N, b, r) : 0.0, tcb = hoop ? hoopRate(c.centreN, b, rc) : 0.0;
      qb[0] += tcb - tb;
      sgb[0] += stress[8] * tb;
      for (int32_t i = 0; i < d; ++i) {
        double* row = Kp + static_cast<std::ptrdiff_t>(a * d + i) * ndof + b * d;
        for (int32_t j = 0; j < d; ++j) {
          double v = i == j ? base : 0.0;
          if (hoop && i == 0 && j == 0) v += stress[8] * ta * tb + e * trace * (ta * tb - tca * tcb);
          if (e != 0.0) {
            v += 2.0 * e * (qb[j] * sga[i] + qa[i] * sgb[j]) + 2.0 * e * e * qa[i] * qb[j] * trace +
                 e * trace * (ga[j] * gb[i] - ha[j] * hb[i]);
          }
          row[j] += v;
        }
      }
    }
  }
}

}  // namespace vorbix
