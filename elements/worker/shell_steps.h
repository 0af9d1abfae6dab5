#pragma once
// The shell steps of the per-element procedure: a shell's set-up before the kinematics (flat,
// director and shells without rotations), the directors' share of its points' gradients and
// strains, its state values, and its nodal forces and drilling penalty after the points. The
// shell's kind, state lengths and scratch are in shell/shell_procedure.h.

#include <cstdint>

#include "core/store/keyword_code.h"
#include "elements/shell/shell_procedure.h"

namespace vorbix {

struct ElementWorker;
struct ElementKinematicsInput;
struct ElementPointContext;
class PointKinematics;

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
