/*
 * Adds a Biot point's initial-stress slope, in its symmetric form, into a dense row-major
 * stiffness of 3 n rows. Each node's gradient g, centre gradient h and stress times gradient sigma
 * g are gathered once. Each node pair's 3 by 3 block is then formed from them, and the blend terms
 * are added only when share times trace is nonzero.
 */
#include <array>
#include <cstddef>
#include <vector>

#include "elements/prestress/initial_stress.h"

namespace vorbix {

void addBiotInitialStress(const ElementPointContext& c, const HyperelasticPoint& h, const double* stress, double* Kp,
                          bool lowerOnly) {
  const int32_t n = c.nodeCount, stride = c.shapeStride, ndof = 3 * n;
  // e is zero without a blend or without centre gradients, so et is zero and only the turn part is
  // added; a blended point whose stress has zero trace takes the same branch.
  const double e = h.blended > 0 && c.centreDN != nullptr ? h.share : 0.0;
  const double et = e * (stress[0] + stress[4] + stress[8]);
  // The node vectors, kept per thread so that a point allocates nothing once the largest element
  // has passed.
  thread_local std::vector<std::array<double, 3>> gv, hv, sv;
  // The per-thread vectors only grow, so entries past n may hold an earlier element's values; only
  // the first n are read.
  if (gv.size() < static_cast<std::size_t>(n)) {
    gv.resize(static_cast<std::size_t>(n));
    hv.resize(static_cast<std::size_t>(n));
    sv.resize(static_cast<std::size_t>(n));
  }
  std::array<double, 3>* const g = gv.data();
  std::array<double, 3>* const hc = hv.data();
  std::array<double, 3>* const sg = sv.data();
  for (int32_t a = 0; a < n; ++a) {
    for (int32_t i = 0; i < 3; ++i) {
      g[a][i] = c.dN[i * stride + a];
      hc[a][i] = e != 0.0 ? c.centreDN[i * stride + a] : g[a][i];
    }
    for (int32_t i = 0; i < 3; ++i) {
      sg[a][i] = stress[i * 3] * g[a][0] + stress[i * 3 + 1] * g[a][1] + stress[i * 3 + 2] * g[a][2];
    }
  }
  for (int32_t a = 0; a < n; ++a) {
    const double* ga = g[a].data();
    const double* sa = sg[a].data();
    const double* ha = hc[a].data();
    for (int32_t b = 0; b < (lowerOnly ? a + 1 : n); ++b) {
      const double* gb = g[b].data();
      const double* sb = sg[b].data();
      const double* hb = hc[b].data();
      const double gsg = ga[0] * sb[0] + ga[1] * sb[1] + ga[2] * sb[2];
      const double gg = ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2];
      for (int32_t i = 0; i < 3; ++i) {
        // Row 3a + i of Kp and column 3b + k, Kp being ndof wide.
        double* row = Kp + static_cast<std::size_t>(3 * a + i) * ndof + 3 * b;
        // In a diagonal block only columns k <= i are written: for a = b and i = 0, only k = 0.
        const int32_t columns = lowerOnly && b == a ? i + 1 : 3;
        for (int32_t k = 0; k < columns; ++k) {
          const double turn = gb[k] * sa[i] + ga[i] * sb[k] - ga[k] * sb[i] - gb[i] * sa[k] + (i == k ? gsg : 0.0) -
                              stress[i * 3 + k] * gg;
          if (et == 0.0) {
            row[k] += 0.5 * turn;
            continue;
          }
          const double blend =
              0.5 * (gb[k] * (ha[i] - ga[i]) + ga[i] * (hb[k] - gb[k])) + ga[k] * gb[i] - ha[k] * hb[i];
          row[k] += 0.5 * turn + et * blend;
        }
      }
    }
  }
}

}  // namespace vorbix
