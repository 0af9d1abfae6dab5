#pragma once
// The shell steps of the per-element procedure. A shell (types shell3 to shell16) has rotations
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

struct ElementWorker;
struct ElementKinematicsInput;
struct ElementPointContext;
class PointKinematics;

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

// Before the kinematics of a flat shell: its geometry from the current coordinates and nodal
// values (the start of the step's values give the totals of the linear formulation and the
// start-of-step positions of the corotational form); its frame and normal; the normal as every
// node's current director of the kinematics input, and the normal of the facet of the reference
// coordinates as its reference director. A facet without area stops the run naming the element.
void prepareFlatShell(int32_t element, ElementWorker& worker, ElementKinematicsInput& input, int32_t nodeCount,
                      double thickness, double dt, KeywordCode formulation);
// Before the kinematics of a shell without rotations: the normal of its corner nodes as every
// node's director (current coordinates). False for a type without a corner rule (shell10).
bool prepareShellWithoutRotations(ElementWorker& worker, ElementKinematicsInput& input, int32_t nodeCount,
                                  double thickness);
// Before the kinematics of a director shell: the reference and committed directors from the
// element's state records (versions 0 and 1), or at its first pass every node's normal of the
// element's surface (shellNodeNormal, start-of-step coordinates, on the side of the corner nodes'
// normal); then the directors of the iteration from the
// nodes' rotations (updateShellDirectors) and the node frames, all handed to the kinematics
// input. The frames are those of the directors the rotations turn: the reference directors under
// the linear formulation, the iteration's directors under the finite-rotation ones (a frame of
// another director maps a rotation increment onto a wrong director change, and Newton's iteration
// loses its way once the shell has turned). Under the finite-rotation formulations also each
// node's rotation map (directorRotationMap of its committed director and rotation increment) and
// the gradient operators, for the initial-stress stiffness. False for a type without a corner
// rule (shell10).
bool prepareDirectorShell(int32_t element, ElementWorker& worker, ElementKinematicsInput& input, int32_t nodeCount,
                          double thickness, KeywordCode formulation);
// The directors' share of point p's gradients (rows of valuesPerNode values per direction): the
// displacement of the directors, t/2 (d - d_reference) for the iteration's and the committed
// directors, and their velocity, t/2 omega x d, each times the gradient of zeta N_k: into the
// current-configuration gradients of the start-of-step (committed) and current values, and the
// reference-configuration gradient of the current values. Then, for a shell with assumed strains
// (shellHasAssumedStrains; not in the strain-enriched mode), the change of the point's strain from
// its assumed components into the symmetric part of the displacement and velocity gradients and
// into the point's strain operator. Called for the points in order, from the first.
void addDirectorGradients(ElementWorker& worker, int32_t point, int32_t nodeCount, double thickness);
// A director shell's point data for the initial-stress stiffness of its tangent (the point's
// gradients of zeta N_k, the iteration's directors and their rotation maps), or null: under the
// linear formulation, for another element, and in the stages of the geometric matrix (which
// takes the initial stress there). Valid until the next call for the worker.
const DirectorShellPoint* directorShellPoint(ElementWorker& worker, int32_t point);
// The director at point p, normalised: the normal of the point's plane stress. The shape-weighted
// sum of the reference directors under the linear and total_lagrangian formulations (whose
// strains refer to the reference configuration), of the iteration's under updated_lagrangian.
void pointDirector(const ElementWorker& worker, int32_t point, int32_t nodeCount, KeywordCode formulation,
                   double* director);
// The shell values of a state record (at the end of the point states): the directors (a
// director shell's reference directors in the first block; the committed directors in the second
// block with startOfStep, else the iteration's).
void storeShellDirectors(const ElementWorker& worker, int32_t nodeCount, double* shellValues,
                         bool startOfStep = false);
// One thickness point of a flat shell: its material point (continuumElement).
void flatShellPoint(const ElementPointContext& context, ElementWorker& worker, const PointKinematics& kinematics);
// After the points: the flat shell's nodal forces and stiffness, then the nodal force and moment
// of the element's residual into the shell values of the new state record.
void finishShellElement(ElementWorker& worker, int32_t nodeCount, bool flat, double dt, double* shellValues);
// The drilling penalty of a shell with rotations into the stiffness matrix, and its tiny share
// into the second matrix when one is stored.
void addShellDrilling(ElementWorker& worker, int32_t nodeCount, KeywordCode formulation);

}  // namespace vorbix
