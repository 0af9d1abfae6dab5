#pragma once
// Whether the Newton iterations of a step are known to end in one solution: a linear problem, whose
// first correction already puts the model in equilibrium, so that the pass after it only checks the
// residual and needs no stiffness. Decided conservatively from what the model and the stage hold;
// anything that may make the residual depend on the solution other than linearly rules it out.

#include <cstdint>

#include "core/store/keyword_code.h"

namespace vorbix {

struct cmaterial;

// What the decision reads, gathered from the model and the stage.
struct LinearStepFeatures {
  bool staticStage = false;            // a static stage, without eigen solution or dynamics
  bool smallStrain = false;            // the linear geometry formulation
  bool continuumOnly = false;          // the continuum is the only field of the model
  bool solidElementsOnly = false;      // elements there are, and all of them solids (no shells, beams, rods)
  bool linearElasticMaterials = false; // every material linear elastic
  bool directSolver = false;           // both solver words name the direct solution
  bool contact = false;                // contact nodes, faces, surfaces or elements
  bool ties = false;                   // ties, overset ties, moving-least-squares ties, local nodal frames
  bool rigidBodies = false;            // rigid bodies or joints
  bool arcLength = false;              // arc-length control
  bool tripledSolution = false;        // the three-table cycle is armed
  bool bucklingStiffened = false;
  bool changingState = false;          // element failure, user routines, the strain-enriched pass
};

// True when every feature that keeps the problem linear is there and none that does not.
bool stepEndsInOneSolution(const LinearStepFeatures& features);

// True when the material holds nothing beyond linear elasticity (modulus, Poisson ratio, the
// anisotropic elastic constants, density, damping, thickness and colour). With the temperatures
// held (the motion of a step that solved its temperatures first) its conduction and expansion
// are no more than loads and constants of the motion, and may be there too.
bool materialIsLinearElastic(const cmaterial& material, bool temperaturesHeld = false);

// True when the mesh has elements and all of them are solids (no shells, beams or rods).
bool allElementsSolid();

// True when the model has materials and every one of them is linear elastic.
bool allMaterialsLinearElastic(bool temperaturesHeld = false);

// The features of the step the Newton iterations are about to solve: its stage type (positive
// code), eigen mode and the solver words of its first and further iterations; with the
// temperatures held, the motion of a model of the motion and the temperatures counts as the only
// field.
LinearStepFeatures currentStepFeatures(KeywordCode stageType, int32_t eigenMode, KeywordCode firstSolverWord,
                                       KeywordCode secondSolverWord, bool temperaturesHeld = false);

}  // namespace vorbix
