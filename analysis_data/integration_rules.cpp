/*
 * Fills an IntegrationRule for one element. selectIntegrationRule first clears the rule and asks
 * tensorNodesPerDirection for the nodes per direction. Brick-like types go to selectTensorRule,
 * which sets the per-direction counts and normalises the keyword. It returns early when only
 * counts are wanted; otherwise it enforces the point limit, fills the product grid from
 * one-dimensional Gauss or Lobatto rules, and appends B-bar centre points. Triangles, tetrahedra
 * and the two triangular shells get fixed point lists instead. An unknown type takes the fatal
 * exit.
 */
#include "analysis_data/integration_rules.h"

#include <algorithm>

#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/mdb.h"
#include "analysis_data/quadrature_1d.h"

namespace vorbix {

namespace {

void setPoint(IntegrationRule& rule, int32_t p, double a, double b, double c, double weight) {
  rule.points[p].xi[0] = a;
  rule.points[p].xi[1] = b;
  rule.points[p].xi[2] = c;
  rule.points[p].weight = weight;
}

// The four weights of 0.25 sum to 1, as the normalised simplex weights must.
void tetrahedronFourPoint(IntegrationRule& rule) {
  const double a = 0.13819660112501;
  const double b = 0.585410196624968;
  setPoint(rule, 0, a, a, a, 0.25);
  setPoint(rule, 1, b, a, a, 0.25);
  setPoint(rule, 2, a, b, a, 0.25);
  setPoint(rule, 3, a, a, b, 0.25);
}

// The weights sum to 4 × 0.45 − 0.8 = 1.0; the centre point carries the only negative weight.
void tetrahedronFivePoint(IntegrationRule& rule) {
  const double s = 1.0 / 6.0;
  setPoint(rule, 0, s, s, s, 0.45);
  setPoint(rule, 1, 0.5, s, s, 0.45);
  setPoint(rule, 2, s, 0.5, s, 0.45);
  setPoint(rule, 3, s, s, 0.5, 0.45);
  setPoint(rule, 4, 0.25, 0.25, 0.25, -0.8);
}

// The weights sum to about 1: −0.0789 + 4 × 0.0457 + 6 × 0.1493.
void tetrahedronElevenPoint(IntegrationRule& rule) {
  const double big = 0.7857142857;
  const double small = 0.0714285714;
  const double p = 0.3994035762;
  const double q = 0.1005964238;
  const double w1 = 0.0457333333;
  const double w2 = 0.1493333333;
  setPoint(rule, 0, 0.25, 0.25, 0.25, -0.0789333333);
  setPoint(rule, 1, big, small, small, w1);
  setPoint(rule, 2, small, big, small, w1);
  setPoint(rule, 3, small, small, big, w1);
  setPoint(rule, 4, small, small, small, w1);
  setPoint(rule, 5, p, q, p, w2);
  setPoint(rule, 6, p, q, q, w2);
  setPoint(rule, 7, p, p, q, w2);
  setPoint(rule, 8, q, p, p, w2);
  setPoint(rule, 9, q, p, q, w2);
  setPoint(rule, 10, q, q, p, w2);
}

// The element's record names a type without a rule: the missing-record report of database 25.
[[noreturn]] void reportNoRule(int32_t element) {
  // Never returns: fatalExit follows the report, so the switch in selectIntegrationRule needs no
  // break after it.
  mdbReportMissingDatabase(kDbElement, element, 1);
  fatalExit(0);
}

bool isGaussKeyword(KeywordCode keyword) { return keyword == kKwIntgauss || keyword == kKwIntreduced; }

// One direction of the tensor rule: n points, Gauss or Lobatto.
void directionRule(int32_t n, bool gauss, double* points, double* weights) {
  if (gauss) {
    gaussPoints(n, points, weights);
  } else {
    lobattoWeights(n, points, weights);
  }
}

// Example: hexa27 (b = 3, d = 3, no shell) gives 3 × 3 × 3 = 27 points. Shell4 (b = 2) keeps at
// least 2 thickness points through the max in n[2].
void selectTensorRule(const IntegrationSettings& s, int32_t b, bool countOnly, IntegrationRule& rule) {
  const int32_t d = s.dimension;
  int32_t n[3];
  n[0] = d >= 1 ? b : 1;
  n[1] = d >= 2 ? b : 1;
  n[2] = d < 3 ? 1 : (s.shellFlag ? std::max(b, 2) : b);

  KeywordCode keyword = s.keyword;
  // A repeated last node forces the reduced rule, except on a wedge brick, which is steered to
  // Gauss below instead.
  if (s.lastTwoNodesEqual && !s.wedgeBrick) keyword = kKwIntreduced;
  // Lobatto points lie on the corners, two of them on a wedge's collapsed edge, where its map has
  // no volume: a wedge written as a brick takes Gauss points as the peer's brick does.
  if (s.wedgeBrick && keyword != kKwDefault && keyword != kKwIntbbar && !isGaussKeyword(keyword)) {
    keyword = kKwIntgauss;
  }
  if (keyword == kKwIntreduced || s.flatShellFlag) {
    // In 2D and on shells only the first two directions drop, so a shell keeps its thickness
    // points. Example: a reduced shell9 goes from 3, 3, 3 to 2, 2, 3, giving 12 points.
    const int32_t lowered = (d == 2 || s.shellFlag) ? 2 : 3;
    for (int32_t a = 0; a < lowered; ++a) n[a] = std::max(n[a] - 1, 1);
  }
  rule.counts[0] = n[0], rule.counts[1] = n[1], rule.counts[2] = n[2];
  rule.pointCount = n[0] * n[1] * n[2];
  // A count-only call leaves rule.keyword at the caller's keyword and skips the point limit below.
  if (countOnly) return;

  const bool bbarKeyword = keyword == kKwDefault || keyword == kKwIntbbar;
  // Default and intbbar integrate as Gauss, but bbarKeyword is kept so that centre points are
  // still added for them.
  if (bbarKeyword) keyword = kKwIntgauss;
  const bool centreType = s.type == kElementQuad4 || s.type == kElementHexa8 ||
                          (s.type == kElementShell4 && !s.flatShellFlag);
  const bool extra = centreType && (bbarKeyword || s.strainEnriched);
  // Only rules with four points per direction under Lobatto switch to Gauss when the velocity
  // switch is set.
  if (b == 4 && keyword == kKwIntlobatto && s.velocitySwitch) keyword = kKwIntgauss;
  rule.keyword = keyword;

  // Shells keep the ordinary limit: shell16's rules (4 x 4 x 4, 3 x 3 x 4 reduced) are refused.
  const int32_t limit = s.shellFlag ? kOrdinaryIntegrationPoints : kMaxIntegrationPoints;
  // Example: shell16 needs 4 × 4 × 4 = 64 points, above the shell limit of 28, and stops here;
  // hexa64's 64 points pass.
  if (rule.pointCount > limit) {
    logMessage("Error! Integration order too large!\n");
    fatalExit(0);
  }

  double points[3][5] = {};
  double weights[3][5] = {};
  for (int32_t a = 0; a < 3; ++a) {
    bool gauss;
    // With any other keyword, a direction holding fewer points than nodes (unused or lowered)
    // takes Gauss, and a full direction takes Lobatto.
    if (isGaussKeyword(keyword) || s.flatShellFlag) {
      gauss = true;
    } else if (keyword == kKwIntlobatto) {
      gauss = false;
    } else {
      gauss = n[a] < b;
    }
    directionRule(n[a], gauss, points[a], weights[a]);
  }
  int32_t p = 0;
  // i runs fastest, so point p = i + n0·(j + n1·k). Coordinates of directions beyond the run's
  // dimension are written as 0.
  for (int32_t k = 0; k < n[2]; ++k) {
    for (int32_t j = 0; j < n[1]; ++j) {
      for (int32_t i = 0; i < n[0]; ++i) {
        setPoint(rule, p, points[0][i], d >= 2 ? points[1][j] : 0.0, d >= 3 ? points[2][k] : 0.0,
                 weights[0][i] * weights[1][j] * weights[2][k]);
        ++p;
      }
    }
  }
  if (!extra) return;
  // The extra points sit right after the P regular points, at indices P to P + E − 1.
  if (s.type == kElementShell4) {
    // One in-plane centre point per thickness point, with its thickness coordinate and weight.
    for (int32_t k = 0; k < n[2]; ++k) setPoint(rule, p + k, 0.0, 0.0, points[2][k], weights[2][k]);
    rule.extraPointCount = n[2];
  } else {
    setPoint(rule, p, 0.0, 0.0, 0.0, 1.0);
    rule.extraPointCount = 1;
  }
}

}  // namespace

int32_t tensorNodesPerDirection(ElementTypeCode type) {
  switch (type) {
    case kElementRod:
    case kElementBeam:
    case kElementQuad4:
    case kElementHexa8:
    case kElementShell4:
      return 2;
    case kElementQuad9:
    case kElementHexa27:
    case kElementShell9:
      return 3;
    case kElementQuad16:
    case kElementHexa64:
    case kElementShell16:
      return 4;
    default:
      return 0;
  }
}

void selectIntegrationRule(const IntegrationSettings& s, bool countOnly, IntegrationRule& rule) {
  rule.pointCount = 0;
  rule.counts[0] = rule.counts[1] = rule.counts[2] = 1;
  rule.extraPointCount = 0;
  rule.keyword = s.keyword;
  rule.onePointSimplex = false;

  // A positive count marks a tensor type; the remaining types are handled by the switch.
  const int32_t b = tensorNodesPerDirection(s.type);
  if (b > 0) {
    selectTensorRule(s, b, countOnly, rule);
    return;
  }
  const double third = 1.0 / 3.0;
  switch (s.type) {
    case kElementTri3:
      // Under intlobatto, a non-axisymmetric tri3 integrates at its three vertices with weight 1/3
      // each. Otherwise it uses the one-point centroid rule.
      if (s.keyword == kKwIntlobatto && !s.axisymmetric) {
        rule.pointCount = rule.counts[0] = 3;
        if (countOnly) return;
        setPoint(rule, 0, 1.0, 0.0, 0.0, third);
        setPoint(rule, 1, 0.0, 1.0, 0.0, third);
        setPoint(rule, 2, 0.0, 0.0, 0.0, third);
      } else {
        rule.pointCount = rule.counts[0] = 1;
        // The flag is set before the countOnly return, so count-only callers also see the
        // closed-form case.
        rule.onePointSimplex = true;
        if (countOnly) return;
        setPoint(rule, 0, third, third, 0.0, 1.0);
      }
      return;
    case kElementTri6:
      // The three-point rule of degree 2: exact for the stiffness of a straight-sided element.
      rule.pointCount = rule.counts[0] = 3;
      if (countOnly) return;
      setPoint(rule, 0, 1.0 / 6.0, 1.0 / 6.0, 0.0, third);
      setPoint(rule, 1, 2.0 / 3.0, 1.0 / 6.0, 0.0, third);
      setPoint(rule, 2, 1.0 / 6.0, 2.0 / 3.0, 0.0, third);
      return;
    case kElementTetra4:
      if (s.keyword == kKwIntlobatto) {
        rule.pointCount = rule.counts[0] = 4;
        if (countOnly) return;
        // The vertices in node order.
        setPoint(rule, 0, 1.0, 0.0, 0.0, 0.25);
        setPoint(rule, 1, 0.0, 0.0, 1.0, 0.25);
        setPoint(rule, 2, 0.0, 1.0, 0.0, 0.25);
        setPoint(rule, 3, 0.0, 0.0, 0.0, 0.25);
      } else {
        rule.pointCount = rule.counts[0] = 1;
        rule.onePointSimplex = true;
        if (countOnly) return;
        setPoint(rule, 0, 0.25, 0.25, 0.25, 1.0);
      }
      return;
    case kElementTetra10:
      // Tetra10 picks by keyword: default and intbbar give 4 points, gauss and reduced give 5, and
      // any other keyword gives 11.
      if (s.keyword == kKwDefault || s.keyword == kKwIntbbar) {
        rule.pointCount = rule.counts[0] = 4;
        if (!countOnly) tetrahedronFourPoint(rule);
      } else if (s.keyword == kKwIntgauss || s.keyword == kKwIntreduced) {
        rule.pointCount = rule.counts[0] = 5;
        if (!countOnly) tetrahedronFivePoint(rule);
      } else {
        rule.pointCount = rule.counts[0] = 11;
        if (!countOnly) tetrahedronElevenPoint(rule);
      }
      return;
    case kElementShell3: {
      // Two thickness points only; counts[0] stays 1. The doubled thickness weight keeps the
      // rule's sum in line with the other simplex weights.
      rule.pointCount = 2;
      rule.counts[2] = 2;
      if (countOnly) return;
      double zeta[2];
      double zetaWeight[2];
      gaussPoints(2, zeta, zetaWeight);
      // Default, gauss and reduced place both points at the centroid; any other keyword places
      // them at the vertex (1, 0).
      const bool centroid = s.keyword == kKwDefault || s.keyword == kKwIntgauss || s.keyword == kKwIntreduced;
      for (int32_t k = 0; k < 2; ++k) {
        if (centroid) {
          setPoint(rule, k, third, third, zeta[k], 2.0 * zetaWeight[k]);
        } else {
          setPoint(rule, k, 1.0, 0.0, zeta[k], 2.0 * zetaWeight[k]);
        }
      }
      return;
    }
    case kElementShell6: {
      rule.pointCount = 12;
      rule.counts[0] = 6;
      rule.counts[2] = 2;
      if (countOnly) return;
      // Six in-plane points times two thickness points give 12. Point 6k + i takes plane row i at
      // thickness point k.
      static const double plane[6][2] = {{1.0, 0.0}, {0.0, 1.0}, {0.0, 0.0}, {0.5, 0.5}, {0.0, 0.5}, {0.5, 0.0}};
      double zeta[2];
      double zetaWeight[2];
      gaussPoints(2, zeta, zetaWeight);
      for (int32_t k = 0; k < 2; ++k) {
        for (int32_t i = 0; i < 6; ++i) setPoint(rule, 6 * k + i, plane[i][0], plane[i][1], zeta[k], zetaWeight[k] / 3.0);
      }
      return;
    }
    default:
      reportNoRule(s.element);
  }
}

}  // namespace vorbix
