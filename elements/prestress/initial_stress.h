#pragma once
// The initial-stress stiffness of a point, the slope of its internal force as the stress it
// carries turns and stretches with the body, in its five forms: a Biot point's (any law but the
// hyperelastic and Hencky ones under total_lagrangian) into the point's stiffness, into the node
// blocks of the equation-order path, and together with its tangent as the gradient forms of the
// eight-node blocks; a director shell's under finite rotations, and that of its assumed strains.
// The inline ones are built into the assembly that calls them, with its instruction set.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "elements/common/element_context.h"
#include "elements/common/equation_blocks.h"
#include "elements/finite/hyperelastic_point.h"
#include "elements/materials/elastic_matrices.h"

namespace vorbix {

// The initial stress of a point of any other law under total_lagrangian (a Biot point), whose
// force is w B^T sigma over the current volume, B the blended operator: with g_a = dN_a/dx at the
// point, h_a at the centre and e the blend's share (0 without a blend), the slope of that force
// for everything but the rate of the stress in its own axes (the point's change of volume, the
// turn of the stress with the body's spin and the change of g_a and h_a with the geometry) is,
// for nodes a, b and directions i, k,
//   g_b,k (sigma g_a)_i + e tr sigma g_b,k (h_a,i - g_a,i) + (delta_ik g_a.sigma g_b - g_b,i
//   (sigma g_a)_k - sigma_ik g_a.g_b + (sigma g_b)_i g_a,k) / 2 - g_a,k (sigma g_b)_i
//   + e tr sigma (g_a,k g_b,i - h_a,k h_b,i).
// Its symmetric part is added to Kp (ndof x ndof, ndof = 3 n): the stiffness is stored symmetric,
// and the skew part, the volume change times the stress, is of the order of the stress. With
// s_a = sigma g_a that part is
//   (g_b,k s_a,i + g_a,i s_b,k - g_a,k s_b,i - g_b,i s_a,k + delta_ik g_a.s_b - sigma_ik g_a.g_b)/2
//   + e tr sigma ((g_b,k (h_a,i - g_a,i) + g_a,i (h_b,k - g_b,k))/2 + g_a,k g_b,i - h_a,k h_b,i).
// lowerOnly: only the entries at or below the diagonal are added (the equation-order path reads
// no other).
void addBiotInitialStress(const ElementPointContext& c, const HyperelasticPoint& h, const double* stress, double* Kp,
                          bool lowerOnly);

// The initial stress of a Biot point (addBiotInitialStress, above) in the node-block form of the
// equation-order path (equationBlockIndex, nodeCount <= kEquationBlockNodes): tw times each
// entry of the node pairs' blocks at or below the diagonal added to E (with some of the places
// above it, which are never read) and the diagonal entries (without tw) to kDiagonal. Each block
// row runs over the column nodes side by side. N is the node count, fixed at compile time so that
// the rows are formed in vectors.
template <int32_t N>
__attribute__((always_inline)) inline void addBiotInitialStressBlocks(const ElementPointContext& c,
                                                                      const HyperelasticPoint& h, const double* stress,
                                                                      double tw, double* E,
                                                                      double (*kDiagonal)[kEquationBlockNodes]) {
  static_assert(N > 0 && N <= kEquationBlockNodes);
  constexpr int32_t n = N;
  const int32_t stride = c.shapeStride;
  const double e = h.blended > 0 && c.centreDN != nullptr ? h.share : 0.0;
  const double et = e * (stress[0] + stress[4] + stress[8]);
  // g_b, h_b and sigma g_b of every node, a direction a row.
  double G[3][N], H[3][N], S[3][N];
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t b = 0; b < n; ++b) {
      G[i][b] = c.dN[i * stride + b];
      H[i][b] = e != 0.0 ? c.centreDN[i * stride + b] : G[i][b];
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t b = 0; b < n; ++b) {
      S[i][b] = stress[i * 3] * G[0][b] + stress[i * 3 + 1] * G[1][b] + stress[i * 3 + 2] * G[2][b];
    }
  }
  const std::size_t square = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  const double half = 0.5 * tw;
  // Row a of each block over the columns b < C (C fixed at compile time): those at or below the
  // diagonal, b <= a, in whole vectors of four.
  const auto addRow = [&](int32_t a, auto columns) __attribute__((always_inline)) {
    constexpr int32_t C = decltype(columns)::value;
    const double ga[3] = {G[0][a], G[1][a], G[2][a]};
    const double sa[3] = {S[0][a], S[1][a], S[2][a]};
    const double ha[3] = {H[0][a], H[1][a], H[2][a]};
    double gsg[C], gg[C];
    for (int32_t b = 0; b < C; ++b) {
      gsg[b] = ga[0] * S[0][b] + ga[1] * S[1][b] + ga[2] * S[2][b];
      gg[b] = ga[0] * G[0][b] + ga[1] * G[1][b] + ga[2] * G[2][b];
    }
    if (et == 0.0) {
      // The turn is its skew part A_ik = g_b,k s_a,i - g_b,i s_a,k + g_a,i s_b,k - g_a,k s_b,i
      // (A_ki = -A_ik, none on the diagonal) and its symmetric part delta_ik g_a.s_b - sigma_ik
      // g_a.g_b: three skew rows and six symmetric ones make the nine.
      constexpr int32_t kSkew[3][2] = {{0, 1}, {0, 2}, {1, 2}};
      for (int32_t i = 0; i < 3; ++i) {
        double* __restrict row = E + static_cast<std::size_t>(4 * i) * square + static_cast<std::size_t>(a) * n;
        const double sii = stress[i * 4];
        for (int32_t b = 0; b < C; ++b) row[b] += half * (gsg[b] - sii * gg[b]);
        kDiagonal[i][a] += 0.5 * (gsg[a] - sii * gg[a]);
      }
      for (int32_t t = 0; t < 3; ++t) {
        const int32_t i = kSkew[t][0], k = kSkew[t][1];
        // The two blocks (i, k) and (k, i) never overlap: their rows run side by side.
        double* __restrict upper = E + static_cast<std::size_t>(3 * i + k) * square + static_cast<std::size_t>(a) * n;
        double* __restrict lower = E + static_cast<std::size_t>(3 * k + i) * square + static_cast<std::size_t>(a) * n;
        const double sik = stress[i * 3 + k], ski = stress[k * 3 + i];
        const double gai = ga[i], gak = ga[k], sai = sa[i], sak = sa[k];
#pragma GCC ivdep
        for (int32_t b = 0; b < C; ++b) {
          const double skew = G[k][b] * sai - G[i][b] * sak + gai * S[k][b] - gak * S[i][b];
          upper[b] += half * (skew - sik * gg[b]);
          lower[b] += half * (-skew - ski * gg[b]);
        }
      }
      return;
    }
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t k = 0; k < 3; ++k) {
        double* __restrict row = E + static_cast<std::size_t>(3 * i + k) * square + static_cast<std::size_t>(a) * n;
        const double diagonal = i == k ? 1.0 : 0.0;
        const double sik = stress[i * 3 + k];
        double value[C];
        for (int32_t b = 0; b < C; ++b) {
          const double turn = G[k][b] * sa[i] + ga[i] * S[k][b] - ga[k] * S[i][b] - G[i][b] * sa[k] +
                              diagonal * gsg[b] - sik * gg[b];
          const double blend = 0.5 * (G[k][b] * (ha[i] - ga[i]) + ga[i] * (H[k][b] - G[k][b])) + ga[k] * G[i][b] -
                               ha[k] * H[i][b];
          value[b] = 0.5 * turn + et * blend;
        }
        for (int32_t b = 0; b < C; ++b) row[b] += tw * value[b];
        if (i == k) kDiagonal[i][a] += value[a];
      }
    }
  };
  for (int32_t a = 0; a < n; ++a) {
    if constexpr (N == 8) {
      if (a < 4) {
        addRow(a, std::integral_constant<int32_t, 4>{});
      } else {
        addRow(a, std::integral_constant<int32_t, 8>{});
      }
    } else {
      addRow(a, std::integral_constant<int32_t, N>{});
    }
  }
}

// One entry of the gradient forms of a Biot point (biotPointGradientForms, below), (M_ik)_pq, with
// every index fixed at compile time: one load of D and the stress terms of its place, in the order
// of the formula.
template <int32_t I, int32_t K, int32_t P, int32_t Q>
__attribute__((always_inline)) inline double biotPointFormEntry(const double* D, const double* stress) {
  double turn = 0.0;
  if constexpr (Q == K) turn += stress[I * 3 + P];
  if constexpr (Q == I) turn -= stress[K * 3 + P];
  if constexpr (P == I) turn += stress[K * 3 + Q];
  if constexpr (P == K) turn -= stress[I * 3 + Q];
  if constexpr (I == K) turn += stress[P * 3 + Q];
  if constexpr (P == Q) turn -= stress[I * 3 + K];
  return D[symmetricIndex(I, P) * 6 + symmetricIndex(K, Q)] + 0.5 * turn;
}

// M + 9 (3 i + k) + 3 p + q holds (M_ik)_pq.
template <std::size_t... E>
__attribute__((always_inline)) inline void biotPointGradientForms(const double* D, const double* stress, double* M,
                                                                  std::index_sequence<E...>) {
  ((M[E] = biotPointFormEntry<E / 27, (E / 9) % 3, (E / 3) % 3, E % 3>(D, stress)), ...);
}

// The stiffness of a Biot point with the plain strain operator of its gradients g (unblended), the
// law's tangent D and the initial stress of addBiotInitialStressBlocks together, as a bilinear form
// of the gradients per pair of directions (addEightNodeGradientBlocks): block (i, k) is g_a^T M_ik
// g_b with M_ik,pq = D(ip, kq) + (X_pq + [i = k] sigma_pq - sigma_ik [p = q]) / 2, where X (the
// skew terms of the turn, zero for i = k, X of (k, i) the negative of that of (i, k)) is
// sigma_ip [q = k] - sigma_kp [q = i] + [p = i] sigma_kq - [p = k] sigma_iq.
__attribute__((always_inline)) inline void biotPointGradientForms(const double* D, const double* stress, double* M) {
  biotPointGradientForms(D, stress, M, std::make_index_sequence<81>{});
}

// The initial-stress stiffness of a director shell under finite rotations (per unit weight, into
// Kp, ndof = n dof): G^T sigma G, sigma the point's stress and G its displacement-gradient
// operator (whose rotational columns move the directors), and the second change of the
// directors: a node's director d turned by the spin omega changes by omega x d, and to second
// order by omega1 x (omega2 x d), which at the point's stress does the work h/2 m . (omega1 x
// (omega2 x d)) with m = sigma g (g the gradient of zeta N_k): the symmetric block
// h/2 M^T ((d m^T + m d^T)/2 - (m . d) I) M on the node's rotations (M its rotation map).
void addDirectorShellInitialStress(const ElementPointContext& c, const double* sigma6, int32_t dof, double* Kp,
                                   double* SG);

// The initial-stress stiffness of a director shell's assumed strains under finite rotations (per
// unit weight, into Kp): the point's strain takes the change Delta of the assumed Green-Lagrange
// strain, turned by the element's rotation R, whose work at the stress is (R^T sigma R) : Delta.
// Under total_lagrangian Delta is carried by the point's own deformation gradient F without the
// assumed strains (F^T F gains 2 Delta, the rows are F^-T (d Delta) F^-1), and the work is
// (F^-1 sigma F^-T) : Delta; without that inverse, sym(F^T sigma R) : Delta with the point's full
// F (null for R). Its second derivative by the nodal displacements u_k and director ends delta_k
// (shellAssumedStrains' hessian), carried to the rotations through the directors' motion per unit
// rotation, and the second change of the directors at the force the change of Delta takes from
// each director end (as in addDirectorShellInitialStress).
void addAssumedStrainInitialStress(const ElementPointContext& c, const double* sigma6, int32_t dof, double* Kp,
                                   const double* F);

}  // namespace vorbix
