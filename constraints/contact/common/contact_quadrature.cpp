// Points over a contact node's own faces and their projection onto a partner face.

#include "constraints/contact/common/contact_quadrature.h"

#include <algorithm>
#include <cmath>

#include "constraints/contact/common/contact_tuning.h"
#include "core/numerics/vector_ops.h"

namespace vorbix {

namespace {

// The place and the tangents of a four-corner face at its parameters (u, v).
void bilinear(const double (*x)[3], double u, double v, double* p, double* du, double* dv) {
  // Parameter (u, v) maps to a point as in the header's corner order: u = v = 0 gives x[0], and u
  // = 1, v = 0 gives x[1]. du and dv are the partial derivatives of p in u and in v, so |du x dv|
  // is the face's local area per unit of parameter area.
  for (int32_t i = 0; i < 3; ++i) {
    p[i] = (1.0 - u) * (1.0 - v) * x[0][i] + u * (1.0 - v) * x[1][i] + (1.0 - u) * v * x[2][i] + u * v * x[3][i];
    du[i] = (1.0 - v) * (x[1][i] - x[0][i]) + v * (x[3][i] - x[2][i]);
    dv[i] = (1.0 - u) * (x[2][i] - x[0][i]) + u * (x[3][i] - x[1][i]);
  }
}

// Area of the parallelogram spanned by a and b: twice the area of the triangle they span.
double crossLength(const double* a, const double* b) {
  double c[3];
  crossProduct(a, b, c);
  return vectorNorm(c, 3);
}

// Gauss points of [0, 1] (two) and their weight.
constexpr double kGauss[2] = {0.5 - 0.5 / 1.7320508075688772, 0.5 + 0.5 / 1.7320508075688772};

}  // namespace

bool appendContactQuadrature(int32_t d, int32_t m, const double (*x)[3], int32_t corner, int32_t s, bool radial,
                             std::vector<ContactQuadraturePoint>& out) {
  // Checked before anything is appended. s of at least 1 keeps the cell size h = 1/s finite.
  if (corner < 0 || corner >= m || s < 1) return false;
  const double h = 1.0 / s;
  const auto add = [&](const double* p, double weight) {
    ContactQuadraturePoint q;
    for (int32_t i = 0; i < 3; ++i) q.x[i] = i < d ? p[i] : 0.0;
    // Coordinates past d are left at 0. With `radial` the weight carries the point's first
    // coordinate.
    q.weight = radial ? weight * p[0] : weight;
    out.push_back(q);
  };
  // Segment: s pieces of parameter length h, each with two Gauss points of parameter weight h/2.
  // Example with s = 1 and corner 0: u is about 0.211 and 0.789, the shape values 1 - u sum to 1,
  // and the weights add to length / 2.
  if (m == 2) {
    double t[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) t[i] = x[1][i] - x[0][i];
    const double length = vectorNorm(t, 3);
    for (int32_t a = 0; a < s; ++a) {
      for (const double g : kGauss) {
        const double u = (a + g) * h;
        double p[3] = {0.0, 0.0, 0.0};
        for (int32_t i = 0; i < d; ++i) p[i] = x[0][i] + u * t[i];
        add(p, (corner == 0 ? 1.0 - u : u) * length * 0.5 * h);
      }
    }
    return true;
  }
  // Triangle: each parameter cell has area h^2/2, which maps to twiceArea * h^2/4 on the face. The
  // three points share it equally, giving twiceArea * h^2/6 times the shape value each. With s = 1
  // and corner 0 the shapes are 2/3, 1/6 and 1/6, so the weights add to area / 3.
  if (m == 3 && d == 3) {
    double e1[3], e2[3];
    for (int32_t i = 0; i < 3; ++i) {
      e1[i] = x[1][i] - x[0][i];
      e2[i] = x[2][i] - x[0][i];
    }
    const double twiceArea = crossLength(e1, e2);
    // The triangle's parameters (a, b) cut into s^2 triangles of area h^2 / 2, three points each.
    static constexpr double kPoint[3][2] = {{1.0 / 6.0, 1.0 / 6.0}, {2.0 / 3.0, 1.0 / 6.0}, {1.0 / 6.0, 2.0 / 3.0}};
    const auto cell = [&](const double (&c)[3][2]) {
      for (const auto& r : kPoint) {
        const double a = c[0][0] + r[0] * (c[1][0] - c[0][0]) + r[1] * (c[2][0] - c[0][0]);
        const double b = c[0][1] + r[0] * (c[1][1] - c[0][1]) + r[1] * (c[2][1] - c[0][1]);
        const double shape[3] = {1.0 - a - b, a, b};
        double p[3];
        for (int32_t i = 0; i < 3; ++i) p[i] = x[0][i] + a * e1[i] + b * e2[i];
        add(p, shape[corner] * twiceArea * h * h / 6.0);
      }
    };
    // Row i and column j hold a lower cell whenever i + j < s, and an upper cell only when i + j +
    // 1 < s. That makes s^2 cells: with s = 2 these are (0,0) lower and upper, (0,1) lower and
    // (1,0) lower.
    for (int32_t i = 0; i < s; ++i) {
      for (int32_t j = 0; i + j < s; ++j) {
        cell({{i * h, j * h}, {(i + 1) * h, j * h}, {i * h, (j + 1) * h}});
        if (i + j + 1 < s) cell({{(i + 1) * h, j * h}, {(i + 1) * h, (j + 1) * h}, {i * h, (j + 1) * h}});
      }
    }
    return true;
  }
  // Four-corner face: s x s parameter cells with 2 x 2 Gauss points, each of parameter weight
  // h^2/4. The point's area factor |du x dv| maps the weight onto the face; on a parallelogram
  // that factor is the face's area.
  if (m == 4 && d == 3) {
    for (int32_t a = 0; a < s; ++a) {
      for (int32_t b = 0; b < s; ++b) {
        for (const double gu : kGauss) {
          for (const double gv : kGauss) {
            const double u = (a + gu) * h, v = (b + gv) * h;
            double p[3], du[3], dv[3];
            bilinear(x, u, v, p, du, dv);
            const double shape[4] = {(1.0 - u) * (1.0 - v), u * (1.0 - v), (1.0 - u) * v, u * v};
            add(p, shape[corner] * crossLength(du, dv) * 0.25 * h * h);
          }
        }
      }
    }
    return true;
  }
  return false;
}

bool projectOnContactFace(int32_t d, int32_t m, const double (*x)[3], const double* n, const double* X, double slack,
                          double* w, double* distance) {
  // u and v are the face parameters of the nearest point p, and they become the corner weights w.
  double u = 0.0, v = 0.0;
  double p[3] = {0.0, 0.0, 0.0};
  // Segment: u = (r . t) / (t . t) is the foot of the perpendicular from X. The check !(tt > 0)
  // also rejects a NaN length.
  if (m == 2) {
    double t[3] = {0.0, 0.0, 0.0}, r[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < d; ++i) {
      t[i] = x[1][i] - x[0][i];
      r[i] = X[i] - x[0][i];
    }
    const double tt = dotProduct(t, t, 3);
    if (!(tt > 0.0)) return false;
    u = dotProduct(r, t, 3) / tt;
    // Slack widens the accepted parameter range before clamping. For example, with slack 0.1 a u
    // of 1.05 is kept, clamped to 1, and gives the weights (0, 1).
    if (u < -slack || u > 1.0 + slack) return false;
    u = std::clamp(u, 0.0, 1.0);
    w[0] = 1.0 - u;
    w[1] = u;
    for (int32_t i = 0; i < d; ++i) p[i] = x[0][i] + u * t[i];
  } else if (m == 3 && d == 3) {
    double e1[3], e2[3], r[3];
    for (int32_t i = 0; i < 3; ++i) {
      e1[i] = x[1][i] - x[0][i];
      e2[i] = x[2][i] - x[0][i];
      r[i] = X[i] - x[0][i];
    }
    // The normal equations of r = u e1 + v e2, solved by Cramer's rule. det equals a11 * a22 *
    // sin^2 of the angle between the edges, so the test rejects near-collinear edges whatever the
    // face's size.
    const double a11 = dotProduct(e1, e1, 3), a12 = dotProduct(e1, e2, 3), a22 = dotProduct(e2, e2, 3);
    const double det = a11 * a22 - a12 * a12;
    if (!(det > kContactTuning.degenerateMetric * a11 * a22)) return false;
    const double b1 = dotProduct(r, e1, 3), b2 = dotProduct(r, e2, 3);
    u = (a22 * b1 - a12 * b2) / det;
    v = (a11 * b2 - a12 * b1) / det;
    // A point inside the slack is brought onto the triangle. Negative parameters go to 0, and a
    // sum above 1 is scaled onto the edge from corner 1 to corner 2. For example, u = 0.7 and v =
    // 0.4 become about 0.636 and 0.364.
    if (u < -slack || v < -slack || u + v > 1.0 + slack) return false;
    u = std::max(u, 0.0);
    v = std::max(v, 0.0);
    if (u + v > 1.0) {
      const double sum = u + v;
      u /= sum;
      v /= sum;
    }
    w[0] = 1.0 - u - v;
    w[1] = u;
    w[2] = v;
    for (int32_t i = 0; i < 3; ++i) p[i] = x[0][i] + u * e1[i] + v * e2[i];
  } else if (m == 4 && d == 3) {
    // The nearest point of the bilinear surface by Gauss-Newton from the face's middle.
    u = 0.5, v = 0.5;
    // Each Gauss-Newton step solves the same 2 x 2 normal equations with the tangents at the
    // current (u, v). The loop stops once |su| + |sv| falls below the step tolerance, or after the
    // set number of steps.
    for (int32_t k = 0; k < kContactTuning.nearestPointSteps; ++k) {
      double du[3], dv[3], r[3];
      bilinear(x, u, v, p, du, dv);
      for (int32_t i = 0; i < 3; ++i) r[i] = X[i] - p[i];
      const double a11 = dotProduct(du, du, 3), a12 = dotProduct(du, dv, 3), a22 = dotProduct(dv, dv, 3);
      const double det = a11 * a22 - a12 * a12;
      if (!(det > kContactTuning.degenerateMetric * a11 * a22)) return false;
      const double b1 = dotProduct(r, du, 3), b2 = dotProduct(r, dv, 3);
      const double su = (a22 * b1 - a12 * b2) / det, sv = (a11 * b2 - a12 * b1) / det;
      u += su;
      v += sv;
      if (std::fabs(su) + std::fabs(sv) < kContactTuning.nearestPointStep) break;
    }
    // Steps can run off on a strongly warped face. Non-finite parameters are therefore rejected
    // before the range test.
    if (!std::isfinite(u) || !std::isfinite(v)) return false;
    if (u < -slack || u > 1.0 + slack || v < -slack || v > 1.0 + slack) return false;
    u = std::clamp(u, 0.0, 1.0);
    v = std::clamp(v, 0.0, 1.0);
    double du[3], dv[3];
    // The point is recomputed at the clamped parameters, so the distance is taken from a point on
    // the face.
    bilinear(x, u, v, p, du, dv);
    w[0] = (1.0 - u) * (1.0 - v);
    w[1] = u * (1.0 - v);
    w[2] = (1.0 - u) * v;
    w[3] = u * v;
  } else {
    return false;
  }
  // Signed distance: positive when X lies on the side n points to. Only the first d components of
  // r are set, so in two dimensions n's third component adds nothing.
  double r[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < d; ++i) r[i] = X[i] - p[i];
  *distance = dotProduct(r, n, 3);
  return true;
}

}  // namespace vorbix
