#pragma once
// The analysis fields of a run and the NodalValueLayout: the fixed order of the variables in
// every node's value record, which of them are equation unknowns, and the start of every
// variable group. Stored as three index-0 records of length values-per-node:
//   223  result keyword of each variable at its group's start + rank (0 where none)
//   224  equation index of each value of a solved unknown; -off for every other value
//   225  the negated internal code of each value's group (0 where none)
// The group starts are the groupStart slots of AnalysisLayout named below; a group that is
// absent keeps -1.

#include <cstdint>
#include <string>

#include "core/store/keyword_code.h"

namespace vorbix {

// Slots of AnalysisLayout::groupStart.
enum GroupStartSlot : int32_t {
  kStartDisplacement = 0,
  kStartRotation,
  kStartVelocity,
  kStartRotationalVelocity,
  kStartRigidBodyExtra,
  kStartRigidBodyRotation,
  kStartLeastSquaresStress,
  kStartAcceleration,
  kStartRotationalAcceleration,
  kStartPressure,
  kStartVorticity,
  kStartTemperature,
  kStartHeatFlux,
  kStartVoltage,
  kStartMagnetic,
  kStartElectricIntensity,
  kStartMagneticDensity,
  kStartCurrent,
  kStartLorentz,
  kStartNodeMass,
  kStartHistory,
  kStartStress,
  kStartDamage,
  kStartAdditionalTensors,
  kStartYield,
  kStartTwoTrialCorrection,
  kStartEquivalentPlasticStrain,
  kStartBackStress,
  kStartElasticStrain,
  kStartPlasticStrain,
  kStartCreepStrain,
  kStartCreepState,
  kStartTotalStrain,
  kStartResidual,
  kStartMeshDisplacement,
  kStartVoidRatio,
  kStartEnergy,
  kStartArcLength,
  kGroupStartSlotCount
};

// Slots of AnalysisLayout::groupEquationIndex: the first equation index of a solved group.
enum GroupEquationSlot : int32_t {
  kEquationVelocity = 0,
  kEquationRotationalVelocity,
  kEquationRigidBody,
  kEquationLeastSquaresStress,
  kEquationPressure,
  kEquationVorticity,
  kEquationTemperature,
  kEquationHeatFlux,
  kEquationVoltage,
  kEquationMagnetic,
  kEquationElectricIntensity,
  kGroupEquationSlotCount
};

// Slots of AnalysisLayout::frequencyColumns.
enum FrequencyColumn : int32_t {
  kFrequencyDisplacementAmplitude = 0,
  kFrequencyDisplacementPhase,
  kFrequencyTemperatureAmplitude,
  kFrequencyTemperaturePhase,
  kFrequencyVoltageAmplitude,
  kFrequencyVoltagePhase,
};

// Slots of AnalysisLayout::fieldActive.
enum FieldSlot : int32_t {
  kFieldThermal = 0,
  kFieldContinuum,
  kFieldFlow,
  kFieldCompressibleFlow,
  kFieldElectric,
  kFieldMagnetic,
};

// Most values per node.
inline constexpr int32_t kMaxValuesPerNode = 64;

// Decides the run's fields and builds the layout. report 1: the messages of the field checks
// are written; 0: they are not (an unknown system field then activates nothing). Result 1 on
// success; -1 when a material names a field the system does not list or a system field has
// no material; 0 when the dimension is outside 1..3 or the layout exceeds its capacity.
int32_t setupSystemFields(int32_t report);

// The name of a node value position as the model's conditions name it: a velocity (or
// rotational velocity) unknown by its displacement (or rotation), other values by their own
// name; empty when the layout names none.
std::string conditionValueName(int32_t position);
// The rotation flag (switch kGroupRotation) goes on when the flag of switch kGroupVelocity is on and
// shells or beams are counted.
void setBeamShellRotationSwitch();

// The dielectric option of the electric groups, read by the field set-up.
int32_t& dielectricOption();

}  // namespace vorbix
