#pragma once
// What the result writers read of the analysis settings of a run: the nodal value layout's
// counts and group starts, the result flags and feature switches, the element family counts,
// and the few settings other subsystems keep (arc length, local frames, cylindrical output,
// contact surfaces, the model's time stepping, the user library's history-variable names).
//
// One process-wide instance, filled by the analysis set-up. The spatial dimension, the job
// base path and KIVO_OPTION are not repeated here: they live in the run state (core).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

// Start of a group in a node's value record; kAbsent when the layout has no such group.
inline constexpr int32_t kAbsent = -1;

struct ResultLayout {
  // Stage analysis type (keyword code such as kKwStatic; the absolute value is taken).
  KeywordCode stageAnalysisType = kKwStatic;
  int32_t highestNode = 0;
  int32_t rotationComponents = 0;  // 1 in 2-D, 3 in 3-D
  int32_t valuesPerNode = 0;       // also the values per integration point of an element record
  int32_t magneticComponents = 0;
  int32_t electricComponents = 0;
  int32_t userVariableCount = 0;                           // user history variables
  std::array<int32_t, 4> vorticityComponents{0, 0, 1, 3};  // by spatial dimension

  // Result flags.
  int32_t displacementFlag = 0;
  int32_t reactionFlag = 0;
  int32_t rotationFlag = 0;
  int32_t momentSumFlag = 0;
  int32_t vorticityFlag = 0;
  int32_t magneticIntensityFlag = 0;
  // One flag per feature switch 0x4000012E to 0x40000155 (see switchOn).
  std::array<int32_t, kLastFeatureSwitch - kFirstFeatureSwitch + 1> switches{};

  // Element family counters and field flags.
  int32_t rodCount = 0;
  int32_t beamCount = 0;   // beam, beam3 and beam4
  int32_t shellCount = 0;  // all shell families
  int32_t continuumFieldActive = 0;
  int32_t flowFieldActive = 0;
  int32_t meshOutputFlag = 0;

  // Group starts in a node's value record.
  int32_t displacementStart = kAbsent;
  int32_t rotationStart = kAbsent;
  int32_t velocityStart = kAbsent;
  int32_t rotationalVelocityStart = kAbsent;
  int32_t accelerationStart = kAbsent;
  int32_t pressureStart = kAbsent;
  int32_t vorticityStart = kAbsent;
  int32_t temperatureStart = kAbsent;
  int32_t nodeMassStart = kAbsent;  // group of switch 0x4000012F
  int32_t heatFluxStart = kAbsent;
  int32_t magneticIntensityStart = kAbsent;
  int32_t magneticDensityStart = kAbsent;
  int32_t voltageStart = kAbsent;
  int32_t electricIntensityStart = kAbsent;
  int32_t currentDensityStart = kAbsent;  // current density or electric displacement
  int32_t lorentzForceStart = kAbsent;
  int32_t stressStart = kAbsent;
  int32_t strainStart = kAbsent;
  int32_t creepStrainStart = kAbsent;
  int32_t plasticStrainStart = kAbsent;
  int32_t yieldFunctionStart = kAbsent;
  int32_t residualStart = kAbsent;
  int32_t userVariableStart = kAbsent;
  int32_t group6EStart = kAbsent;  // group keyed 0x4000006E (displacement under switch 0x40000144)
  int32_t group88Start = kAbsent;  // group keyed 0x40000088 (stress sums)
  // Frequency-domain amplitude and phase starts (kAbsent when absent).
  int32_t displacementAmplitude = kAbsent;
  int32_t displacementPhase = kAbsent;
  int32_t temperatureAmplitude = kAbsent;
  int32_t temperaturePhase = kAbsent;
  int32_t voltageAmplitude = kAbsent;
  int32_t voltagePhase = kAbsent;

  // Settings kept by other subsystems.
  int32_t arcLengthActive = 0;
  double arcLengthLoadFactor = 0.0;
  int32_t localFrameCount = 0;
  int32_t cylindricalOutput = 0;
  int32_t contactSurfaceCount = 0;
  // The model's time stepping (sys_timestep), when the model has one.
  bool timestepPresent = false;
  double startTime = 0.0;
  double startTimeIncrement = 0.0;
  double finishTime = 0.0;

  // Components of a vector along the radial, tangential and axial directions of the model's
  // cylinder axis at a node (dimension values, node coordinates); null leaves them 0.
  using CylindricalDirections = void (*)(const double* vector, const double* coordinates, double* radial,
                                         double* tangential, double* axial);
  CylindricalDirections cylindricalDirections = nullptr;
  // Fills one buffer per history variable with its name (the user library's
  // usrmat_history_varname: buffers and their length by reference); null gives empty names.
  using HistoryVariableNames = void (*)(char** names, int32_t* length);
  HistoryVariableNames historyVariableNames = nullptr;

  bool switchOn(KeywordCode code) const {
    if (code < kFirstFeatureSwitch || code > kLastFeatureSwitch) return false;
    return switches[static_cast<std::size_t>(code - kFirstFeatureSwitch)] != 0;
  }
  void setSwitch(KeywordCode code, int32_t on) {
    if (code < kFirstFeatureSwitch || code > kLastFeatureSwitch) return;
    switches[static_cast<std::size_t>(code - kFirstFeatureSwitch)] = on;
  }
};

// The one instance of the process.
ResultLayout& resultLayout();
// Back to the start values (a run's analysis context calls it).
void resetResultLayout();

}  // namespace vorbix
