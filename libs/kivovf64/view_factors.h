#pragma once
// View factors between triangular facets: the exchange areas M_ij = A_i F_ij of every pair of
// an enclosure, with the shadows the other facets cast, and the grey-body exchange areas built
// from them.

#include <array>
#include <cstdint>
#include <vector>

namespace kivovf {

using Vec3 = std::array<double, 3>;

struct Facet {
  std::array<Vec3, 3> corner{};
  double emissivity = 1.0;
  int32_t sideMode = 1;  // 1 front, 2 back, 3 both
};

// A dense row-major n x n matrix.
struct Matrix {
  int32_t n = 0;
  std::vector<double> values;
  explicit Matrix(int32_t size = 0)
      : n(size), values(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0.0) {}
  double& operator()(int32_t i, int32_t j) { return values[static_cast<std::size_t>(i) * n + j]; }
  double operator()(int32_t i, int32_t j) const { return values[static_cast<std::size_t>(i) * n + j]; }
};

double facetArea(const Facet& facet);

// The symmetric matrix of geometric exchange areas A_i F_ij (zero diagonal), each pair the mean
// of the integrals taken over either facet.
Matrix exchangeAreas(const std::vector<Facet>& facets);

// The grey-body exchange areas S = A E F (I - (I - E) F)^-1 E of diffuse grey facets (E the
// emissivities, F_ij = M_ij / A_i), symmetrised. With all emissivities 1 it is M itself.
Matrix greyExchangeAreas(const std::vector<Facet>& facets, const Matrix& geometric);

}  // namespace kivovf
