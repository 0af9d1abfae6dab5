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

const SurfaceRuleBlock* surfaceRuleOf(int32_t type) {
  switch (type) {
    case kElementShell3: return &elementDescriptor(DescriptorInstance::Shell3).surface;
    case kElementShell6: return &elementDescriptor(DescriptorInstance::Shell6).surface;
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
  const int32_t U = a.variablesPerNode;
  const int32_t V = a.valuesPerNode;
  const int32_t t = std::max(a.valuesPerVariable, 1);
  const int32_t d = 3;
  const int64_t order = static_cast<int64_t>(N) * U;
  const auto value = [&](int32_t i) { return i >= 0 && i < valueCount && e != nullptr ? e[i] : 0.0; };
  const auto variableOf = [&](int32_t start) { return start < 0 ? -1 : start / t; };
  const int32_t velocity = variableOf(a.groupStart[kStartVelocity]);
  const int32_t temperature = variableOf(a.groupStart[kStartTemperature]);
  const int32_t voltage = variableOf(a.groupStart[kStartVoltage]);
  const int32_t reference = arcLength != 0 ? variableOf(a.groupStart[kStartArcLength]) : -1;
  const auto nodeValue = [&](int32_t j, int32_t position) {
    return position < 0 ? 0.0 : nodalValues[static_cast<std::size_t>(j) * V + position];
  };
  // Adds v to variable (block start) + c of node j, and without the load factor to the
  // arc-length reference block.
  const auto addVector = [&](double* target, int32_t j, int32_t variable, const double* v, double scaled,
                             double unscaled) {
    if (variable < 0) return;
    for (int32_t c = 0; c < d; ++c) {
      target[static_cast<std::size_t>(j) * U + variable + c] += scaled * v[c];
      if (reference >= 0) target[static_cast<std::size_t>(j) * U + reference + c] += unscaled * v[c];
    }
  };

  // Preparation by condition type.
  double F[3] = {};
  std::vector<double> separate;
  double* forceTarget = residual;
  if (conditionType == kKwBcForce) {
    forceComponents(V, d, valueCount, e, typeVariables, variableCount, resultKeywords, groupCodes, F);
    if (localNodalFrameCount() > 0 && localCoordinates != 0) {
      separate.assign(static_cast<std::size_t>(order), 0.0);
      forceTarget = separate.data();
    }
  }
  double orientation[3] = {};
  if (conditionType == kKwBcPressure || conditionType == kKwBcLorentzSurface) {
    referenceOffset(value, N, d, valueCount, variableCount, referencePlaces, orientation);
  }
  UserCallLayout userLayout;
  if (conditionType == kKwBcUserDistributed) {
    const EquationDofMap& map = equationDofMap();
    userLayout = currentUserCallLayout(map.variablePosition.data(), static_cast<int32_t>(map.variablePosition.size()));
  }

  for (int32_t i = 0; i < rule->surfacePointCount; ++i) {
    const double* Ni = rule->N[i];
    // The point's normal n = t1 x t2 from the given places (unit on return), and its surface
    // Jacobian |t1 x t2|.
    const auto normalAt = [&](const double* places, double* n) {
      double t1[3] = {}, t2[3] = {};
      for (int32_t j = 0; j < nodeCount; ++j) {
        for (int32_t c = 0; c < d; ++c) {
          t1[c] += rule->dN[i][0][j] * places[3 * j + c];
          t2[c] += rule->dN[i][1][j] * places[3 * j + c];
        }
      }
      crossProduct(t1, t2, n);
      const double length = vectorNorm(n, 3);
      if (length > 0.0) scaleVector(n, n, 1.0 / length, 3);
      return length;
    };
    double n[3];
    const double jacobian = normalAt(coordinates, n);
    const double area = rule->w[i] * jacobian;
    const double s = lambda * area;
    // The side is the reference configuration's: n.c there, with the normal and the centre of
    // the reference places, chooses +n or -n once, and the load then follows the current normal
    // n (which turns continuously with the element's node order) as the shell moves and turns. A
    // reference point in the shell's own plane gives no side: the load then acts along +n,
    // whatever sign the rounding of n.c has.
    double n0[3];
    if (referencePlaces == coordinates) {
      std::copy_n(n, 3, n0);
    } else {
      normalAt(referencePlaces, n0);
    }
    const double facing = dotProduct(n0, orientation, 3);
    const double sigma = facing < -1e-9 * vectorNorm(orientation, 3) ? -1.0 : 1.0;

    for (int32_t j = 0; j < nodeCount; ++j) {
      const double Nj = Ni[j];
      const std::size_t block = static_cast<std::size_t>(j) * U;
      switch (conditionType) {
        case kKwBcConvection: {
          if (temperature < 0) break;
          const double b = s * Nj * value(0);
          const double T = nodeValue(j, a.groupStart[kStartTemperature]);
          diagonal[block + temperature] += b;
          matrix[static_cast<int64_t>(block + temperature) * order + static_cast<int64_t>(block + temperature)] += b;
          residual[block + temperature] += b * (value(1) - T);
          break;
        }
        case kKwBcForce:
          addVector(forceTarget, j, velocity, F, s * Nj, area * Nj);
          break;
        case kKwBcPressure:
          addVector(residual, j, velocity, n, sigma * s * Nj * value(0), sigma * area * Nj * value(0));
          break;
        case kKwBcFlux: {
          const bool charge = variableCount > 0 && (typeVariables[0] == kKwVoltage || typeVariables[0] == kKwChargeDensity);
          const int32_t target = charge ? voltage : temperature;
          if (target >= 0) residual[block + target] += s * Nj * value(0);
          break;
        }
        case kKwBcRadiation: {
          if (temperature < 0) break;
          const double theta = nodeValue(j, a.groupStart[kStartTemperature]) - value(5);
          const double k = s * Nj * value(2) * value(3);
          const double ambient = value(4) - value(5);
          const double b = 4.0 * k * theta * theta * theta;
          diagonal[block + temperature] += b;
          matrix[static_cast<int64_t>(block + temperature) * order + static_cast<int64_t>(block + temperature)] += b;
          residual[block + temperature] += k * (ambient * ambient * ambient * ambient - theta * theta * theta * theta);
          break;
        }
        case kKwBcLorentzSurface: {
          double traction[3] = {};
          lorentzTraction(a, value, nodeValue, Ni, nodeCount, d, t, n, sigma, traction);
          addVector(residual, j, velocity, traction, s * Nj, area * Nj);
          break;
        }
        case kKwBcUserDistributed:
          callUserDistributedLoad(userLayout, element, N, j, 1, arcLength, passThrough, valueCount, e,
                                  coordinates + 3 * j, nodalValues + static_cast<std::size_t>(j) * V, n, area,
                                  lambda, residual + block, matrix, diagonal);
          break;
        case kKwBcFsinterface: {
          const double p = nodeValue(j, a.groupStart[kStartPressure]);
          const double orientationSign = side > 0 ? 1.0 : -1.0;
          addVector(residual, j, velocity, n, -orientationSign * s * Nj * p, 0.0);
          if (reference >= 0) {
            for (int32_t c = 0; c < d; ++c) residual[block + reference + c] -= area * Nj * value(0) * n[c];
          }
          break;
        }
        default:
          break;
      }
    }
  }

  // Forces given in the nodes' frames: each framed node's block to global axes (the scaled and
  // the reference block alike), then the whole vector to the residual.
  if (!separate.empty()) addFramedForces(N, U, d, order, nodes, velocity, reference, separate, residual);
}

}  // namespace vorbix
