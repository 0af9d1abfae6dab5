#include "elements/shell/shell_face_loads.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/equation_layout.h"
#include "analysis_data/local_frames.h"
#include "analysis_data/nodal_layout.h"
#include "core/message_sink.h"
#include "core/numerics/vector_ops.h"
#include "analysis_data/element_types.h"
#include "analysis_data/user_subroutines.h"

namespace vorbix {

namespace {

// The surface's rule: the triangles take the seven points of degree five, so that the pressure
// on a curved six-node surface (the shape function times the area element, of degree four) is
// exact; the quadrilaterals their descriptors' full rules.
const SurfaceRuleBlock* surfaceRuleOf(int32_t type) {
  switch (type) {
    case kElementShell3: return &triangleSideRule(3);
    case kElementShell6: return &triangleSideRule(6);
    case kElementShell4: return &elementDescriptor(DescriptorInstance::Shell4).surface;
    case kElementShell9: return &elementDescriptor(DescriptorInstance::Shell9).surface;
    case kElementShell16: return &elementDescriptor(DescriptorInstance::Shell16).surface;
    default: return nullptr;
  }
}

bool handled(KeywordCode type) {
  switch (type) {
    case kKwBcConvection: case kKwBcForce: case kKwBcPressure: case kKwBcFlux: case kKwBcRadiation:
    case kKwBcLorentzSurface: case kKwBcUserDistributed: case kKwBcFsinterface:
      return true;
    default:
      return false;
  }
}

// The force of a force condition: each value whose type variable is a displacement component.
void forceComponents(int32_t V, int32_t d, int32_t valueCount, const double* e, const int32_t* typeVariables,
                     int32_t variableCount, const int32_t* resultKeywords, const int32_t* groupCodes, double* F) {
  int32_t displacement = -1;
  for (int32_t p = 0; p < V; ++p) {
    if (groupCodes[p] == -kGroupDisplacement) {
      displacement = p;
      break;
    }
  }
  for (int32_t k = 0; k < variableCount && k < valueCount; ++k) {
    int32_t position = -1;
    for (int32_t p = 0; p < V; ++p) {
      if (resultKeywords[p] == typeVariables[k]) {
        position = p;
        break;
      }
    }
    if (position < 0) {
      logMessage("The specified bc_type_variable is not part of the unknown!\n");
      continue;
    }
    if (groupCodes[position] != -kGroupDisplacement || displacement < 0) continue;
    const int32_t component = position - displacement;
    if (component >= 0 && component < d) F[component] = e[k];
  }
}

// The offset of the reference places' centre from the condition's reference point (the values
// after the first and the type variables), which chooses the side a pressure acts from.
template <class Value>
void referenceOffset(const Value& value, int32_t N, int32_t d, int32_t valueCount, int32_t variableCount,
                     const double* referencePlaces, double* orientation) {
  // The reference point: the values after the first (the pressure) and the type variables.
  double point[3] = {};
  const int32_t first = std::max(variableCount, 1);
  for (int32_t c = 0; c < d && first + c < valueCount; ++c) point[c] = value(first + c);
  for (int32_t j = 0; j < N; ++j) {
    for (int32_t c = 0; c < d; ++c) orientation[c] += referencePlaces[3 * j + c] / N;
  }
  for (int32_t c = 0; c < d; ++c) orientation[c] -= point[c];
}

// The Lorentz traction at a point: the given charge times the electric field, or else the
// Maxwell stress of E and D on the normal n (turned to the side sigma).
template <class Value, class NodeValue>
void lorentzTraction(const AnalysisLayout& a, const Value& value, const NodeValue& nodeValue, const double* Ni,
                     int32_t nodeCount, int32_t d, int32_t t, const double* n, double sigma, double* traction) {
  const int32_t eStart = a.groupStart[kStartElectricIntensity];
  const int32_t dStart = a.groupStart[kStartCurrent];
  double E[3] = {}, D[3] = {};
  for (int32_t k = 0; k < nodeCount; ++k) {
    for (int32_t c = 0; c < d && c < a.electricComponents; ++c) {
      if (eStart >= 0) E[c] += Ni[k] * nodeValue(k, eStart + c * t);
      if (dStart >= 0) D[c] += Ni[k] * nodeValue(k, dStart + c * t);
    }
  }
  if (std::fabs(value(0)) > 1e-50) {
    for (int32_t c = 0; c < d; ++c) traction[c] = -value(0) * E[c];
  } else {
    const double En = dotProduct(E, n, 3);
    const double DE = dotProduct(D, E, 3);
    for (int32_t c = 0; c < d; ++c) traction[c] = sigma * (D[c] * En - 0.5 * DE * n[c]);
  }
}

// Forces given in the nodes' frames: each framed node's block to global axes (the scaled and the
// reference block alike), then the whole vector to the residual.
void addFramedForces(int32_t N, int32_t U, int32_t d, int64_t order, const int32_t* nodes, int32_t velocity,
                     int32_t reference, std::vector<double>& separate, double* residual) {
  for (int32_t j = 0; j < N; ++j) {
    const std::size_t block = static_cast<std::size_t>(j) * U;
    if (const double* R = nodeFrameMatrix(nodes[j], false)) {
      for (const int32_t variable : {velocity, reference}) {
        if (variable < 0) continue;
        double local[3];
        std::copy_n(separate.data() + block + variable, d, local);
        vectorFromFrame(R, local, separate.data() + block + variable);
      }
    }
  }
  for (int64_t k = 0; k < order; ++k) residual[k] += separate[static_cast<std::size_t>(k)];
}

// What the terms of one condition on one shell share: the layout's counts, the variables (block
// starts within a node's equations, -1 when absent) the terms add to, the condition's values,
// the nodal values and the element's arrays.
struct ShellFaceLoad {
  const AnalysisLayout* layout = nullptr;
  int32_t element = 0;
  int32_t passThrough = 0;
  int32_t nodes = 0;              // N, the element's nodes (nodeCount of them carry the rule)
  int32_t variablesPerNode = 0;   // U
  int32_t valuesPerNode = 0;      // V
  int32_t valuesPerVariable = 1;  // t
  int64_t order = 0;              // N U
  int32_t velocity = -1;
  int32_t temperature = -1;
  int32_t voltage = -1;
  int32_t reference = -1;  // the arc-length reference block (arc-length control only)
  int32_t arcLength = 0;
  int32_t side = 0;
  KeywordCode condition = 0;
  double loadFactor = 0.0;
  const double* values = nullptr;  // the condition's values
  int32_t valueCount = 0;
  const int32_t* typeVariables = nullptr;
  int32_t variableCount = 0;
  const double* coordinates = nullptr;
  const double* nodalValues = nullptr;
  double* residual = nullptr;
  double* diagonal = nullptr;
  double* matrix = nullptr;
  double* forceTarget = nullptr;  // the residual, or the forces given in the nodes' frames
  double force[3] = {};           // bc_force's components
  double orientation[3] = {};     // bc_pressure's and bc_lorentz_surface's reference offset
  UserCallLayout userLayout;

  double value(int32_t i) const { return i >= 0 && i < valueCount && values != nullptr ? values[i] : 0.0; }
  double nodeValue(int32_t j, int32_t position) const {
    return position < 0 ? 0.0 : nodalValues[static_cast<std::size_t>(j) * valuesPerNode + position];
  }
  // Adds v to variable (block start) + c of node j, and without the load factor to the
  // arc-length reference block.
  void addVector(double* target, int32_t j, int32_t variable, const double* v, double scaled, double unscaled) const {
    if (variable < 0) return;
    for (int32_t c = 0; c < 3; ++c) {
      target[static_cast<std::size_t>(j) * variablesPerNode + variable + c] += scaled * v[c];
      if (reference >= 0) target[static_cast<std::size_t>(j) * variablesPerNode + reference + c] += unscaled * v[c];
    }
  }
};

// One surface point of the rule: its shape values, the current unit normal n, the area it
// stands for (weight times surface Jacobian), that area times the load factor, and the side
// sigma (+1 or -1) the load acts from.
struct ShellFacePoint {
  const double* N = nullptr;
  double normal[3] = {};
  double area = 0.0;
  double scaledArea = 0.0;
  double sigma = 1.0;
};

// n = t1 x t2 / |t1 x t2| at surface point i from the given places; returns |t1 x t2|.
double surfaceNormal(const SurfaceRuleBlock& rule, int32_t i, int32_t nodeCount, const double* places, double* n) {
  double t1[3] = {}, t2[3] = {};
  for (int32_t j = 0; j < nodeCount; ++j) {
    for (int32_t c = 0; c < 3; ++c) {
      t1[c] += rule.dN[i][0][j] * places[3 * j + c];
      t2[c] += rule.dN[i][1][j] * places[3 * j + c];
    }
  }
  crossProduct(t1, t2, n);
  const double length = vectorNorm(n, 3);
  if (length > 0.0) scaleVector(n, n, 1.0 / length, 3);
  return length;
}

// The side is the reference configuration's: n.c there, with the normal and the centre of the
// reference places, chooses +n or -n once, and the load then follows the current normal n (which
// turns continuously with the element's node order) as the shell moves and turns. A reference
// point in the shell's own plane gives no side: the load then acts along +n, whatever sign the
// rounding of n.c has.
ShellFacePoint shellFacePoint(const ShellFaceLoad& load, const SurfaceRuleBlock& rule, int32_t i, int32_t nodeCount,
                              const double* referencePlaces) {
  ShellFacePoint point;
  point.N = rule.N[i];
  const double jacobian = surfaceNormal(rule, i, nodeCount, load.coordinates, point.normal);
  point.area = rule.w[i] * jacobian;
  point.scaledArea = load.loadFactor * point.area;
  double n0[3];
  if (referencePlaces == load.coordinates) {
    std::copy_n(point.normal, 3, n0);
  } else {
    surfaceNormal(rule, i, nodeCount, referencePlaces, n0);
  }
  const double facing = dotProduct(n0, load.orientation, 3);
  point.sigma = facing < -1e-9 * vectorNorm(load.orientation, 3) ? -1.0 : 1.0;
  return point;
}

// r_T += s N_j h (T_inf - T), K_TT += s N_j h: film convection at node j.
void addConvection(const ShellFaceLoad& load, const ShellFacePoint& point, int32_t j) {
  if (load.temperature < 0) return;
  const std::size_t block = static_cast<std::size_t>(j) * load.variablesPerNode;
  const double b = point.scaledArea * point.N[j] * load.value(0);
  const double T = load.nodeValue(j, load.layout->groupStart[kStartTemperature]);
  load.diagonal[block + load.temperature] += b;
  load.matrix[static_cast<int64_t>(block + load.temperature) * load.order +
              static_cast<int64_t>(block + load.temperature)] += b;
  load.residual[block + load.temperature] += b * (load.value(1) - T);
}

// r_T += k ((T_a - T_0)^4 - (T - T_0)^4), K_TT += 4 k (T - T_0)^3 with k = s N_j eps sigma_SB:
// radiation at node j.
void addRadiation(const ShellFaceLoad& load, const ShellFacePoint& point, int32_t j) {
  if (load.temperature < 0) return;
  const std::size_t block = static_cast<std::size_t>(j) * load.variablesPerNode;
  const double theta = load.nodeValue(j, load.layout->groupStart[kStartTemperature]) - load.value(5);
  const double k = point.scaledArea * point.N[j] * load.value(2) * load.value(3);
  const double ambient = load.value(4) - load.value(5);
  const double b = 4.0 * k * theta * theta * theta;
  load.diagonal[block + load.temperature] += b;
  load.matrix[static_cast<int64_t>(block + load.temperature) * load.order +
              static_cast<int64_t>(block + load.temperature)] += b;
  load.residual[block + load.temperature] +=
      k * (ambient * ambient * ambient * ambient - theta * theta * theta * theta);
}

// r_u -= sign s N_j p_j n (and, at the arc-length reference block, -A N_j p n): the fluid's
// pressure at node j on a fluid-structure interface.
void addInterfacePressure(const ShellFaceLoad& load, const ShellFacePoint& point, int32_t j) {
  const std::size_t block = static_cast<std::size_t>(j) * load.variablesPerNode;
  const double Nj = point.N[j];
  const double p = load.nodeValue(j, load.layout->groupStart[kStartPressure]);
  const double orientationSign = load.side > 0 ? 1.0 : -1.0;
  load.addVector(load.residual, j, load.velocity, point.normal, -orientationSign * point.scaledArea * Nj * p, 0.0);
  if (load.reference >= 0) {
    for (int32_t c = 0; c < 3; ++c) {
      load.residual[block + load.reference + c] -= point.area * Nj * load.value(0) * point.normal[c];
    }
  }
}

// r_j += s N_j g: the condition's load g (force, pressure sigma p n, flux, Lorentz traction,
// convection, radiation, the user's load) at node j of a surface point.
void addNodeLoad(const ShellFaceLoad& load, const ShellFacePoint& point, int32_t nodeCount, int32_t j) {
  const double Nj = point.N[j];
  const double s = point.scaledArea;
  const std::size_t block = static_cast<std::size_t>(j) * load.variablesPerNode;
  switch (load.condition) {
    case kKwBcConvection:
      addConvection(load, point, j);
      break;
    case kKwBcForce:
      load.addVector(load.forceTarget, j, load.velocity, load.force, s * Nj, point.area * Nj);
      break;
    case kKwBcPressure:
      load.addVector(load.residual, j, load.velocity, point.normal, point.sigma * s * Nj * load.value(0),
                     point.sigma * point.area * Nj * load.value(0));
      break;
    case kKwBcFlux: {
      const bool charge = load.variableCount > 0 &&
                          (load.typeVariables[0] == kKwVoltage || load.typeVariables[0] == kKwChargeDensity);
      const int32_t target = charge ? load.voltage : load.temperature;
      if (target >= 0) load.residual[block + target] += s * Nj * load.value(0);
      break;
    }
    case kKwBcRadiation:
      addRadiation(load, point, j);
      break;
    case kKwBcLorentzSurface: {
      double traction[3] = {};
      const auto value = [&](int32_t i) { return load.value(i); };
      const auto nodeValue = [&](int32_t k, int32_t position) { return load.nodeValue(k, position); };
      lorentzTraction(*load.layout, value, nodeValue, point.N, nodeCount, 3, load.valuesPerVariable, point.normal,
                      point.sigma, traction);
      load.addVector(load.residual, j, load.velocity, traction, s * Nj, point.area * Nj);
      break;
    }
    case kKwBcUserDistributed:
      callUserDistributedLoad(load.userLayout, load.element, load.nodes, j, 1, load.arcLength, load.passThrough,
                              load.valueCount, load.values, load.coordinates + 3 * j,
                              load.nodalValues + static_cast<std::size_t>(j) * load.valuesPerNode, point.normal,
                              point.area, load.loadFactor, load.residual + block, load.matrix, load.diagonal);
      break;
    case kKwBcFsinterface:
      addInterfacePressure(load, point, j);
      break;
    default:
      break;
  }
}

}  // namespace

void elementFaceLoads(int32_t element, int32_t type, int32_t passThrough, int32_t N, const int32_t* nodes, int32_t side,
                      const double* coordinates, const double* referenceCoordinates, const double* nodalValues,
                      double* residual, double* diagonal, double* matrix, KeywordCode conditionType, double lambda,
                      const double* e, int32_t valueCount, const int32_t* typeVariables, int32_t variableCount,
                      const int32_t* resultKeywords, const int32_t* groupCodes, int32_t arcLength,
                      int32_t localCoordinates) {
  const SurfaceRuleBlock* rule = surfaceRuleOf(type);
  if (rule == nullptr || !handled(conditionType) || N <= 0) return;
  const int32_t nodeCount = std::min(N, kDescriptorMaxSurfaceNodes);
  const double* referencePlaces = referenceCoordinates != nullptr ? referenceCoordinates : coordinates;
  const AnalysisLayout& a = analysisLayout();
  ShellFaceLoad load;
  load.layout = &a;
  load.element = element;
  load.passThrough = passThrough;
  load.nodes = N;
  load.variablesPerNode = a.variablesPerNode;
  load.valuesPerNode = a.valuesPerNode;
  load.valuesPerVariable = std::max(a.valuesPerVariable, 1);
  load.order = static_cast<int64_t>(N) * load.variablesPerNode;
  const auto variableOf = [&](int32_t start) { return start < 0 ? -1 : start / load.valuesPerVariable; };
  load.velocity = variableOf(a.groupStart[kStartVelocity]);
  load.temperature = variableOf(a.groupStart[kStartTemperature]);
  load.voltage = variableOf(a.groupStart[kStartVoltage]);
  load.reference = arcLength != 0 ? variableOf(a.groupStart[kStartArcLength]) : -1;
  load.arcLength = arcLength;
  load.side = side;
  load.condition = conditionType;
  load.loadFactor = lambda;
  load.values = e;
  load.valueCount = valueCount;
  load.typeVariables = typeVariables;
  load.variableCount = variableCount;
  load.coordinates = coordinates;
  load.nodalValues = nodalValues;
  load.residual = residual;
  load.diagonal = diagonal;
  load.matrix = matrix;
  load.forceTarget = residual;

  // Preparation by condition type.
  std::vector<double> separate;
  if (conditionType == kKwBcForce) {
    forceComponents(load.valuesPerNode, 3, valueCount, e, typeVariables, variableCount, resultKeywords, groupCodes,
                    load.force);
    if (localNodalFrameCount() > 0 && localCoordinates != 0) {
      separate.assign(static_cast<std::size_t>(load.order), 0.0);
      load.forceTarget = separate.data();
    }
  }
  if (conditionType == kKwBcPressure || conditionType == kKwBcLorentzSurface) {
    const auto value = [&](int32_t i) { return load.value(i); };
    referenceOffset(value, N, 3, valueCount, variableCount, referencePlaces, load.orientation);
  }
  if (conditionType == kKwBcUserDistributed) {
    const EquationDofMap& map = equationDofMap();
    load.userLayout =
        currentUserCallLayout(map.variablePosition.data(), static_cast<int32_t>(map.variablePosition.size()));
  }

  for (int32_t i = 0; i < rule->surfacePointCount; ++i) {
    const ShellFacePoint point = shellFacePoint(load, *rule, i, nodeCount, referencePlaces);
    for (int32_t j = 0; j < nodeCount; ++j) addNodeLoad(load, point, nodeCount, j);
  }

  // Forces given in the nodes' frames: each framed node's block to global axes (the scaled and
  // the reference block alike), then the whole vector to the residual.
  if (!separate.empty()) {
    addFramedForces(N, load.variablesPerNode, 3, load.order, nodes, load.velocity, load.reference, separate, residual);
  }
}

}  // namespace vorbix
