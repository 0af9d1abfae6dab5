#include "elements/loads/face_loads.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "analysis_data/element_queries.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/geometry_items.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/material_access.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/user_subroutines.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/numerics/vector_ops.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "elements/common/property_evaluation.h"
#include "elements/field/face_conditions.h"
#include "elements/loads/face_load_call.h"
#include "elements/loads/face_rules.h"
#include "elements/loads/side_rows.h"
#include "elements/shell/shell_face_loads.h"
#include "model/model_classes.h"

namespace vorbix {

std::atomic<double>& sideLoadSquares() {
  static std::atomic<double> squares{0.0};
  return squares;
}

void addSideLoadSquares(const double* before, const double* after, int32_t count) {
  double sum = 0.0;
  for (int32_t k = 0; k < count; ++k) sum += (after[k] - before[k]) * (after[k] - before[k]);
  if (sum > 0.0) sideLoadSquares().fetch_add(sum, std::memory_order_relaxed);
}


using namespace side_loads;

namespace {

constexpr double kTwoPi = 6.283185307179586;

int32_t dimension() { return std::clamp(runState().dimension, 1, 3); }

bool needsNormal(KeywordCode type, bool leastSquares) {
  switch (type) {
    case kKwBcPressure: case kKwBcHydroPressure: case kKwBcLorentzSurface: case kKwBcUserDistributed:
    case kKwBcFsinterface: case kKwBcEmFarfield: case kKwBcEmNdivfree: case kKwBcEmNcurlfree: case kKwBcEmMagnethc:
    case kKwBcPermeabilityInterface: case kKwBcOutflow: case kKwBcInflow:
      return true;
    case kKwBcForce: case kKwBcLeastSquaresTraction:
      return leastSquares;
    default:
      return false;
  }
}

// The conditions that integrate over the element themselves (the magnetic far field and magnet
// boundary, inflow and outflow): the side point gives them only its place and normal, once per
// point, so they keep the one point at the centre of a two-node edge or a four-node face.
bool ownIntegration(KeywordCode type) {
  return type == kKwBcEmFarfield || type == kKwBcEmMagnethc || type == kKwBcInflow || type == kKwBcOutflow;
}

// The rule of a side: exact for the products of its shape functions, so that a tapered face or an
// edge away from the axis gets its consistent shares and a film its consistent matrix (2 x 2
// points on a four-node face, two on a two-node edge, three on a three-node edge, whose film
// matrix is of degree four and of degree five under the axisymmetric weight 2 pi r, four on a
// four-node edge, whose film matrix is of degree six (seven in axisymmetry); seven of
// degree five on a triangle, so that a six-node face's film matrix, the load of a curved one and
// the radiation of a three-node face are exact).
const SideRule* ruleOfSide(const ElementLoadCall& c, const Side& side, KeywordCode type) {
  using K = SideRuleKind;
  const bool pointwise = c.leastSquares || type == kKwBcPermeabilityInterface;
  const bool ls = pointwise && c.d == 2 && !side.line3D;
  const bool own = ownIntegration(type);
  if (side.line) {
    switch (side.count) {
      case 2: return &sideRule(ls || !own ? K::Line2Points2 : K::Line2Points1);
      case 3: return &sideRule(ls || !own ? K::Line3Points3 : K::Line3Points2);
      case 4: return &sideRule(ls || !own ? K::Line4Points4 : K::Line4Points3);
      default: return nullptr;
    }
  }
  switch (c.type) {
    case kDbTetra4: return &sideRule(own && !pointwise ? K::Triangle3 : K::Triangle3Points7);
    case kDbTetra10: return &sideRule(own && !pointwise ? K::Triangle6 : K::Triangle6Points7);
    case kDbHexa8: return &sideRule(own && !pointwise ? K::Quad4Points1 : K::Quad4Points4);
    case kDbHexa27: return &sideRule(K::Quad9);
    case kDbHexa64: return &sideRule(K::Quad16);
    default: return nullptr;
  }
}

void addLoad(ElementLoadCall& c, int32_t a, int32_t p, double value) {
  if (p < 0) return;
  c.loads[unknownIndex(c, a, p)] += value;
}

// The orientation point of a line item: the dimension values after the variable values.
bool orientationPoint(const SetLoad& s, int32_t d, double* point) {
  const std::size_t first = s.set->resolvedVariableCodes.size();
  if (s.set->type_values.size() < first + static_cast<std::size_t>(d)) return false;
  for (int32_t k = 0; k < 3; ++k) point[k] = k < d ? s.set->type_values[first + static_cast<std::size_t>(k)] : 0.0;
  return true;
}

void elementPosition(const ElementLoadCall& c, int32_t a, double* x) {
  x[0] = x[1] = x[2] = 0.0;
  for (int32_t k = 0; k < c.d; ++k) x[k] = c.coordinates[static_cast<std::size_t>(a) * c.d + k];
}

// The side's node positions x and what its points' normals need outside three-dimensional
// surfaces: the element's out-of-plane normal for 2-D edges and, for a line item in three
// dimensions that needs a normal, its orientation point (the set's values after the variables;
// the run stops without one, or on an edge whose chord is shorter than 1e-20).
void sideGeometry(const ElementLoadCall& c, const SetLoad& s, const Side& side, int32_t d, bool wantNormal,
                  double (&x)[kMaxSideNodes][3], double* plane, double* orient) {
  for (int32_t k = 0; k < side.count; ++k) elementPosition(c, side.local[k], x[k]);
  // The element's out-of-plane normal (2-D edges).
  if (d < 3 || side.line) {
    double p0[3], p1[3], pl[3], e1[3], e2[3];
    elementPosition(c, 0, p0);
    elementPosition(c, 1, p1);
    elementPosition(c, c.regularNodeCount - 1, pl);
    for (int k = 0; k < 3; ++k) e1[k] = p1[k] - p0[k], e2[k] = pl[k] - p0[k];
    crossProduct(e1, e2, plane);
  }
  if (side.line3D && wantNormal) {
    double chord[3];
    for (int k = 0; k < 3; ++k) chord[k] = x[side.count - 1][k] - x[0][k];
    if (!orientationPoint(s, d, orient) || vectorNorm(chord, 3) < 1e-20) {
      logMessage("\n3D line pressure/surface charge needs additional orientation point setting!");
      fatalExit(0);
    }
  }
}

// The unit normal and the length or area element J of a side at a point of tangents t1 (and t2 on
// faces) and position `position`: on a face n = t1 x t2 / J with J = |t1 x t2|; on an edge J = |t1|,
// n = t1 x plane normalised for 2-D edges (out of the element) and t1 x (t1 x (position - orient))
// normalised for line items in three dimensions (away from the orientation point). Each point
// takes its own normal, so a curved edge's load follows the edge.
double pointNormal(const Side& side, bool wantNormal, const double* t1, const double* t2, const double* plane,
                   const double* orient, const double* position, double* normal) {
  if (!side.line) {
    crossProduct(t1, t2, normal);
    const double J = vectorNorm(normal, 3);
    normalizeVector(normal, 3);
    return J;
  }
  if (wantNormal) {
    if (side.line3D) {
      double toPoint[3], inner[3];
      for (int k = 0; k < 3; ++k) toPoint[k] = position[k] - orient[k];
      crossProduct(t1, toPoint, inner);
      crossProduct(t1, inner, normal);
    } else {
      crossProduct(t1, plane, normal);
    }
    normalizeVector(normal, 3);
  }
  return vectorNorm(t1, 3);
}

// A condition of its own integration (the magnetic far field and boundary field, inflow and
// outflow) at one side point.
void integrateFaceCondition(ElementLoadCall& c, const SetLoad& s, const Side& side, KeywordCode type,
                            const std::vector<double>& values, const double* position, const double* normal, double w,
                            double J) {
  double condition[3] = {0.0, 0.0, 0.0};
  if (type == kKwBcEmMagnethc) {
    std::copy(s.magnet, s.magnet + 3, condition);
  } else if (type != kKwBcEmFarfield) {
    for (std::size_t v = 0; v < s.set->resolvedVariableCodes.size() && v < values.size(); ++v) {
      const KeywordCode code = s.set->resolvedVariableCodes[v];
      if (code == kKwPressure) condition[0] = values[v];
      if (code == kKwVelx || code == kKwVely || code == kKwVelz) condition[1] = values[v];
    }
  }
  int32_t sideNodes[kMaxSideNodes];
  for (int32_t n = 0; n < side.count; ++n) sideNodes[n] = side.local[n];
  std::vector<double> work(static_cast<std::size_t>(3 * std::max(c.nodeCount, 1)), 0.0);
  integrateFaceLoad(c.element, c.type, c.material, c.nodeCount, c.regularNodeCount, c.nodes, c.coordinates,
                    c.nodalValues, c.matrix, c.secondLoads != nullptr ? c.secondLoads : c.loads, work.data(), type, c.axisymmetric ? -kKwOn : -kKwOff,
                    side.number, side.count, sideNodes, position, condition, w, s.f, normal, J, c.thickness);
}

// A force condition's load at side node e: f_i = w N J T sum_v value_v over the values whose
// variable is the displacement or velocity component i (turned from a local node frame), times
// the set's factor; the unscaled force into the reference rows of an arc-length run.
void addSideForce(ElementLoadCall& c, const SetLoad& s, const AnalysisLayout& a, const std::vector<double>& values,
                  bool firstVisit, int32_t e, int32_t d, double w, double ca, int32_t vel, int32_t reference) {
  double force[3] = {0.0, 0.0, 0.0};
  double unscaled[3] = {0.0, 0.0, 0.0};
  for (std::size_t v = 0; v < s.set->resolvedVariableCodes.size() && v < values.size(); ++v) {
    const int32_t p = layoutPosition(s.set->resolvedVariableCodes[v]);
    if (p < 0) {
      if (firstVisit) logMessage("The specified bc_type_variable is not part of the unknown!\n");
      continue;
    }
    const int32_t u = a.groupStart[kStartDisplacement];
    int32_t component = -1;
    if (u >= 0 && p >= u && p < u + d) component = p - u;
    if (p >= vel && p < vel + d) component = p - vel;
    if (component < 0) continue;
    force[component] += w * values[v] * s.f * ca;
    unscaled[component] += w * values[v] * ca;
  }
  if (s.local) {
    if (const double* R = nodeFrameMatrix(c.nodes[e], false)) {
      vectorFromFrame(R, std::vector<double>(force, force + 3).data(), force);
      vectorFromFrame(R, std::vector<double>(unscaled, unscaled + 3).data(), unscaled);
    }
  }
  for (int32_t comp = 0; comp < d; ++comp) {
    addLoad(c, e, vel + comp, force[comp]);
    if (s.arc && reference >= 0) addLoad(c, e, reference + comp, unscaled[comp]);
  }
}

// The Lorentz surface force at side node e: -q E for a surface charge q, else the Maxwell
// traction (E D^T - (E . D) I / 2) n, into the velocity and Lorentz rows (times the set's factor).
void addSideLorentzForce(ElementLoadCall& c, const SetLoad& s, const AnalysisLayout& a, double first, int32_t e,
                         int32_t d, double wc, const double* normal, int32_t vel, int32_t reference) {
  const int32_t eStart = a.groupStart[kStartElectricIntensity];
  const int32_t dStart = a.groupStart[kStartCurrent];
  double E[3] = {0.0, 0.0, 0.0};
  double D[3] = {0.0, 0.0, 0.0};
  for (int32_t comp = 0; comp < d; ++comp) {
    if (eStart >= 0) E[comp] = nodalValue(c, e, eStart + comp);
    if (dStart >= 0) D[comp] = nodalValue(c, e, dStart + comp);
  }
  double force[3] = {0.0, 0.0, 0.0};
  if (std::fabs(first) > 1e-50) {
    for (int32_t comp = 0; comp < 3; ++comp) force[comp] = -first * E[comp];
  } else {
    const double ed = dotProduct(E, D, 3);
    for (int32_t i = 0; i < 3; ++i) {
      for (int32_t j = 0; j < 3; ++j) force[i] += (E[i] * D[j] - (i == j ? 0.5 * ed : 0.0)) * normal[j];
    }
  }
  const int32_t lorentz = a.groupStart[kStartLorentz];
  for (int32_t comp = 0; comp < d; ++comp) {
    if (vel >= 0) addLoad(c, e, vel + comp, wc * force[comp] * s.f);
    if (lorentz >= 0) addLoad(c, e, lorentz + comp, wc * force[comp] * s.f);
    if (s.arc && reference >= 0) addLoad(c, e, reference + comp, wc * force[comp]);
  }
}

// The film and the radiation of one side point at the point's own temperature T_k = sum N_b T_b
// (the side nodes' current values), m = w J T the point's measure, f the set's factor:
// film r_a += h f (T_fl - T_k) N_a m, K_ab += h f N_a N_b m; radiation, with e = eps sigma f m and
// theta = T_k - T_abs, r_a += e (theta_env^4 - theta^4) N_a, K_ab += 4 e theta^3 N_a N_b. These
// are the consistent terms: the film's matrix rows sum to the nodes' shares h f int N_a.
void addSideExchange(ElementLoadCall& c, const SetLoad& s, const Side& side, KeywordCode type,
                     const std::vector<double>& values, const double* N, double m, int32_t temperature) {
  const auto value = [&](std::size_t i) { return i < values.size() ? values[i] : 0.0; };
  // About the first node's value, so that a uniform temperature is the point's to the last bit.
  const double T0 = nodalValue(c, side.local[0], temperature);
  double Tk = T0;
  for (int32_t b = 1; b < side.count; ++b) Tk += N[b] * (nodalValue(c, side.local[b], temperature) - T0);
  double load = 0.0;     // r_a / N_a
  double tangent = 0.0;  // K_ab / (N_a N_b)
  if (type == kKwBcConvection) {
    tangent = value(0) * s.f * m;
    load = (value(1) - Tk) * tangent;
  } else {
    const double emission = value(3) * value(2) * s.f * m;
    const double theta = Tk - value(5);
    const double environment = value(4) - value(5);
    tangent = 4.0 * emission * theta * theta * theta;
    load = emission * (environment * environment * environment * environment - theta * theta * theta * theta);
  }
  const int64_t order = static_cast<int64_t>(c.nodeCount) * c.U;
  for (int32_t a = 0; a < side.count; ++a) {
    const int32_t ea = side.local[a];
    addLoad(c, ea, temperature, load * N[a]);
    const int64_t row = unknownIndex(c, ea, temperature);
    for (int32_t b = 0; b < side.count; ++b) {
      const int64_t column = unknownIndex(c, side.local[b], temperature);
      c.matrix[row * order + column] += tangent * N[a] * N[b];
    }
    c.diagonal[row] += tangent * N[a] * N[a];
  }
}

// The nodal loads of one side point: convection, flux and radiation, force, pressure, the Lorentz
// surface force and the user's distributed load, node by node.
void addSideNodeLoads(ElementLoadCall& c, const SetLoad& s, const Side& side, const AnalysisLayout& a, KeywordCode type,
                      const std::vector<double>& values, double first, int32_t k, int32_t d, const double* N, double T,
                      double J, double w, const double* position, const double* normal, bool charge, int32_t vel,
                      int32_t temperature, int32_t voltage, int32_t reference) {
  for (int32_t n = 0; n < side.count; ++n) {
    const int32_t e = side.local[n];
    const double ca = N[n] * J * T;
    const double wc = w * ca;
    switch (type) {
      case kKwBcConvection:
      case kKwBcFlux:
      case kKwBcRadiation: {
        if (charge) {
          addLoad(c, e, voltage, s.f * first * wc);
          break;
        }
        if (temperature < 0) break;
        if (type == kKwBcFlux) {
          addLoad(c, e, temperature, first * s.f * wc);
        } else if (n == 0) {
          addSideExchange(c, s, side, type, values, N, w * J * T, temperature);
        }
        break;
      }
      case kKwBcForce:
        if (vel >= 0) addSideForce(c, s, a, values, n == 0 && k == 0, e, d, w, ca, vel, reference);
        break;
      case kKwBcPressure:
      case kKwBcHydroPressure:
      case kKwBcFsinterface: {
        if (vel < 0) break;
        double magnitude = first;
        if (type == kKwBcHydroPressure) {
          if (values.size() < 7) break;
          double direction[3] = {values[4], values[5], values[6]};
          normalizeVector(direction, 3);
          const double surface[3] = {values[1], values[2], values[3]};
          const double depth = dotProduct(position, direction, 3) - dotProduct(surface, direction, 3);
          if (!(depth > 0.0)) break;
          magnitude = depth * first;
        } else if (type == kKwBcFsinterface) {
          magnitude = nodalValue(c, e, a.groupStart[kStartPressure]);
        }
        for (int32_t comp = 0; comp < d; ++comp) {
          addLoad(c, e, vel + comp, -wc * magnitude * normal[comp] * s.f);
          if (s.arc && reference >= 0) addLoad(c, e, reference + comp, -wc * magnitude * normal[comp]);
        }
        break;
      }
      case kKwBcLorentzSurface:
        addSideLorentzForce(c, s, a, first, e, d, wc, normal, vel, reference);
        break;
      case kKwBcUserDistributed: {
        const EquationDofMap& map = equationDofMap();
        const UserCallLayout layout =
            currentUserCallLayout(map.variablePosition.data(), static_cast<int32_t>(map.variablePosition.size()));
        callUserDistributedLoad(layout, c.element, c.nodeCount, e, static_cast<uint8_t>(c.shell), s.arc ? 1 : 0, 0,
                                static_cast<int32_t>(values.size()), values.data(), position,
                                c.nodalValues + static_cast<std::size_t>(e) * c.V, normal, wc, s.f,
                                c.loads + static_cast<std::size_t>(e) * c.U, c.matrix, c.diagonal);
        break;
      }
      default:
        break;
    }
  }
}

void integrateSide(ElementLoadCall& c, const SetLoad& s, const Side& side) {
  const AnalysisLayout& a = analysisLayout();
  const int32_t d = c.d;
  const SideRule* rule = ruleOfSide(c, side, s.type);
  if (rule == nullptr || rule->nodeCount != side.count) return;
  const KeywordCode type = s.type;
  const std::vector<double>& values = s.set->type_values;
  const double first = values.empty() ? 0.0 : values[0];
  const bool wantNormal = needsNormal(type, c.leastSquares);
  const bool leastSquaresTraction =
      type == kKwBcLeastSquaresTraction || (c.leastSquares && (type == kKwBcForce || type == kKwBcPressure));
  if (leastSquaresTraction) {
    if (std::find(c.markedFaces.begin(), c.markedFaces.end(), side.key) != c.markedFaces.end()) return;
    c.markedFaces.push_back(side.key);
  }
  double x[kMaxSideNodes][3];
  double plane[3] = {0.0, 0.0, 1.0};
  double orient[3] = {0.0, 0.0, 0.0};
  sideGeometry(c, s, side, d, wantNormal, x, plane, orient);
  const int32_t points = rule->pointCount;
  const int32_t vel = a.groupStart[kStartVelocity];
  const int32_t temperature = a.groupStart[kStartTemperature];
  const int32_t voltage = a.groupStart[kStartVoltage];
  const KeywordCode firstVariable = s.set->resolvedVariableCodes.empty() ? 0 : s.set->resolvedVariableCodes[0];
  const bool charge = firstVariable == kKwVoltage || firstVariable == kKwChargeDensity;
  const int32_t reference = a.groupStart[kStartArcLength];
  InterfaceSide interface;
  for (int32_t k = 0; k < points; ++k) {
    const double* N = rule->N[k];
    const double w = rule->w[k];
    double position[3] = {0.0, 0.0, 0.0};
    double t1[3] = {0.0, 0.0, 0.0};
    double t2[3] = {0.0, 0.0, 0.0};
    for (int32_t n = 0; n < side.count; ++n) {
      const double dn1 = rule->dN[k][0][n];
      const double dn2 = side.line ? 0.0 : rule->dN[k][1][n];
      for (int c3 = 0; c3 < 3; ++c3) {
        position[c3] += N[n] * x[n][c3];
        t1[c3] += dn1 * x[n][c3];
        t2[c3] += dn2 * x[n][c3];
      }
    }
    const double T = c.axisymmetric ? kTwoPi * position[0] : c.thickness;
    double normal[3] = {0.0, 0.0, 0.0};
    const double J = pointNormal(side, wantNormal, t1, t2, plane, orient, position, normal);
    if (ownIntegration(type)) {
      integrateFaceCondition(c, s, side, type, values, position, normal, w, J);
      continue;
    }
    if (leastSquaresTraction) {
      addLeastSquaresTraction(c, s, side, a, type, values, first, d, N, normal, T, J, w);
      continue;
    }
    if (type == kKwBcPermeabilityInterface) {
      addMaterialInterface(c, side, a, firstVariable, interface, k, d, N, normal, T, J, w);
      continue;
    }
    if (type == kKwBcEmNdivfree || type == kKwBcEmNcurlfree) {
      addFieldCondition(c, side, a, type, firstVariable, d, N, normal, T, J, w);
      continue;
    }
    addSideNodeLoads(c, s, side, a, type, values, first, k, d, N, T, J, w, position, normal, charge, vel, temperature,
                     voltage, reference);
  }
}

}  // namespace

namespace {

// The local edge of an edge item: the cached number when known, else the side (edge view)
// whose first and last nodes are the two nodes, in either order; -1 when none.
int32_t edgeByNodes(const ElementLoadCall& c, const ElementSideTable& sides, int32_t cached, int32_t n1, int32_t n2) {
  if (cached >= 0) return cached < sides.sideCount ? cached : -1;
  for (int32_t j = 0; j < sides.sideCount; ++j) {
    const std::span<const int32_t> local = sides.side(j);
    if (local.back() >= c.nodeCount) continue;
    const int32_t first = c.nodes[local.front()];
    const int32_t last = c.nodes[local.back()];
    if ((first == n1 && last == n2) || (first == n2 && last == n1)) return j;
  }
  return -1;
}

bool makeSide(const ElementLoadCall& c, const ElementSideTable& sides, int32_t number, bool line, bool line3D,
              int32_t keyBase, Side& side) {
  if (number < 0 || number >= sides.sideCount || sides.nodesPerSide > kMaxSideNodes) return false;
  side.number = number;
  side.count = sides.nodesPerSide;
  side.line = line;
  side.line3D = line3D;
  side.key = keyBase + number;
  const std::span<const int32_t> local = sides.side(number);
  for (int32_t k = 0; k < side.count; ++k) {
    if (local[static_cast<std::size_t>(k)] >= c.nodeCount) return false;
    side.local[k] = local[static_cast<std::size_t>(k)];
  }
  return true;
}

void shellSurface(ElementLoadCall& c, const SetLoad& s, int32_t side) {
  const std::span<int32_t> keywords = mdbIntView(kDbLayoutResultCodes, 0, 0);
  const std::span<int32_t> groups = mdbIntView(kDbLayoutGroupCodes, 0, 0);
  const cboundary_condition& set = *s.set;
  // The side a pressure acts on is taken from the mesh as it was given (the nodes' reference
  // coordinates), so that a shell that moves and turns keeps it; a node without them takes its
  // current place.
  std::vector<double> reference(c.coordinates, c.coordinates + static_cast<std::size_t>(c.nodeCount) * 3);
  if (s.type == kKwBcPressure || s.type == kKwBcLorentzSurface) {
    for (int32_t j = 0; j < c.nodeCount; ++j) {
      const std::span<double> place = mdbRealView(kDbNode, c.nodes[j], 0);
      if (place.size() >= 3) std::copy_n(place.data(), 3, reference.data() + static_cast<std::size_t>(j) * 3);
    }
  }
  elementFaceLoads(c.element, c.type, 0, c.nodeCount, c.nodes, side, c.coordinates, reference.data(), c.nodalValues,
                   c.loads, c.diagonal, c.matrix, s.type, s.f, set.type_values.data(),
                   static_cast<int32_t>(set.type_values.size()),
                   set.resolvedVariableCodes.data(), static_cast<int32_t>(set.resolvedVariableCodes.size()),
                   keywords.data(), groups.data(), s.arc ? 1 : 0, s.local ? 1 : 0);
}

// The items of a set's geometry that name the element (the element itself, its faces, edges,
// face sets and edge sets), each side integrated as it is met (a far-field condition stops at
// the first such item). A side that several items name (an item given twice, an edge given by its
// two nodes in either order, a face both by itself and in a face set) is integrated once: the set
// is a set of sides. In a 2-D model the pairs of a face set are (element, side), the element's
// edges.
void integrateSetItems(ElementLoadCall& c, const SetLoad& s, const ElementSideTable& faces, const ElementSideTable& edges,
                       bool shell) {
  const int32_t element = c.element;
  const int32_t sideKeyStride = 64;
  const int32_t surfaceKeyBase = 2 * sideKeyStride;
  std::vector<int32_t> done;
  const auto first = [&done](int32_t key) {
    if (std::find(done.begin(), done.end(), key) != done.end()) return false;
    done.push_back(key);
    return true;
  };
  const auto surface = [&](int32_t number) {
    if (first(surfaceKeyBase + number)) shellSurface(c, s, number);
  };
  const auto integrate = [&](const ElementSideTable& table, int32_t number, bool line, bool line3D, int32_t keyBase) {
    Side side;
    if (makeSide(c, table, number, line, line3D, keyBase, side) && first(side.key)) integrateSide(c, s, side);
  };
  bool stop = false;
  std::size_t p = 0;
  const std::vector<int32_t>& g = s.set->geometry;
  while (!stop && p + 1 < g.size()) {
    const int32_t kind = g[p];
    const std::size_t words = static_cast<std::size_t>(geometryItemWords(kind));
    if (p + words > g.size()) break;
    const int32_t* item = g.data() + p + 1;
    p += words;
    bool matched = false;
    switch (kind) {
      case 0:
        if (item[0] == element && shell) {
          surface(0);
          matched = true;
        }
        break;
      case 1:
        if (c.d == 3 && item[0] == element) {
          matched = true;
          if (shell) {
            surface(item[1]);
          } else {
            integrate(faces, item[1], false, false, 0);
          }
        }
        break;
      case 2:
        if (item[0] == element) {
          matched = true;
          const bool planeEdge = c.d < 3 || shell;
          const ElementSideTable& table = planeEdge ? faces : edges;
          const int32_t number = edgeByNodes(c, table, item[3], item[1], item[2]);
          integrate(table, number, true, c.d == 3, planeEdge ? 0 : sideKeyStride);
        }
        break;
      case 5:
        if (c.d == 3 && positionInFaceElementSet(item[0], element) >= 0) {
          matched = true;
          if (shell) surface(0);
        }
        break;
      case 7: {
        std::vector<int32_t> local;
        if (c.d >= 2 && facesOfElementInFaceSet(item[0], element, local) > 0) {
          matched = true;
          for (const int32_t face : local) {
            if (shell && c.d == 3) {
              surface(face);
            } else {
              integrate(faces, face, c.d < 3, false, 0);
            }
          }
        }
        break;
      }
      case 9: {
        const std::span<int32_t> quads = mdbIntView(kDbEdgeelside, item[0], 0);
        const bool planeEdge = c.d < 3 || shell;
        const ElementSideTable& table = planeEdge ? faces : edges;
        for (std::size_t q = 0; q + 4 <= quads.size(); q += 4) {
          if (quads[q] != element) continue;
          matched = true;
          const int32_t number = edgeByNodes(c, table, quads[q + 3], quads[q + 1], quads[q + 2]);
          integrate(table, number, true, c.d == 3, planeEdge ? 0 : sideKeyStride);
        }
        break;
      }
      default:
        break;
    }
    if (matched && s.type == kKwBcEmFarfield) stop = true;
  }
}

}  // namespace

void integrateBoundaryLoads(int32_t element, int32_t type, int32_t nodeCount, int32_t regularNodeCount,
                            const int32_t* nodes, int32_t material, const int32_t* sets, int32_t setCount,
                            const double* coordinates, const double* nodalValues, double* diagonal, double* matrix,
                            double* loadVector, double* secondLoadVector, double thickness, int32_t shellFlag) {
  const AnalysisLayout& a = analysisLayout();
  const cfeamodel* model = a.model;
  if (model == nullptr || sets == nullptr || setCount <= 0 || nodeCount <= 0) return;
  ElementLoadCall c;
  c.element = element;
  c.type = type;
  c.nodeCount = nodeCount;
  c.regularNodeCount = std::clamp(regularNodeCount, 1, nodeCount);
  c.nodes = nodes;
  c.material = material;
  c.coordinates = coordinates;
  c.nodalValues = nodalValues;
  c.diagonal = diagonal;
  c.matrix = matrix;
  c.loads = loadVector;
  c.secondLoads = secondLoadVector;
  c.thickness = thickness;
  c.shell = shellFlag;
  c.d = dimension();
  c.U = a.variablesPerNode;
  c.V = a.valuesPerNode;
  c.t = std::max(a.valuesPerVariable, 1);
  c.axisymmetric = model->system && model->system->opt_axisymmetric >= 1 && !isUnset(model->system->opt_axisymmetric);
  c.leastSquares = a.leastSquaresFlag != 0;
  const bool shell = shellFlag != 0 || isShellType(type);
  const ElementSideTable faces = getElementSides(type, 0);
  const ElementSideTable edges = getElementSides(type, kEdgeView);
  std::vector<int32_t> done;
  for (int32_t i = 0; i < setCount; ++i) {
    const int32_t index = sets[i];
    if (index < 0 || static_cast<std::size_t>(index) >= model->boundary_condition.size()) continue;
    // A set that names the element by several items is integrated once: its item walk below
    // already visits every item.
    if (std::find(done.begin(), done.end(), index) != done.end()) continue;
    done.push_back(index);
    const cboundary_condition* set = model->boundary_condition[static_cast<std::size_t>(index)];
    if (set == nullptr || set->disabled > 0 || !set->time) continue;
    SetLoad s;
    s.set = set;
    s.type = set->resolvedType;
    s.local = set->use_local_coordinate > 0;
    if (!set->time->time_values.empty()) {
      double f = 0.0;
      const int32_t ok = evaluateTimeFunction(set->time->type, static_cast<int32_t>(set->time->time_values.size()),
                                              set->time->time_values.data(), &f, 1);
      if (ok == 0 || f == 0.0) continue;
      s.f = f;
    }
    if (set->bc_arclength) {
      s.f = arcLengthControl().loadFactor;
      s.arc = true;
    }
    if (s.type == kKwBcEmMagnethc) {
      const cmaterial* m = modelMaterial(material);
      if (m != nullptr && m->prop_magnetic_magnet) {
        double out[64] = {};
        int32_t count = 0;
        evaluateMaterialProperty(m->prop_magnetic_magnet.get(), m->prop_magnetic_magnet->prop_multiplier, element,
                                 nodalValues, out, &count);
        for (int32_t k = 0; k < 3 && k < count; ++k) s.magnet[k] = isUnset(out[k]) ? 0.0 : out[k];
      }
    }
    integrateSetItems(c, s, faces, edges, shell);
  }
}

}  // namespace vorbix
