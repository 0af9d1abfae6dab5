/*
 * Sizes the point-major kinematics arrays for P points, S nodes and d dimensions, growing them and
 * zeroing the used part unless clear is false.
 */
#include "elements/kinematics/kinematics_records.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vorbix {

void PointKinematics::prepare(int32_t points, int32_t nodes, int32_t dim) { prepare(points, nodes, dim, true); }

void PointKinematics::prepare(int32_t points, int32_t nodes, int32_t dim, bool clear) {
  // Counts below 1 are taken as 1, so zero points or nodes still size one entry.
  const std::size_t p = static_cast<std::size_t>(std::max(points, 1));
  const std::size_t s = static_cast<std::size_t>(std::max(nodes, 1));
  const std::size_t d = static_cast<std::size_t>(std::max(dim, 1));
  auto fit = [clear](std::vector<double>& v, std::size_t size) {
    if (v.size() < size) v.resize(size);
    // Only the first size entries are zeroed; entries beyond them, left from a larger element, are
    // kept.
    if (clear) std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(size), 0.0);
  };
  fit(N, p * s);
  fit(dNdxi, p * d * s);
  fit(dNdX, p * d * s);
  fit(dNdx, p * d * s);
  fit(weight, p);
  fit(coordinates, p * d);
  fit(natural, p * 3);
  fit(det, p);
  fit(det0, p);
  fit(inverseJacobian, p * 9);
  fit(inverseJacobian0, p * 9);
}

}  // namespace vorbix
