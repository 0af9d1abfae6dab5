#pragma once
// The shells' kind, state lengths and worker scratch (their steps of the per-element procedure
// are in worker/shell_steps.h). A shell (types shell3 to shell16) has rotations
// when the run has the rotation group; a flat shell is a shell3 or shell4 with rotations outside
// the Dravo mode, computed by the flat shell (flat_shell.h). Its element state record carries,
// after the Q V values of its points, 12 n + 5 shell values (n nodes): per node the nodal force
// and moment of the element's residual (6 values), then two director blocks of 3 values per
// node (reference, current), then kShellTotalStateValues values of a flat shell's total state
// under the finite-rotation formulations (else 0): its hourglass forces (local components u, v,
// w, theta_x, theta_y of the stiffness kind's total), a triangle's assumed-shear deviations
// (gamma_xz, gamma_yz at its three points) and the slots' rotations relative to the element's
// frame (3 per slot); then the 10 values of the trailer. A director shell's reference block holds the
// directors of the element's first pass, its current block the directors at the end of the
// iteration (version 0: at the start of the step).

#include <cstdint>
#include <vector>

#include "analysis_data/element_types.h"
#include "core/store/keyword_code.h"
#include "elements/common/element_context.h"
#include "elements/shell/flat_shell.h"
#include "elements/shell/flat_shell_point.h"

namespace vorbix {

struct ShellElementKind {
  bool shell = false;      // types 18 to 23
  bool rotations = false;  // a shell and the rotation group in the run
  bool flat = false;       // shell3 or shell4 with rotations, Dravo mode off
  // A shell without rotations (a run without the structural fields): its directors are the
  // normal of its corners, and only the field kernels integrate it.
  bool fixedDirectors = false;
};
ShellElementKind shellElementKind(ElementTypeCode type);

// Where a flat shell's total state lies among the shell values: after 12 per node.
inline constexpr int32_t kShellHourglassOffset = 12;

// Length of a shell's element state record of Q points of V values and n nodes.
constexpr int64_t shellElementStateLength(int32_t points, int32_t valuesPerNode, int32_t nodes) {
  return static_cast<int64_t>(points) * valuesPerNode + 12 * static_cast<int64_t>(nodes) + kShellTotalStateValues + 10;
}

// One worker's shell scratch.
struct ShellScratch {
  ShellWorkspace workspace;
  std::vector<double> directors;  // 3 per node
  std::vector<double> frames;     // 6 per node
  double frame[9] = {};           // rows e1, e2, e3 of the element
  double normal[3] = {};
  // Director shells: the reference and committed (start-of-step) directors, 3 per node; the
  // directors of the iteration are in directors.
  std::vector<double> referenceDirectors;
  std::vector<double> committedDirectors;
  bool directorForm = false;
  // Director shells: the element's type and formulation, and when it takes assumed strains the
  // changes of its points' strains (shellAssumedStrains) in the current configuration (the rates,
  // and the strain operator under the linear formulation) and, under the finite-rotation
  // formulations, from the initial configuration with the motion of the nodes: their derivatives
  // by the nodal quantities at the current motion (the strain operator), the changes of the
  // points' Green-Lagrange strains at the current and the start-of-step motions (9 per point),
  // a scratch block, and the element's two rotations.
  ElementTypeCode type = 0;
  KeywordCode formulation = 0;
  bool assumedStrains = false;
  std::vector<double> assumedCurrent;
  std::vector<double> assumedInitial;
  std::vector<double> assumedScratch;
  std::vector<double> assumedChange;
  std::vector<double> assumedChangeOld;
  std::vector<double> assumedHessian;  // shellAssumedStrains' second derivatives (finite rotations)
  int32_t assumedNodes = 0;
  double rotation[9] = {};
  // Under total_lagrangian per point the inverse of its deformation gradient without the assumed
  // strains (9 values) and whether it carries them (else the element's rotation does).
  std::vector<double> assumedInverseGradients;
  std::vector<char> assumedPushed;
  double rotationOld[9] = {};
  // Director shells under the finite-rotation formulations: per node the map from a change of
  // its rotation increment to its director's spin (directorRotationMap, 9 values), the
  // thickness, and the point data of the initial-stress stiffness (directorShellPoint).
  std::vector<double> rotationMaps;
  double thickness = 0.0;
  DirectorShellPoint point;
  void prepare(int32_t nodesAtMost);
};

}  // namespace vorbix
