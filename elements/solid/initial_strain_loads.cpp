/*
 * Turns a point's thermal expansion into the forces w B^T D eps_T added to its element's buffer,
 * and adds the squares of such forces into one process-wide atomic sum. expansionOf picks the
 * coefficient and addInitialStrainForces forms the point's share. addInitialStrainSquares or
 * addInitialStrainLoad then move an element's squares into initialStrainLoadSquares.
 */
#include "elements/solid/initial_strain_loads.h"

#include <algorithm>
#include <cmath>

#include "elements/common/property_evaluation.h"
#include "elements/materials/material_point_state.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// The point's expansion coefficient: the isotropic one, else the largest of an anisotropic
// material's three (a scale of the loads, not the loads of its axes).
double expansionOf(const ElementPointContext& c, const double* state) {
  const cmaterial* m = c.materialData;
  if (m == nullptr) return 0.0;
  if (m->prop_thermal_expansion.get()) return firstPropertyValue(m->prop_thermal_expansion.get(), c.element, state, 0.0);
  const cmat_aniso_thermal* aniso = m->mat_aniso_thermal.get();
  if (aniso == nullptr || !aniso->prop_anisotropic_expansion.get()) return 0.0;
  const auto* e = aniso->prop_anisotropic_expansion.get();
  double values[64];
  int32_t count = 0;
  double largest = 0.0;
  // The anisotropic values are used only when the evaluation returns nonzero. Signs are dropped,
  // so the scale is the largest magnitude among at most the first three values.
  if (evaluateMaterialProperty(e, e->prop_multiplier, c.element, state, values, &count) != 0) {
    for (int32_t k = 0; k < 3 && k < count; ++k) largest = std::max(largest, std::fabs(values[k]));
  }
  return largest;
}

}  // namespace

std::atomic<double>& initialStrainLoadSquares() {
  // A function-local static, created once and shared by every caller and thread.
  static std::atomic<double> squares{0.0};
  return squares;
}

void addInitialStrainForces(const ElementPointContext& c, const double* tangent, int32_t temperature) {
  if (c.initialStrainForces == nullptr || c.B == nullptr || temperature < 0) return;
  const double* state = c.currentValues;
  const double alpha = expansionOf(c, state);
  // alpha is 0 whenever there is no material, so m is non-null from here on.
  if (alpha == 0.0) return;
  const cmaterial* m = c.materialData;
  const double reference = firstPropertyValue(m->prop_thermal_expansion_ref.get(), c.element, state, 0.0);
  const double strain = alpha * (state[temperature] - reference);
  if (strain == 0.0 || !std::isfinite(strain)) return;
  // D eps_T with eps_T the same normal strain along xx, yy and zz (rows 0, 3 and 5).
  double sigma[6];
  // For an isotropic D with Lame constants lambda and mu, each normal row sums to 3 lambda + 2 mu,
  // so sigma_xx = 3K strain and the shear rows give 0.
  for (int32_t r = 0; r < 6; ++r) sigma[r] = strain * (tangent[r * 6] + tangent[r * 6 + 3] + tangent[r * 6 + 5]);
  const int32_t ndof = c.nodeCount * c.dofPerNode;
  for (int32_t column = 0; column < ndof; ++column) {
    double sum = 0.0;
    for (int32_t r = 0; r < 6; ++r) sum += c.B[r * ndof + column] * sigma[r];
    c.initialStrainForces[column] += c.weight * sum;
  }
}

void addInitialStrainLoad(double squares) {
  // Zero, negative and non-finite values are dropped. The relaxed add only accumulates and orders
  // nothing else in memory.
  if (squares > 0.0 && std::isfinite(squares)) initialStrainLoadSquares().fetch_add(squares, std::memory_order_relaxed);
}

void addInitialStrainSquares(double* forces, int32_t count) {
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    sum += forces[k] * forces[k];
    // Each force is cleared as it is read, so the buffer starts empty for the next element and no
    // force is counted twice.
    forces[k] = 0.0;
  }
  // A NaN sum fails this test and is not added.
  if (sum > 0.0) initialStrainLoadSquares().fetch_add(sum, std::memory_order_relaxed);
}

}  // namespace vorbix
