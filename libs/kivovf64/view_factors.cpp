#include "libs/kivovf64/view_factors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivovf {

namespace {

Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

// The degree-5 rule of seven points on a triangle: barycentric coordinates and weight (the
// weights sum to 1).
struct RulePoint {
  double a, b, c, w;
};
constexpr double kA1 = 0.059715871789770, kB1 = 0.470142064105115, kW1 = 0.132394152788506;
constexpr double kA2 = 0.797426985353087, kB2 = 0.101286507323456, kW2 = 0.125939180544827;
constexpr RulePoint kRule[7] = {
    {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 0.225}, {kA1, kB1, kB1, kW1}, {kB1, kA1, kB1, kW1}, {kB1, kB1, kA1, kW1},
    {kA2, kB2, kB2, kW2},                      {kB2, kA2, kB2, kW2}, {kB2, kB2, kA2, kW2}};

// A facet prepared for the integration: unit normal of its front, area, bounds, and the
// normals of the sides it radiates from.
struct Surface {
  std::array<Vec3, 3> p{};
  Vec3 normal{};
  double area = 0.0;
  Vec3 lo{}, hi{};
  int32_t mode = 1;
  int32_t sideCount = 0;
  std::array<Vec3, 2> sides{};
};

Surface prepare(const Facet& f) {
  Surface s;
  s.p = f.corner;
  const Vec3 n = cross(f.corner[1] - f.corner[0], f.corner[2] - f.corner[0]);
  const double twice = length(n);
  s.area = 0.5 * twice;
  s.normal = twice > 0.0 ? (1.0 / twice) * n : Vec3{0.0, 0.0, 0.0};
  for (int c = 0; c < 3; ++c) {
    s.lo[c] = std::min({f.corner[0][c], f.corner[1][c], f.corner[2][c]});
    s.hi[c] = std::max({f.corner[0][c], f.corner[1][c], f.corner[2][c]});
  }
  s.mode = f.sideMode;
  if (f.sideMode & 1) s.sides[s.sideCount++] = s.normal;
  if (f.sideMode & 2) s.sides[s.sideCount++] = -1.0 * s.normal;
  return s;
}

// True when the point lies on a side that the surface radiates from (strictly off its plane).
bool facesPoint(const Surface& s, const Vec3& x, double tolerance) {
  const double d = dot(x - s.p[0], s.normal);
  if ((s.mode & 1) && d > tolerance) return true;
  if ((s.mode & 2) && d < -tolerance) return true;
  return false;
}

// The view factor from a point with unit normal n to the part of a triangle in front of it:
// the triangle clipped to the half-space (y - x).n >= 0, then the contour sum
// (1 / 2 pi) |sum over edges of angle(R_k, R_k+1) n.(R_k x R_k+1) / |R_k x R_k+1||.
double pointToTriangle(const Vec3& x, const Vec3& n, const std::array<Vec3, 3>& triangle) {
  Vec3 polygon[4];
  int count = 0;
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = dot(triangle[k] - x, n);
  for (int k = 0; k < 3; ++k) {
    const int next = (k + 1) % 3;
    if (d[k] >= 0.0) polygon[count++] = triangle[k] - x;
    if ((d[k] >= 0.0) != (d[next] >= 0.0)) {
      const double t = d[k] / (d[k] - d[next]);
      polygon[count++] = (triangle[k] - x) + t * (triangle[next] - triangle[k]);
    }
  }
  if (count < 3) return 0.0;
  double sum = 0.0;
  for (int k = 0; k < count; ++k) {
    const Vec3& a = polygon[k];
    const Vec3& b = polygon[(k + 1) % count];
    const Vec3 c = cross(a, b);
    const double s = length(c);
    if (s <= 0.0) continue;
    sum += std::atan2(s, dot(a, b)) * dot(n, c) / s;
  }
  return std::abs(sum) / (2.0 * std::numbers::pi);
}

// The view factor from a point of surface i to surface j, over the sides i radiates from.
double pointToSurface(const Surface& i, const Surface& j, const Vec3& x, double tolerance) {
  if (!facesPoint(j, x, tolerance)) return 0.0;
  double f = 0.0;
  for (int32_t s = 0; s < i.sideCount; ++s) f += pointToTriangle(x, i.sides[static_cast<std::size_t>(s)], j.p);
  return f;
}

template <typename Function>
double ruleOver(const Vec3& a, const Vec3& b, const Vec3& c, double area, const Function& f) {
  double sum = 0.0;
  for (const RulePoint& r : kRule) sum += r.w * f(r.a * a + r.b * b + r.c * c);
  return sum * area;
}

constexpr int kMaximumDepth = 11;

// The integral of f over the triangle, refined by halving its edges wherever the four children
// disagree with their parent by more than the tolerance.
template <typename Function>
double adaptive(const Vec3& a, const Vec3& b, const Vec3& c, double area, double parent, double tolerance, int depth,
                const Function& f) {
  const Vec3 ab = 0.5 * (a + b), bc = 0.5 * (b + c), ca = 0.5 * (c + a);
  const double quarter = 0.25 * area;
  const std::array<std::array<Vec3, 3>, 4> children = {
      {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}}};
  double values[4];
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    values[k] = ruleOver(children[k][0], children[k][1], children[k][2], quarter, f);
    sum += values[k];
  }
  if (depth >= kMaximumDepth || std::abs(sum - parent) <= tolerance) return sum;
  sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    sum += adaptive(children[k][0], children[k][1], children[k][2], quarter, values[k], 0.5 * tolerance, depth + 1, f);
  }
  return sum;
}

// The integral over surface i of the point view factor to surface j.
double exactPair(const Surface& i, const Surface& j, double tolerance) {
  const auto f = [&](const Vec3& x) { return pointToSurface(i, j, x, tolerance); };
  const double whole = ruleOver(i.p[0], i.p[1], i.p[2], i.area, f);
  return adaptive(i.p[0], i.p[1], i.p[2], i.area, whole, 1e-7 * i.area + 1e-6 * std::abs(whole), 0, f);
}

// Segment x -> y (parameter 0..1, ends excluded) meets the triangle, its edges included (a ray
// through the common edge of two blockers is stopped).
bool crosses(const Vec3& x, const Vec3& y, const Surface& t) {
  constexpr double e = 1e-9;
  const Vec3 dir = y - x;
  const Vec3 e1 = t.p[1] - t.p[0], e2 = t.p[2] - t.p[0];
  const Vec3 p = cross(dir, e2);
  const double det = dot(e1, p);
  if (std::abs(det) < 1e-300) return false;
  const double inv = 1.0 / det;
  const Vec3 s = x - t.p[0];
  const double u = dot(s, p) * inv;
  if (u < -e || u > 1.0 + e) return false;
  const Vec3 q = cross(s, e1);
  const double v = dot(dir, q) * inv;
  if (v < -e || u + v > 1.0 + e) return false;
  const double h = dot(e2, q) * inv;
  return h > e && h < 1.0 - e;
}

bool blocked(const Vec3& x, const Vec3& y, const std::vector<const Surface*>& blockers) {
  for (const Surface* b : blockers) {
    if (crosses(x, y, *b)) return true;
  }
  return false;
}

// Points and weights (their share of the area) of a triangle cut into 4^level equal triangles,
// three points each.
void samplePoints(const Surface& s, int level, std::vector<Vec3>& points, std::vector<double>& weights) {
  std::vector<std::array<Vec3, 3>> pieces = {s.p};
  for (int l = 0; l < level; ++l) {
    std::vector<std::array<Vec3, 3>> next;
    next.reserve(pieces.size() * 4);
    for (const auto& t : pieces) {
      const Vec3 ab = 0.5 * (t[0] + t[1]), bc = 0.5 * (t[1] + t[2]), ca = 0.5 * (t[2] + t[0]);
      next.push_back({t[0], ab, ca});
      next.push_back({ab, t[1], bc});
      next.push_back({ca, bc, t[2]});
      next.push_back({ab, bc, ca});
    }
    pieces.swap(next);
  }
  const double w = s.area / static_cast<double>(pieces.size()) / 3.0;
  for (const auto& t : pieces) {
    for (int k = 0; k < 3; ++k) {
      const double big = 2.0 / 3.0, small = 1.0 / 6.0;
      points.push_back(big * t[static_cast<std::size_t>(k)] + small * t[static_cast<std::size_t>((k + 1) % 3)] +
                       small * t[static_cast<std::size_t>((k + 2) % 3)]);
      weights.push_back(w);
    }
  }
}

// Cosine of the angle between a direction and the nearest side a surface radiates from; 0 when
// the direction leaves from the other side.
double sideCosine(const Surface& s, const Vec3& unit) {
  double best = 0.0;
  for (int32_t k = 0; k < s.sideCount; ++k) best = std::max(best, dot(s.sides[static_cast<std::size_t>(k)], unit));
  return best;
}

// A shadowed pair: the double area integral of cos cos / (pi r^2) over point pairs that see
// each other.
double sampledPair(const Surface& i, const Surface& j, const std::vector<const Surface*>& blockers) {
  std::vector<Vec3> xs, ys;
  std::vector<double> wx, wy;
  samplePoints(i, 3, xs, wx);
  samplePoints(j, 3, ys, wy);
  double sum = 0.0;
  for (std::size_t a = 0; a < xs.size(); ++a) {
    for (std::size_t b = 0; b < ys.size(); ++b) {
      const Vec3 r = ys[b] - xs[a];
      const double d2 = dot(r, r);
      if (d2 <= 0.0) continue;
      const Vec3 unit = (1.0 / std::sqrt(d2)) * r;
      const double ci = sideCosine(i, unit);
      const double cj = sideCosine(j, -1.0 * unit);
      if (ci <= 0.0 || cj <= 0.0) continue;
      if (blocked(xs[a], ys[b], blockers)) continue;
      sum += wx[a] * wy[b] * ci * cj / (std::numbers::pi * d2);
    }
  }
  return sum;
}

// Some corner of b lies strictly on a side that a radiates from.
bool inFrontOf(const Surface& a, const Surface& b, double tolerance) {
  for (const Vec3& p : b.p) {
    if (facesPoint(a, p, tolerance)) return true;
  }
  return false;
}

bool overlapsStrictly(const Vec3& lo, const Vec3& hi, const Surface& s, double tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (!(s.lo[c] < hi[c] - tolerance && s.hi[c] > lo[c] + tolerance)) return false;
  }
  return true;
}

}  // namespace

double facetArea(const Facet& facet) { return prepare(facet).area; }

Matrix exchangeAreas(const std::vector<Facet>& facets) {
  const int32_t n = static_cast<int32_t>(facets.size());
  std::vector<Surface> s;
  s.reserve(facets.size());
  double extent = 0.0;
  for (const Facet& f : facets) {
    s.push_back(prepare(f));
    for (int c = 0; c < 3; ++c) extent = std::max(extent, s.back().hi[c] - s.back().lo[c]);
  }
  const double tolerance = 1e-12 * std::max(extent, 1e-300);
  Matrix m(n);
  std::vector<const Surface*> blockers;
  std::vector<Vec3> xs, ys;
  std::vector<double> unused;
  for (int32_t i = 0; i < n; ++i) {
    const Surface& a = s[static_cast<std::size_t>(i)];
    for (int32_t j = i + 1; j < n; ++j) {
      const Surface& b = s[static_cast<std::size_t>(j)];
      if (!inFrontOf(a, b, tolerance) || !inFrontOf(b, a, tolerance)) continue;
      // Facets that may stand between the two: inside their joint bounds and in front of both.
      Vec3 lo, hi;
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(a.lo[c], b.lo[c]);
        hi[c] = std::max(a.hi[c], b.hi[c]);
      }
      blockers.clear();
      for (int32_t k = 0; k < n; ++k) {
        if (k == i || k == j) continue;
        const Surface& c = s[static_cast<std::size_t>(k)];
        if (overlapsStrictly(lo, hi, c, tolerance) && inFrontOf(a, c, tolerance) && inFrontOf(b, c, tolerance)) {
          blockers.push_back(&c);
        }
      }
      bool shadowed = false;
      if (!blockers.empty()) {
        xs.clear();
        ys.clear();
        samplePoints(a, 2, xs, unused);
        samplePoints(b, 2, ys, unused);
        for (std::size_t p = 0; p < xs.size() && !shadowed; ++p) {
          for (std::size_t q = 0; q < ys.size() && !shadowed; ++q) shadowed = blocked(xs[p], ys[q], blockers);
        }
      }
      const double value =
          shadowed ? sampledPair(a, b, blockers) : 0.5 * (exactPair(a, b, tolerance) + exactPair(b, a, tolerance));
      m(i, j) = value;
      m(j, i) = value;
    }
  }
  return m;
}

Matrix greyExchangeAreas(const std::vector<Facet>& facets, const Matrix& geometric) {
  const int32_t n = geometric.n;
  bool black = true;
  for (const Facet& f : facets) black = black && f.emissivity == 1.0;
  if (black) return geometric;
  std::vector<double> area(static_cast<std::size_t>(n)), eps(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    area[static_cast<std::size_t>(i)] = facetArea(facets[static_cast<std::size_t>(i)]);
    eps[static_cast<std::size_t>(i)] = facets[static_cast<std::size_t>(i)].emissivity;
  }
  // B = I - (I - E) F with F_ij = M_ij / A_i; X = B^-1 E by LU with partial pivoting.
  Matrix b(n), x(n);
  for (int32_t i = 0; i < n; ++i) {
    const double reflect = 1.0 - eps[static_cast<std::size_t>(i)];
    for (int32_t j = 0; j < n; ++j) {
      b(i, j) = (i == j ? 1.0 : 0.0) - reflect * geometric(i, j) / area[static_cast<std::size_t>(i)];
    }
    x(i, i) = eps[static_cast<std::size_t>(i)];
  }
  std::vector<int32_t> pivot(static_cast<std::size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    int32_t p = k;
    for (int32_t r = k + 1; r < n; ++r) {
      if (std::abs(b(r, k)) > std::abs(b(p, k))) p = r;
    }
    if (p != k) {
      for (int32_t c = 0; c < n; ++c) {
        std::swap(b(k, c), b(p, c));
        std::swap(x(k, c), x(p, c));
      }
    }
    const double diagonal = b(k, k);
    for (int32_t r = k + 1; r < n; ++r) {
      const double factor = b(r, k) / diagonal;
      if (factor == 0.0) continue;
      for (int32_t c = k; c < n; ++c) b(r, c) -= factor * b(k, c);
      for (int32_t c = 0; c < n; ++c) x(r, c) -= factor * x(k, c);
    }
  }
  for (int32_t k = n - 1; k >= 0; --k) {
    for (int32_t c = 0; c < n; ++c) {
      double v = x(k, c);
      for (int32_t r = k + 1; r < n; ++r) v -= b(k, r) * x(r, c);
      x(k, c) = v / b(k, k);
    }
  }
  // S = A E F X = E M X (A F = M).
  Matrix result(n);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      double v = 0.0;
      for (int32_t k = 0; k < n; ++k) v += geometric(i, k) * x(k, j);
      result(i, j) = eps[static_cast<std::size_t>(i)] * v;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      const double mean = 0.5 * (result(i, j) + result(j, i));
      result(i, j) = mean;
      result(j, i) = mean;
    }
  }
  return result;
}

}  // namespace kivovf
