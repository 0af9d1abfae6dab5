#pragma once
// The rate tangents of the continuum points whose law works on a strain of the point's own under
// total_lagrangian: the Biot point (the strain U - I of one exact polar decomposition F = R U,
// which it takes here too) and the Hencky point (the strain ln U). The inline ones are built into
// the kernel that calls them, with its instruction set.

#include <algorithm>
#include <cstdint>

#include "core/numerics/small_dense.h"
#include "elements/finite/hyperelastic_point.h"
#include "elements/kinematics/point_kinematics.h"
#include "elements/kinematics/polar_decomposition.h"
#include "elements/kinematics/tensor_turns.h"

namespace vorbix {

// The law's tangent of a Hencky point (d tau / d ln U in the unturned axes) as the tangent of
// the Jaumann rate of the Kirchhoff stress to the rate of deformation d, in the same axes. In the
// eigenbasis of U (stretches l_a): the shear rates of ln U are g_ab d_ab, g_ab = 2 l_a l_b
// (ln l_a - ln l_b) / ((l_a + l_b)(l_a - l_b)) (1 for equal stretches), and the polar spin that
// turns the stress differs from the material spin by S_ab = s_ab d_ab, s_ab = (l_a - l_b) / (l_a
// + l_b), which adds -(S tau - tau S) to the rate.
void logarithmicRateTangent(const PointKinematicsResult& k, const double* tau, double* D);

// The tangent of a Biot point (the law's stress of U - I in the unturned axes, turned by R of F =
// R U): at a rate of deformation whose turned-back form is D, U changes by D U - X U and R by the
// spin R (W + X) R^T, W the material spin in the unturned axes and X the skew solution of
// X U + U X = D U - U D (in the eigenbasis of U, stretches l_a: X_ab = D_ab (l_b - l_a) / (l_a +
// l_b)). The stress's rate past its turn with W (a term of the initial stress) is C : (D U - X U)
// + X sigma - sigma X, C the law's tangent. D (in: C; out) becomes that map of the engineering
// strain rate, made symmetric: the stiffness is stored symmetric, and the map's skew part is of
// the order of the strain times C.
// In the eigenbasis the map is plain: sym(D U - X U)_ab = D_ab h_ab, h_ab = 2 l_a l_b / (l_a +
// l_b) (l_a on the diagonal), so C's column of pair cd is scaled by h_cd, and X sigma - sigma X
// adds per unit engineering shear of pair cd (c != d, k_cd = (l_d - l_c) / (l_c + l_d), t the
// stress in the eigenbasis) k_cd / 2 ([a = c] t_db - [a = d] t_cb - [b = d] t_ac + [b = c] t_ad).
// known: the axes and stretches of U from the decomposition that gave R (else found here). When
// they are known, the map is turned straight to the global frame by R Q (Q the axes) and
// known.tangentTurned is set; else it is left in the unturned axes.
__attribute__((always_inline)) inline void biotRateTangent(const PointKinematicsResult& k, HyperelasticPoint& known,
                                                            const double* sigma, double* D) {
  double stretch[3] = {}, Q[9] = {};
  if (known.axesKnown) {
    std::copy(known.stretchAxes, known.stretchAxes + 9, Q);
    std::copy(known.stretches, known.stretches + 3, stretch);
  } else {
    double U[9];
    rightStretch(k, U);
    int32_t sweeps = 0;
    jacobiEigenvalues(U, 3, stretch, Q, &sweeps);
  }
  for (const double l : stretch) {
    if (!(l > 0.0)) return;
  }
  double Qt[9];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 3; ++j) Qt[i * 3 + j] = Q[j * 3 + i];
  }
  // C and the stress in the eigenbasis (an isotropic C is the same in every frame).
  if (!isotropicTangent(D)) rotatePointTangent(Qt, D);
  // t = Q^T sigma Q, through Q^T sigma.
  double QtSigma[9], t[9];
  for (int32_t p = 0; p < 3; ++p) {
    for (int32_t b = 0; b < 3; ++b) {
      QtSigma[p * 3 + b] = Q[p] * sigma[b] + Q[3 + p] * sigma[3 + b] + Q[6 + p] * sigma[6 + b];
    }
  }
  for (int32_t p = 0; p < 3; ++p) {
    for (int32_t q = 0; q < 3; ++q) {
      t[p * 3 + q] = QtSigma[p * 3] * Q[q] + QtSigma[p * 3 + 1] * Q[3 + q] + QtSigma[p * 3 + 2] * Q[6 + q];
    }
  }
  constexpr int32_t kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  // Unrolled whole, so that the choices of the pairs below are made at compile time.
  double map[36];
#pragma GCC unroll 6
  for (int32_t q = 0; q < 6; ++q) {
    const int32_t c = kPairs[q][0], d = kPairs[q][1];
    const double lc = stretch[c], ld = stretch[d];
    const double inverseSum = c == d ? 0.0 : 1.0 / (lc + ld);
    const double h = c == d ? lc : 2.0 * lc * ld * inverseSum;
    const double kcd = c == d ? 0.0 : 0.5 * (ld - lc) * inverseSum;
#pragma GCC unroll 6
    for (int32_t r = 0; r < 6; ++r) {
      const int32_t a = kPairs[r][0], b = kPairs[r][1];
      double entry = D[r * 6 + q] * h;
      if (c != d) {
        entry += kcd * ((a == c ? t[d * 3 + b] : 0.0) - (a == d ? t[c * 3 + b] : 0.0) -
                        (b == d ? t[a * 3 + c] : 0.0) + (b == c ? t[a * 3 + d] : 0.0));
      }
      map[r * 6 + q] = entry;
    }
  }
#pragma GCC unroll 6
  for (int32_t r = 0; r < 6; ++r) {
#pragma GCC unroll 6
    for (int32_t q = 0; q < 6; ++q) D[r * 6 + q] = 0.5 * (map[r * 6 + q] + map[q * 6 + r]);
  }
  // Back from the eigenbasis, and on to the global frame where R is that of the axes.
  if (known.axesKnown) {
    double RQ[9];
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) {
        double sum = 0.0;
        for (int32_t m = 0; m < 3; ++m) sum += k.Rt[i * 3 + m] * Q[m * 3 + j];
        RQ[i * 3 + j] = sum;
      }
    }
    turnSymmetricPointTangent(RQ, D);
    known.tangentTurned = true;
  } else {
    rotatePointTangent(Q, D);
  }
}

// The Biot strain of one exact polar decomposition F = R U: E = sym(R^T F) - I, with its change
// over the step, and R in k.Rt. False (nothing written) where the decomposition fails.
__attribute__((always_inline)) inline bool takeExactBiotStrain(PointKinematicsResult& k, const double* totalStrainOld,
                                                               HyperelasticPoint& hyper) {
  double exact[9], U[9];
  if (!exactPolarDecomposition(k.F, exact, nullptr, hyper.stretchAxes, hyper.stretches, U)) return false;
  hyper.axesKnown = true;
  std::copy(exact, exact + 9, k.Rt);
  for (int32_t i = 0; i < 9; ++i) k.totalStrainNew[i] = U[i] - (i % 4 == 0 ? 1.0 : 0.0);
  for (int32_t i = 0; i < 9; ++i) k.strainIncrement[i] = k.totalStrainNew[i] - totalStrainOld[i];
  return true;
}

}  // namespace vorbix
