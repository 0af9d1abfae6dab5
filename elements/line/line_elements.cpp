#include "elements/line/line_elements.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/body_loads.h"
#include "core/fatal.h"
#include "core/message_sink.h"
#include "core/store/fdb.h"
#include "core/store/mdb.h"
#include "elements/line/beam_section.h"
#include "elements/line/line_element_common.h"
#include "elements/materials/continuum_material.h"
#include "elements/solid/initial_strain_loads.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

constexpr double kUnyielding = 1e50;
constexpr double kSlackStiffness = 1e-5;

double distance(const double* a, const double* b) {
  return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
}

}  // namespace

std::atomic<int32_t>& slackMemberFlag() {
  static std::atomic<int32_t> flag{0};
  return flag;
}

LineConfiguration lineConfiguration(const LineElementCall& call, bool sameAsReference) {
  const ElementPassLayout& L = *call.layout;
  const int32_t dimension = L.dimension;
  const int32_t displacement = L.groupStart(kGroupDisplacement);
  const int32_t velocity = L.groupStart(kGroupVelocity);
  LineConfiguration x;
  for (int32_t n = 0; n < 2; ++n) {
    for (int32_t i = 0; i < dimension && i < 3; ++i) {
      const double x0 = call.reference[n * dimension + i];
      double xc = x0;
      if (displacement >= 0) xc += groupValue(call, call.committed, n, displacement, i);
      double xn = xc;
      if (velocity >= 0) xn += call.stepIncrement * groupValue(call, call.current, n, velocity, i);
      x.reference[n][i] = x0;
      x.committed[n][i] = sameAsReference ? x0 : xc;
      x.next[n][i] = sameAsReference ? x0 : xn;
    }
  }
  return x;
}

double meanTemperature(const LineElementCall& call, const double* values) {
  const int32_t temperature = call.layout->groupStart(kGroupTemperature);
  if (temperature < 0) return 0.0;
  return 0.5 * (groupValue(call, values, 0, temperature, 0) + groupValue(call, values, 1, temperature, 0));
}

void addLineFieldTerms(const LineElementCall& call, const LineElementRows& rows, double area,
                       const double (&geometry)[2][3]) {
  if (!call.thermal && !call.electric) return;
  const ElementPassLayout& L = *call.layout;
  const cmaterial* mat = call.materialData;
  const int32_t e = call.element;
  const double* state = call.current;
  const double length = distance(geometry[0], geometry[1]);
  if (length < 1e-9) {
    logFormat("Error: Beam/Rod element %d length is too small or zero!\n", e);
    fatalExit(0);
  }
  const double volume = area * length;
  const double density = firstPropertyValue(mat->prop_mass_density.get(), e, state, 0.0);
  const int32_t temperature = L.groupVariable(kGroupTemperature);
  double capacity = 0.0;
  if (call.thermal && temperature >= 0) {
    LineConduction c;
    c.conductance = area * firstPropertyValue(mat->prop_thermal_conductivity.get(), e, state, 0.0) / length;
    c.volume = volume;
    c.density = density;
    capacity = firstPropertyValue(mat->prop_thermal_capacity.get(), e, state, 0.0);
    c.capacity = capacity;
    c.source = firstPropertyValue(mat->prop_thermal_volumeflux.get(), e, state, 0.0);
    c.fieldVariable = temperature;
    addLineConductionTerms(c, rows, call.stepIncrement, call.current, call.committed, call.stiffness, call.mass,
                           call.residual, call.diagonal);
  }
  const int32_t voltage = L.groupVariable(kGroupVoltage);
  if (call.electric && voltage >= 0) {
    LineConduction c;
    c.conductance = area * firstPropertyValue(mat->prop_electric_conductivity.get(), e, state, 0.0) / length;
    c.volume = volume;
    c.density = density;
    c.capacity = capacity;
    c.source = firstPropertyValue(mat->prop_electric_volumecharge.get(), e, state, 0.0);
    const bool heated = call.thermal && temperature >= 0;
    c.jouleFactor = heated ? firstPropertyValue(mat->prop_electric_jouletothermal.get(), e, state, 0.0) : 0.0;
    c.fieldVariable = voltage;
    c.jouleTarget = heated ? temperature : -1;
    addLineConductionTerms(c, rows, call.stepIncrement, call.current, call.committed, call.stiffness, call.mass,
                           call.residual, call.diagonal);
  }
}

namespace {

// The cross-section area of a rod, A (1 with a warning when its section is not defined).
double rodSectionArea(const cprop_line_section* section) {
  double area = 1.0;
  if (section != nullptr && section->prop_section.get() != nullptr) {
    const cprop_section& s = *section->prop_section;
    const int32_t kind = isUnset(s.type) ? 0 : s.type + 1;
    area = computeSectionProperties(s.property.data(), static_cast<int32_t>(s.property.size()), kind, 0, 0.0).area;
  } else {
    logMessage("Warning! Rod section property data is not defined! Using default rod section area=1.0\n");
  }
  return area;
}

// The rod's committed and current records (force, type, equivalent plastic strain): read, or at
// the first pass made with the prestress force N0 = value1 A and written as the committed one.
void readRodRecords(int32_t e, double prestressForce, double* committed, double* current) {
  if (fdbRecordExists(kElementStateDatabase, e, 0) != 0) {
    int32_t count = 0;
    if (fdbRecordLength(kElementStateDatabase, e, 0) != kRodRecordLength ||
        fdbAccessRecord(kElementStateDatabase, e, nullptr, committed, &count, 0, kAccessRead) == 0 ||
        count != kRodRecordLength) {
      logIntValue("The element history variable dbase is incompatible, element=", e);
      fatalExit(0);
    }
    count = 0;
    const bool iterate = fdbRecordExists(kElementStateDatabase, e, 1) != 0;
    if (iterate && fdbRecordLength(kElementStateDatabase, e, 1) != kRodRecordLength) {
      logIntValue("The element history variable dbase is incompatible, element=", e);
      fatalExit(0);
    }
    if (!iterate || fdbAccessRecord(kElementStateDatabase, e, nullptr, current, &count, 1, kAccessRead) == 0) {
      std::copy(committed, committed + kRodRecordLength, current);
    }
  } else {
    committed[0] = prestressForce;
    committed[1] = kElementRod;
    std::copy(committed, committed + kRodRecordLength, current);
    int32_t count = kRodRecordLength;
    fdbAccessRecord(kElementStateDatabase, e, nullptr, committed, &count, 0, kAccessWrite);
  }
}

// The rod's axial state for its terms: direction, axial force N, axial stiffness E A / L (and its
// slack factor), lumped nodal mass, mass damping and current length.
struct RodAxialState {
  double direction[3] = {};
  double force = 0.0;
  double stiffness = 0.0;
  double factor = 1.0;
  double nodalMass = 0.0;
  double damping = 0.0;
  double newLength = 0.0;
  bool slackSupport = false;  // a tension-only or compression-only prestressed member
  // The initial-stress stiffness N / L (I - e e^T) in the tangent: large deflection without a
  // geometric matrix of its own (which then takes it), in tension. A rod in compression leaves
  // its negative term out, so that the iteration matrix stays positive: the arc length's
  // predictor raises the load at every step and passes a limit point only on such a matrix.
  bool initialStress = false;
};

// The rod's terms at its two nodes: internal force +-N e, body and inertia forces of the lumped
// mass, mass damping, stiffness dt k e e^T, mass and the initial stress dt N / L (I - e e^T), in
// the geometric matrix or, under large deflection, in the tangent (the derivative of N e with
// the turn of e).
void addRodTerms(const LineElementCall& call, const LineElementRows& rows, const RodAxialState& rod,
                 const double (&from)[2][3]) {
  const ElementPassLayout& L = *call.layout;
  const AnalysisLayout& a = analysisLayout();
  const double dt = call.stepIncrement;
  const int32_t dimension = L.dimension;
  const double* direction = rod.direction;
  const double N = rod.force;
  const double stiffness = rod.stiffness;
  const double factor = rod.factor;
  const double nodalMass = rod.nodalMass;
  const double damping = rod.damping;
  const double newLength = rod.newLength;
  const int32_t U = rows.variablesPerNode;
  const int32_t order = 2 * U;
  const bool dynamic = a.dynamicSwitch == -kKwOn;
  const bool massMatrix = a.massMatrixFlag != 0 && call.mass != nullptr;
  const bool geometricMatrix = a.geometricMatrixMode != 0 && call.geometric != nullptr;
  const int32_t velocity = L.groupStart(kGroupVelocity);
  for (int32_t n = 0; n < 2; ++n) {
    const double sign = n == 0 ? 1.0 : -1.0;
    double g[3] = {};
    const bool bodyLoad = addAccelerationLoad(g, from[n]) != 0;
    for (int32_t i = 0; i < dimension; ++i) {
      const int32_t r = rows.translationRow(n, i);
      double* R = call.residual;
      double* K = call.stiffness;
      R[r] += sign * direction[i] * N;
      if (bodyLoad) R[r] += nodalMass * g[i];
      const double v = groupValue(call, call.current, n, velocity, i);
      if (dynamic) {
        if (dt != 0.0) R[r] -= nodalMass * (v - groupValue(call, call.committed, n, velocity, i)) / dt;
      } else if (rod.slackSupport) {
        K[r * order + r] += kSlackStiffness * stiffness;
        call.diagonal[r] += kSlackStiffness * stiffness;
      }
      if (damping != 0.0) {
        R[r] -= damping * nodalMass * v;
        K[r * order + r] += damping * nodalMass;
        call.diagonal[r] += damping * nodalMass;
      }
      for (int32_t o = 0; o < 2; ++o) {
        const double same = n == o ? 1.0 : -1.0;
        for (int32_t j = 0; j < dimension; ++j) {
          const int32_t c = rows.translationRow(o, j);
          const double across = (i == j ? 1.0 : 0.0) - direction[i] * direction[j];
          double term = same * dt * stiffness * factor * direction[i] * direction[j];
          if (rod.initialStress) term += same * dt * (N / newLength) * across;
          if (dynamic && n == o && i == j && dt != 0.0) term += nodalMass / dt;
          K[r * order + c] += term;
          if (r == c) call.diagonal[r] += term;
          if (massMatrix && r == c) call.mass[r * order + c] += nodalMass * dt;
          // The initial-stress stiffness of the axial force acts across the rod.
          if (geometricMatrix) {
            call.geometric[r * order + c] += same * (N / newLength) * dt * across;
          }
        }
      }
    }
  }
}

// The rod's unit direction (in the configuration its terms are formed in) and its new and old
// lengths: under small deflection the reference axis's share of the current and committed chords.
struct RodAxis {
  double direction[3] = {};
  double newLength = 0.0;
  double oldLength = 0.0;
};

RodAxis rodAxis(int32_t e, bool linear, const LineConfiguration& x) {
  RodAxis axis;
  double* direction = axis.direction;
  const auto& from = linear ? x.reference : x.next;
  for (int32_t i = 0; i < 3; ++i) direction[i] = from[1][i] - from[0][i];
  const double span =
      std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  if (span < 1e-50) {
    logIntValue("Error: rod nlength zero for element ", e);
    fatalExit(0);
  }
  for (int32_t i = 0; i < 3; ++i) direction[i] /= span;
  double newLength = 0.0, oldLength = 0.0;
  if (linear) {
    for (int32_t i = 0; i < 3; ++i) {
      newLength += (x.next[1][i] - x.next[0][i]) * direction[i];
      oldLength += (x.committed[1][i] - x.committed[0][i]) * direction[i];
    }
    newLength = std::fabs(newLength);
    oldLength = std::fabs(oldLength);
  } else {
    newLength = span;
    oldLength = distance(x.committed[0], x.committed[1]);
  }
  axis.newLength = newLength;
  axis.oldLength = oldLength;
  return axis;
}

// The axial force of the iterate (current[0]) from its trial, limited by the yield force. The
// part of the trial force that the limit holds back is plastic elongation: over E A it is the
// step's plastic strain, which adds to the committed equivalent plastic strain (position 2, read
// by the element failure check). A tension-only or compression-only member that goes slack
// carries no force. Returns the factor of the axial stiffness (small when slack). (A taut
// cable's stiffness across its axis is the initial-stress term of the tangent.)
double limitRodForce(double trial, double axialRigidity, double yieldForce, const LineMemberData& member,
                     double newLength, double referenceLength, const double* committed, double* current) {
  current[0] = std::clamp(trial, -yieldForce, yieldForce);
  current[2] = committed[2] + (axialRigidity != 0.0 ? std::fabs(trial - current[0]) / std::fabs(axialRigidity) : 0.0);
  double factor = 1.0;
  if (member.mode == 1) {
    if (current[0] < 0.0 || member.value2 - 1e-15 > newLength - referenceLength) {
      current[0] = 0.0;
      slackMemberFlag().store(1, std::memory_order_relaxed);
      factor = kSlackStiffness;
    }
  } else if (member.mode == 2) {
    if (current[0] > 0.0 || member.value2 - 1e-15 > referenceLength - newLength) {
      current[0] = 0.0;
      slackMemberFlag().store(1, std::memory_order_relaxed);
      factor = kSlackStiffness;
    }
  }
  return factor;
}

}  // namespace

double rodElement(const LineElementCall& call) {
  const ElementPassLayout& L = *call.layout;
  const AnalysisLayout& a = analysisLayout();
  const cmaterial* mat = call.materialData;
  const int32_t e = call.element;
  const double* state = call.current;
  const LineElementRows rows = LineElementRows::of(L);
  const cprop_line_section* section = mat->prop_line_section.get();

  // 1. Area and density.
  const double area = rodSectionArea(section);
  const double density = firstPropertyValue(mat->prop_mass_density.get(), e, state, 0.0);

  // 2.-3. Configurations and the conduction terms.
  const bool linear = call.formulation == -kKwLinear;
  const LineConfiguration x = lineConfiguration(call, false);
  addLineFieldTerms(call, rows, area, linear ? x.reference : x.next);
  const double referenceLength = distance(x.reference[0], x.reference[1]);
  const double volume = area * referenceLength;
  if (!call.continuum || rows.velocityVariable < 0) return volume;

  // 5. Material.
  const double young = firstPropertyValue(mat->prop_young_modulus.get(), e, state, 0.0);
  double yield = kUnyielding;
  double damping = 0.0;
  if (mat->prop_vonmises_yield.get() != nullptr) {
    yield = firstPropertyValue(mat->prop_vonmises_yield.get(), e, state, kUnyielding);
    damping = firstPropertyValue(mat->prop_mass_damping.get(), e, state, 0.0);
  }

  // 6. Direction, lengths and stiffness.
  const auto& from = linear ? x.reference : x.next;
  const RodAxis axis = rodAxis(e, linear, x);
  const double* direction = axis.direction;
  const double newLength = axis.newLength;
  const double oldLength = axis.oldLength;
  const double stiffness = young * area / (linear ? referenceLength : newLength);
  const double nodalMass = density * area * referenceLength / 2.0;

  // 7. Section loads and member data.
  LineMemberData member;
  if (section != nullptr && section->prop_section_loads.get() != nullptr) {
    LineFrame frame = {};
    addSectionLoads(e, true, call.material, *section, oldLength, from[0], from[1], frame, rows, &member, call.residual);
  }
  const bool prestressed = member.value1 != 0.0;

  // 8. Length change; the thermal elongation of the step's temperature change. Under large
  // deflection the strain is logarithmic: the step adds E A (ln(L_new / L_old) - alpha dT) to the
  // committed force, so that an elastic rod carries E A ln(L / L0) (and its prestress) whatever the
  // steps, and its axial tangent is E A / L_new, the stiffness.
  double lengthChange = newLength - oldLength;
  double thermalStrain = 0.0;
  if (a.switchOn(kGroupTemperature) != 0) {
    const double alpha = firstPropertyValue(mat->prop_thermal_expansion.get(), e, state, 0.0);
    const double temperature = meanTemperature(call, call.current);
    thermalStrain = alpha * (temperature - meanTemperature(call, call.committed));
    lengthChange -= thermalStrain * referenceLength;
    // The axial force the temperature gives the rod before it deforms, at both ends: a load of the pass.
    const double reference = firstPropertyValue(mat->prop_thermal_expansion_ref.get(), e, state, 0.0);
    addInitialStrainLoad(2.0 * std::pow(young * area * alpha * (temperature - reference), 2));
  }
  if (!linear && oldLength < 1e-50) {
    logIntValue("Error: rod nlength zero for element ", e);
    fatalExit(0);
  }

  // 9. Record.
  double committed[kRodRecordLength] = {};
  double current[kRodRecordLength] = {};
  readRodRecords(e, member.value1 * area, committed, current);

  // 10.-11. Axial force and member behaviour.
  const double trial = linear ? committed[0] + stiffness * lengthChange
                              : committed[0] + young * area * (std::log(newLength / oldLength) - thermalStrain);
  const double factor =
      limitRodForce(trial, young * area, yield * area, member, newLength, referenceLength, committed, current);
  const double N = current[0];

  // 12. Assembly.
  RodAxialState rod;
  std::copy(direction, direction + 3, rod.direction);
  rod.force = N;
  rod.stiffness = stiffness;
  rod.factor = factor;
  rod.nodalMass = nodalMass;
  rod.damping = damping;
  rod.newLength = newLength;
  rod.slackSupport = member.mode != 0 && prestressed;
  rod.initialStress = !linear && a.geometricMatrixMode == 0 && N > 0.0;
  addRodTerms(call, rows, rod, from);

  // 13. The iterate's record.
  int32_t count = kRodRecordLength;
  fdbAccessRecord(kElementStateDatabase, e, nullptr, current, &count, 1, kAccessWrite);
  return volume;
}

}  // namespace vorbix
