/*
 * Turns the conditions at one side integration point into least-squares rows U x = g over chosen
 * node blocks, and adds their normal equations to the element's matrix and load vector. Each add
 * function builds its own operator (traction, interface, or normal or tangential field),
 * multiplies it by the side shape values to get U, and passes U and g with the measure T·J·w to
 * assembleBlocks. assembleBlocks adds U^T U and U^T (g − U s), where s holds the current nodal
 * values. The material interface is located at the side's first point and kept by the caller for
 * the remaining points.
 */
#include "elements/loads/side_rows.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/material_access.h"
#include "analysis_data/nodal_layout.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "elements/common/property_evaluation.h"
#include "elements/loads/boundary_operators.h"
#include "model/model_classes.h"

namespace vorbix {
namespace side_loads {

namespace {

// The least-squares rows of one side point, assembled at the unknowns `columns` (per side node
// `width` value positions starting at `groupStart`); U is rows x (count width).
void assembleBlocks(ElementLoadCall& c, const std::vector<int32_t>& blocks, int32_t groupStart, int32_t width,
                    int32_t rows, std::vector<double>& Umat, std::vector<double>& g, double measure) {
  // Columns are block-major: column a·width + j is value position groupStart + j of block a.
  const int32_t count = static_cast<int32_t>(blocks.size());
  const int32_t cols = count * width;
  // A point at which every side node has its unknowns fixed adds nothing.
  bool allFixed = true;
  // A point is skipped only when every checked unknown is fixed; a missing flag entry or a zero
  // counts as free.
  for (int32_t a = 0; a < count && allFixed; ++a) {
    const std::span<int32_t> flags = mdbIntView(kDbNodeFixedFlags, c.nodes[blocks[static_cast<std::size_t>(a)]], 0);
    for (int32_t j = 0; j < width; ++j) {
      const std::size_t u = static_cast<std::size_t>((groupStart + j) / c.t);
      if (u >= flags.size() || flags[u] == 0) allFixed = false;
    }
  }
  if (allFixed) return;
  std::vector<double> s(static_cast<std::size_t>(cols), 0.0);
  for (int32_t a = 0; a < count; ++a) {
    for (int32_t j = 0; j < width; ++j) {
      s[static_cast<std::size_t>(a * width + j)] = nodalValue(c, blocks[static_cast<std::size_t>(a)], groupStart + j);
    }
  }
  // Each nonzero row and its g are divided by the row's largest coefficient times sqrt(|measure|).
  // Because measure later multiplies products of two scaled rows, its magnitude cancels. For
  // example, a row with largest 4 at measure 0.25 is scaled by 2, and 0.25 × 2 × 2 = 1, as for a
  // row whose largest entry is 1. At measure 0 only the largest coefficient divides, and nothing
  // is added.
  const double root = std::sqrt(std::fabs(measure));
  for (int32_t r = 0; r < rows; ++r) {
    double largest = 0.0;
    for (int32_t k = 0; k < cols; ++k) largest = std::max(largest, std::fabs(Umat[static_cast<std::size_t>(r * cols + k)]));
    if (largest == 0.0) continue;
    const double scale = largest * (root > 0.0 ? root : 1.0);
    for (int32_t k = 0; k < cols; ++k) Umat[static_cast<std::size_t>(r * cols + k)] /= scale;
    g[static_cast<std::size_t>(r)] /= scale;
  }
  // order is the row stride used for c.matrix below.
  const int64_t order = static_cast<int64_t>(c.nodeCount) * c.U;
  std::vector<double> residual(static_cast<std::size_t>(rows), 0.0);
  for (int32_t r = 0; r < rows; ++r) {
    double us = 0.0;
    for (int32_t k = 0; k < cols; ++k) us += Umat[static_cast<std::size_t>(r * cols + k)] * s[static_cast<std::size_t>(k)];
    residual[static_cast<std::size_t>(r)] = g[static_cast<std::size_t>(r)] - us;
  }
  // For each column's unknown, the load gains measure·(U^T residual) and the matrix row gains
  // measure·(U^T U). unknownIndex places both, so blocks naming the same element node add into the
  // same entries.
  for (int32_t i = 0; i < cols; ++i) {
    const int64_t row = unknownIndex(c, blocks[static_cast<std::size_t>(i / width)], groupStart + i % width);
    double load = 0.0;
    for (int32_t r = 0; r < rows; ++r) load += Umat[static_cast<std::size_t>(r * cols + i)] * residual[static_cast<std::size_t>(r)];
    c.loads[row] += measure * load;
    for (int32_t j = 0; j < cols; ++j) {
      const int64_t col = unknownIndex(c, blocks[static_cast<std::size_t>(j / width)], groupStart + j % width);
      double product = 0.0;
      for (int32_t r = 0; r < rows; ++r) {
        product += Umat[static_cast<std::size_t>(r * cols + i)] * Umat[static_cast<std::size_t>(r * cols + j)];
      }
      c.matrix[row * order + col] += measure * product;
    }
  }
}

void assembleLeastSquares(ElementLoadCall& c, const Side& side, int32_t groupStart, int32_t width, int32_t rows,
                          std::vector<double>& Umat, std::vector<double>& g, double measure) {
  const std::vector<int32_t> blocks(side.local, side.local + side.count);
  assembleBlocks(c, blocks, groupStart, width, rows, Umat, g, measure);
}

// Evaluates permeability (true) or permittivity (false) with no arguments and returns the first
// value. A null material, an absent property, no values or an unset first value all give 0.
double firstPropertyValue(const cmaterial* m, bool permeability) {
  double out[64] = {};
  int32_t count = 0;
  if (m == nullptr) return 0.0;
  if (permeability && m->prop_magnetic_permeability) {
    evaluateMaterialProperty(m->prop_magnetic_permeability.get(), m->prop_magnetic_permeability->prop_multiplier, 0,
                             nullptr, out, &count);
  } else if (!permeability && m->prop_electric_permittivity) {
    evaluateMaterialProperty(m->prop_electric_permittivity.get(), m->prop_electric_permittivity->prop_multiplier, 0,
                             nullptr, out, &count);
  }
  return count > 0 && !isUnset(out[0]) ? out[0] : 0.0;
}

InterfaceSide interfaceOf(const ElementLoadCall& c, const Side& side) {
  InterfaceSide out;
  const std::span<int32_t> across = mdbIntView(kDbFaceNeighbour, c.element, 0);
  const std::size_t at = 2 * static_cast<std::size_t>(side.number);
  // The neighbour record keeps two entries per side, and the first names the element across. Zero
  // or a missing entry returns an unusable interface, so no rows are added.
  if (at >= across.size() || across[at] == 0) return out;
  const int32_t other = across[at];
  for (int32_t k = 0; k < side.count; ++k) {
    const int32_t node = c.nodes[side.local[k]];
    const std::span<int32_t> flags = mdbIntView(kDbNodePhysicsFlags, node, 0);
    int32_t found = -1;
    // A node with bit 8 in its physics flags names its doubled partner in the second-to-last
    // entry. The partner is searched only among the extra nodes from regularNodeCount on, and
    // failing to find it ends the run with code 999.
    if (flags.size() >= 3 && (flags[0] & 8) != 0) {
      const int32_t partner = flags[flags.size() - 2];
      for (int32_t e = c.regularNodeCount; e < c.nodeCount && found < 0; ++e) {
        if (c.nodes[e] == partner) found = e;
      }
    }
    if (found < 0) {
      logIntValue("Error! Doubled interface node not found, element", c.element);
      logIntValue("Material interface node without its doubled node, node", node);
      fatalExit(999);
    }
    out.partner.push_back(found);
  }
  const std::span<int32_t> mine = mdbIntView(kDbElementMaterialtype, c.element, 0);
  const std::span<int32_t> theirs = mdbIntView(kDbElementMaterialtype, other, 0);
  // An empty record falls back to c.material for this element and to -1 for the neighbour. q holds
  // permeabilities and p permittivities, with 1 for this side and 2 for the neighbour.
  const cmaterial* m1 = modelMaterial(mine.empty() ? c.material : mine[0]);
  const cmaterial* m2 = modelMaterial(theirs.empty() ? -1 : theirs[0]);
  out.q1 = firstPropertyValue(m1, true);
  out.q2 = firstPropertyValue(m2, true);
  out.p1 = firstPropertyValue(m1, false);
  out.p2 = firstPropertyValue(m2, false);
  out.usable = true;
  return out;
}

}  // namespace

// A traction of the least-squares formulation at one side point: the rows n . stress = g.
void addLeastSquaresTraction(ElementLoadCall& c, const SetLoad& s, const Side& side, const AnalysisLayout& a,
                             KeywordCode type, const std::vector<double>& values, double first, int32_t d,
                             const double* N, const double* normal, double T, double J, double w) {
  const int32_t ls = a.groupStart[kStartLeastSquaresStress];
  if (ls < 0) return;
  const int32_t width = d == 2 ? 3 : 6;
  double B[18] = {};
  if (d == 2) {
    tractionOperator2D(normal, B);
  } else {
    tractionOperator3D(normal, B);
  }
  std::vector<double> g(static_cast<std::size_t>(d), 0.0);
  // Pressure and least-squares traction give g = −first·f·n; for example, first 2, f 1 and n = (0,
  // 1) give g = (0, −2). Other types put f times each value whose variable code falls within the d
  // displacement positions into the matching row, and ignore all other values.
  if (type == kKwBcPressure || type == kKwBcLeastSquaresTraction) {
    for (int32_t r = 0; r < d; ++r) g[static_cast<std::size_t>(r)] = -first * s.f * normal[r];
  } else {
    for (std::size_t v = 0; v < s.set->resolvedVariableCodes.size() && v < values.size(); ++v) {
      const int32_t p = layoutPosition(s.set->resolvedVariableCodes[v]);
      const int32_t u = a.groupStart[kStartDisplacement];
      if (p >= 0 && u >= 0 && p >= u && p < u + d) g[static_cast<std::size_t>(p - u)] = s.f * values[v];
    }
  }
  std::vector<double> Umat(static_cast<std::size_t>(d * side.count * width), 0.0);
  for (int32_t r = 0; r < d; ++r) {
    for (int32_t n = 0; n < side.count; ++n) {
      for (int32_t j = 0; j < width; ++j) {
        Umat[static_cast<std::size_t>(r * side.count * width + n * width + j)] = N[n] * B[r * width + j];
      }
    }
  }
  assembleLeastSquares(c, side, ls, width, d, Umat, g, T * J * w);
}

// The magnetic (or electric) material interface at one side point: the rows that tie each side
// node to its partner.
void addMaterialInterface(ElementLoadCall& c, const Side& side, const AnalysisLayout& a, KeywordCode firstVariable,
                          InterfaceSide& interface, int32_t k, int32_t d, const double* N, const double* normal,
                          double T, double J, double w) {
  // The interface is looked up only at k = 0 and then reused from the caller's object, so the
  // caller must pass each side's first point before the others.
  if (k == 0) interface = interfaceOf(c, side);
  const int32_t field = a.groupStart[firstVariable == kKwElectricField ? kStartElectricIntensity : kStartMagnetic];
  if (!interface.usable || field < 0) return;
  // 2 rows over 2 components in two dimensions, 5 rows over 3 in three. Each op row has 2·width
  // entries: the node's components, then its partner's.
  const int32_t width = d == 2 ? 2 : 3;
  const int32_t rows = d == 2 ? 2 : 5;
  double op[30] = {};
  if (d == 2) {
    interfaceOperator2D(normal, interface.q1, interface.q2, op);
  } else {
    interfaceOperator3D(normal, interface.q1, interface.q2, interface.p1, interface.p2, op);
  }
  // Blocks: each side node, then its partner.
  std::vector<int32_t> blocks;
  // Interleaving node and partner lines column 2n·width + j up with op column j.
  for (int32_t n = 0; n < side.count; ++n) {
    blocks.push_back(side.local[n]);
    blocks.push_back(interface.partner[static_cast<std::size_t>(n)]);
  }
  const int32_t cols = static_cast<int32_t>(blocks.size()) * width;
  std::vector<double> Umat(static_cast<std::size_t>(rows * cols), 0.0);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t n = 0; n < side.count; ++n) {
      for (int32_t j = 0; j < 2 * width; ++j) {
        Umat[static_cast<std::size_t>(r * cols + 2 * n * width + j)] = N[n] * op[r * 2 * width + j];
      }
    }
  }
  std::vector<double> g(static_cast<std::size_t>(rows), 0.0);
  assembleBlocks(c, blocks, field, width, rows, Umat, g, T * J * w);
}

// A divergence-free or curl-free field condition at one side point: the rows n . F = 0 or
// n x F = 0.
void addFieldCondition(ElementLoadCall& c, const Side& side, const AnalysisLayout& a, KeywordCode type,
                       KeywordCode firstVariable, int32_t d, const double* N, const double* normal, double T, double J,
                       double w) {
  const bool electricFirst = firstVariable == kKwElectricField;
  const int32_t field = a.groupStart[electricFirst ? kStartElectricIntensity : kStartMagnetic];
  if (field < 0) return;
  const int32_t width = d == 2 ? 2 : 3;
  int32_t rows = 1;
  double op[36] = {};
  if (type == kKwBcEmNdivfree) {
    for (int32_t j = 0; j < width; ++j) op[j] = normal[j];
  } else if (d == 2) {
    rows = 1;
    tangentOperator2D(normal, op);
  } else {
    rows = 3;
    double block[36];
    // Only the first three columns of the block's first three six-wide rows are kept, giving the 3
    // x 3 matrix of n × F.
    crossProductOperator3D(normal, block);
    for (int32_t r = 0; r < 3; ++r) {
      for (int32_t j = 0; j < 3; ++j) op[r * 3 + j] = block[r * 6 + j];
    }
  }
  std::vector<double> Umat(static_cast<std::size_t>(rows * side.count * width), 0.0);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t n = 0; n < side.count; ++n) {
      for (int32_t j = 0; j < width; ++j) {
        Umat[static_cast<std::size_t>(r * side.count * width + n * width + j)] = N[n] * op[r * width + j];
      }
    }
  }
  // g is zero, so the rows drive n·F or n × F toward zero.
  std::vector<double> g(static_cast<std::size_t>(rows), 0.0);
  assembleLeastSquares(c, side, field, width, rows, Umat, g, T * J * w);
}

}  // namespace side_loads
}  // namespace vorbix
