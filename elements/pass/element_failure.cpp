#include "elements/pass/element_failure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/material_access.h"
#include "analysis_data/mesh_setup.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/node_topology.h"
#include "core/message_sink.h"
#include "core/numerics/small_dense.h"
#include "core/numerics/tensor_helpers.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/common/element_context.h"
#include "elements/line/line_elements.h"
#include "elements/materials/continuum_material.h"
#include "elements/materials/elastic_matrices.h"
#include "elements/pass/element_pass.h"
#include "elements/pass/element_procedure.h"
#include "model/model_classes.h"
#include "model/xnorm.h"

namespace vorbix {

namespace {

// A failure limit counts as given unless it was left at its default.
bool given(double limit) { return !isUnset(limit); }

// The smallest and largest principal total strain of a point's slice (in the nodal value
// layout) and its equivalent plastic strain.
std::array<double, 3> strainMeasures(const double* v, int32_t count, int32_t strain, int32_t stride, int32_t plastic) {
  double tensor[9] = {};
  if (v != nullptr && strain >= 0 && strain + 5 * stride < count) readSymmetricTensorGroup(v, strain, stride, tensor);
  double principal[3] = {}, directions[9] = {};
  int32_t rotations = 0;
  jacobiEigenvalues(tensor, 3, principal, directions, &rotations);
  sortPrincipalValues(principal, directions);
  const double equivalentPlastic = v != nullptr && plastic >= 0 && plastic < count ? v[plastic] : 0.0;
  return {principal[2], principal[0], equivalentPlastic};
}

// The means of strainMeasures over the integration points of the element's committed state
// record; nothing when the record does not hold its points in the nodal value layout.
std::optional<std::array<double, 3>> pointMeans(int32_t element, int32_t nodeCount, const ElementPassLayout& layout,
                                                int32_t strain, int32_t plastic) {
  int32_t length = 0;
  const double* state = fdbReadRecordWithLength(kElementStateDatabase, element, &length, 0);
  if (state == nullptr || length < 1) return std::nullopt;
  const double last = state[length - 1];
  const int32_t valuesPerNode = layout.valuesPerNode;
  if (!(last >= 1.0 && last <= 4096.0) || last != std::floor(last) || valuesPerNode <= 0) return std::nullopt;
  const int32_t points = static_cast<int32_t>(last);
  if (length != elementStateLength(points, valuesPerNode) &&
      length != shellElementStateLength(points, valuesPerNode, nodeCount)) {
    return std::nullopt;
  }
  std::array<double, 3> mean{0.0, 0.0, 0.0};
  for (int32_t p = 0; p < points; ++p) {
    const std::array<double, 3> point = strainMeasures(state + static_cast<std::ptrdiff_t>(p) * valuesPerNode,
                                                       valuesPerNode, strain, layout.valuesPerVariable, plastic);
    for (std::size_t k = 0; k < 3; ++k) mean[k] += point[k] / points;
  }
  return mean;
}

// The axial strain of a line element from its own two nodes' committed displacements: the
// change of its length over the reference length (under the linear formulation the relative
// displacement along the reference axis).
double lineAxialStrain(const int32_t* nodes, int32_t dimension, int32_t displacement, int32_t stride) {
  double reference[2][3] = {}, displaced[2][3] = {};
  for (int32_t n = 0; n < 2; ++n) {
    int32_t coordinateCount = 0, valueCount = 0;
    const double* x = mdbRealRecordWithLength(kDbNode, nodes[n], &coordinateCount, 0);
    const double* v = mdbRealRecordWithLength(kDbNodeValues, nodes[n], &valueCount, 0);
    for (int32_t i = 0; i < dimension && i < 3; ++i) {
      reference[n][i] = x != nullptr && i < coordinateCount ? x[i] : 0.0;
      const int32_t at = displacement + i * stride;
      displaced[n][i] = reference[n][i] + (v != nullptr && displacement >= 0 && at < valueCount ? v[at] : 0.0);
    }
  }
  double axis[3], chord[3];
  for (int32_t i = 0; i < 3; ++i) {
    axis[i] = reference[1][i] - reference[0][i];
    chord[i] = displaced[1][i] - displaced[0][i];
  }
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (length < 1e-50) return 0.0;
  const KeywordCode formulation = std::abs(analysisLayout().geometryFormulation);
  if (formulation == 0 || formulation == kKwLinear || formulation == kKwCompressibleFlowFormulation) {
    return ((chord[0] - axis[0]) * axis[0] + (chord[1] - axis[1]) * axis[1] + (chord[2] - axis[2]) * axis[2]) /
           (length * length);
  }
  return (std::sqrt(chord[0] * chord[0] + chord[1] * chord[1] + chord[2] * chord[2]) - length) / length;
}

// The equivalent plastic strain of a line element from its committed state record: the rod's
// accumulated one (position 2 of its record); for a beam the mean over its section points of
// (|Y| - Y0) / H, Y the point's yield value (negative when the point is elastic), Y0 the
// initial yield stress and H the plastic hardening modulus (a point's yield value is
// Y0 + H times its equivalent plastic strain). An elastic beam, or a perfectly plastic one
// (H = 0, whose yield values do not move), reads 0.
double linePlasticStrain(int32_t e, int32_t type, const cmaterial& m, const int32_t* nodes) {
  int32_t length = 0;
  const double* s = fdbReadRecordWithLength(kElementStateDatabase, e, &length, 0);
  if (s == nullptr) return 0.0;
  if (type == kElementRod) return length == kRodRecordLength ? s[2] : 0.0;
  if (length < 44 + 5 || s[length - 5] != kElementBeam) return 0.0;
  const double last = s[length - 1];
  if (!(last >= 1.0 && last <= kMostBeamPoints) || last != std::floor(last)) return 0.0;
  const int32_t points = static_cast<int32_t>(last);
  if (length != 4 * points + 44 || m.prop_vonmises_yield.get() == nullptr) return 0.0;
  const double* state = mdbRealRecord(kDbNodeValues, nodes[0], 0);
  const double yield = firstPropertyValue(m.prop_vonmises_yield.get(), e, state, 0.0);
  const double hardening = firstPropertyValue(m.prop_isotropic_hardening.get(), e, state, 0.0);
  if (!(hardening > 0.0)) return 0.0;
  double mean = 0.0;
  for (int32_t p = 0; p < points; ++p) {
    mean += std::max(std::fabs(s[12 + 4 * p]) - std::fabs(yield), 0.0) / hardening / points;
  }
  return mean;
}

}  // namespace

void computeNodalErrorIndicator() {
  const AnalysisLayout& analysis = analysisLayout();
  if (analysis.switchOn(kGroupResidual) == 0) return;
  const ElementPassLayout layout = currentElementPassLayout();
  const int32_t valuesPerVariable = layout.valuesPerVariable;
  const int32_t residual = layout.groupVariable(kGroupResidual);
  if (residual < 0) return;
  const int32_t stress = layout.groupStart(kGroupStress);
  const int32_t velocity = layout.groupStart(kGroupVelocity);
  const int32_t temperature = layout.groupStart(kGroupTemperature);
  const int32_t voltage = layout.groupStart(kGroupVoltage);
  const int32_t heatFlux = layout.groupStart(kGroupHeatFlux);
  const int32_t current = analysis.groupStart[kStartCurrent] > 0 ? analysis.groupStart[kStartCurrent] : -1;
  const int32_t dimension = layout.dimension;

  // Elements of a single integration point: their point results against the nodal results.
  int32_t lastElement = -1;
  mdbLastIndex(kDbElement, &lastElement, 0);
  for (int32_t e = 0; e <= lastElement; ++e) {
    int32_t length = 0;
    const double* s = fdbReadRecordWithLength(kElementStateDatabase, e, &length, 0);
    if (s == nullptr || length < 1 || s[length - 1] != 1.0) continue;
    const auto at = [&](int32_t position) { return position >= 0 && position < length ? s[position] : 0.0; };
    const double c =
        stress >= 0 && stress + 5 * valuesPerVariable < length ? equivalentStress(s + stress, valuesPerVariable) : 0.0;
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(e, &type, &nodes);
    for (int32_t k = 0; k < count; ++k) {
      const int32_t g = nodes[k];
      int32_t valueCount = 0;
      const double* v = mdbRealRecordWithLength(kDbNodeValues, g, &valueCount, 0);
      double E = 0.0, M = 0.0, h = 0.0;
      if (analysis.switchOn(kGroupVelocity) != 0) {
        h = at(velocity);
        const double m = v != nullptr && stress >= 0 && stress + 5 * valuesPerVariable < valueCount
                             ? equivalentStress(v + stress, valuesPerVariable)
                             : 0.0;
        E = (m - c) * (m - c);
        M = c * c;
      }
      // Point and node values of a vector group over the dimension.
      const auto vectorTerms = [&](int32_t start) {
        if (start < 0) return;
        for (int32_t j = 0; j < dimension; ++j) {
          const int32_t position = start + j * valuesPerVariable;
          const double point = at(position);
          const double node = v != nullptr && position < valueCount ? v[position] : 0.0;
          E += (point - node) * (point - node);
          M += point * point;
        }
      };
      if (analysis.switchOn(kGroupTemperature) != 0) {
        h = at(temperature);
        vectorTerms(heatFlux);
      }
      if (analysis.switchOn(kGroupVoltage) != 0) {
        h = at(voltage);
        vectorTerms(current);
      }
      double* norm = mdbRealRecord(kDbNodeDiagonal, g, 0);
      if (norm == nullptr) continue;
      norm[residual] += h * M;
      largestResidualNorm() = std::max(largestResidualNorm(), norm[residual]);
      if (double* error = mdbRealRecord(kDbNodeResidual, g, 0)) error[residual] += h * E;
    }
  }

  double largest = largestResidualNorm();
  if (largest < 1e-20) largest = 1.0;
  int32_t lastNode = -1;
  mdbLastIndex(kDbNodeResidual, &lastNode, 0);
  for (int32_t g = 0; g <= lastNode; ++g) {
    double* error = mdbRealRecord(kDbNodeResidual, g, 0);
    if (error == nullptr) continue;
    int32_t valueCount = 0;
    double* values = mdbRealRecordWithLength(kDbNodeValues, g, &valueCount, 0);
    if (values != nullptr && residual * valuesPerVariable < valueCount) {
      values[residual * valuesPerVariable] = std::sqrt(std::fabs(error[residual]) / largest);
    }
    if (double* norm = mdbRealRecord(kDbNodeDiagonal, g, 0)) norm[residual] = 0.0;
  }
}

void processElementFailure(double t, int32_t* changed) {
  AnalysisLayout& a = analysisLayout();
  if (a.switchOn(kGroupPlasticStrain) == 0 && a.switchOn(kGroupTotalStrain) == 0 && a.switchOn(kGroupDamage) == 0 &&
      a.switchOn(kGroupVoidRatio) == 0) {
    return;
  }
  if (a.elementFailureActive == 0) return;
  const ElementPassLayout L = currentElementPassLayout();
  const int32_t stride = L.valuesPerVariable;
  const int32_t strain = L.groupStart(kGroupTotalStrain);
  const int32_t plastic = L.groupStart(kGroupEquivalentPlasticStrain);
  const int32_t displacement = L.groupStart(kGroupDisplacement);

  // Per node, computed once per call: smallest and largest principal total strain and the
  // equivalent plastic strain.
  std::vector<std::optional<std::array<double, 3>>> nodeCache;
  const auto nodeValues = [&](int32_t node) -> const std::array<double, 3>& {
    if (node >= static_cast<int32_t>(nodeCache.size())) nodeCache.resize(static_cast<std::size_t>(node) + 1);
    std::optional<std::array<double, 3>>& cached = nodeCache[static_cast<std::size_t>(node)];
    if (!cached) {
      int32_t count = 0;
      const double* v = mdbRealRecordWithLength(kDbNodeValues, node, &count, 0);
      cached = strainMeasures(v, count, strain, stride, plastic);
    }
    return *cached;
  };

  int32_t failed = 0;
  int32_t lastElement = -1;
  mdbLastIndex(kDbElement, &lastElement, 0);
  for (int32_t e = 0; e <= lastElement; ++e) {
    int32_t type = 0;
    const int32_t* nodes = nullptr;
    const int32_t count = getElementRecord(e, &type, &nodes);
    if (count <= 0) continue;
    const std::span<int32_t> material = mdbIntView(kDbElementMaterialtype, e, 0);
    const cmaterial* m = modelMaterial(material.empty() ? 0 : material[0]);
    if (m == nullptr || !m->mat_damage) continue;
    const cmat_damage& damage = *m->mat_damage;
    const bool plasticCriterion = given(damage.prop_failure_plastic_strain) && plastic >= 0;
    const bool compressionCriterion = given(damage.prop_failure_compression);
    const bool tensionCriterion = given(damage.prop_failure_tension);
    if (!plasticCriterion && !compressionCriterion && !tensionCriterion) continue;

    // The element's own strains, never nodal values, which would mix in the neighbours across a
    // material interface: for the continuum elements the mean over their integration points of
    // the principal total strains and of the equivalent plastic strain; for rods and beams the
    // axial strain of their own two nodes (both the smallest and the largest principal strain)
    // and the plastic strain of their record. An element whose record holds neither keeps the
    // nodal values.
    double smallest = 0.0, largest = 0.0, plasticStrain = 0.0;
    const bool lineElement = (type == kElementBeam || type == kElementRod) && count == 2;
    const std::optional<std::array<double, 3>> own =
        lineElement ? std::nullopt : pointMeans(e, count, L, strain, plastic);
    if (lineElement) {
      smallest = largest = lineAxialStrain(nodes, L.dimension, displacement, stride);
      plasticStrain = plasticCriterion ? linePlasticStrain(e, type, *m, nodes) : 0.0;
    } else if (own) {
      smallest = (*own)[0];
      largest = (*own)[1];
      plasticStrain = (*own)[2];
    } else {
      plasticStrain = std::numeric_limits<double>::infinity();
      const std::vector<int32_t> elementNodes(nodes, nodes + count);
      for (const int32_t node : elementNodes) {
        const std::array<double, 3>& values = nodeValues(node);
        smallest += values[0] / count;
        largest += values[1] / count;
        plasticStrain = std::min(plasticStrain, values[2]);
      }
    }
    bool fails = false;
    if (plasticCriterion && plasticStrain >= damage.prop_failure_plastic_strain) {
      fails = true;
    } else {
      fails = (compressionCriterion && smallest < -std::fabs(damage.prop_failure_compression)) ||
              (tensionCriterion && largest > std::fabs(damage.prop_failure_tension));
    }
    if (!fails) continue;
    if (!mdbHasRecord(kDbElementFailure, e, 0)) {
      const double times[2] = {t, t};
      mdbWriteRealRecord(kDbElementFailure, e, times, 2);
    }
    const std::span<double> times = mdbRealView(kDbElementFailure, e, 0);
    const double start = times.size() > 0 ? times[0] : t;
    const double end = times.size() > 1 ? times[1] : t;
    if (t >= end) {
      deleteElementRecords(e, 0);
      ++failed;
    } else {
      const double factor = std::fabs(end - start) <= 1e-10 ? 0.0 : 1.0 - (t - start) / (end - start);
      const double stiffness = std::max(factor, 1e-6);
      mdbWriteRealRecord(kDbElementStiffnessFactor, e, &stiffness, 1);
    }
  }
  if (failed > 0) {
    if (changed != nullptr) *changed = 0;
    ++a.meshChangeCount;
    rebuildAfterMeshChange(0);
    logFormat("Total elements failed = %ld\n", static_cast<long>(failed));
  }
}

}  // namespace vorbix
