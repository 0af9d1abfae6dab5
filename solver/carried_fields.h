#pragma once
// A static stage of the motion and the temperatures in which the temperatures act on the motion
// alone (thermal expansion, properties that vary with the temperature) and nothing of the motion
// acts back on them solves each field once a step: first the temperatures, the motion held, then
// the motion, the temperatures held at the values just computed. Each solution takes the
// equations of its own field only (one a node for the temperatures, at most three for the
// motion), not the four a node of the joint system. Temperatures that the step knows already (held
// at every node, or carried over from an earlier run's results) are not solved at all.
//
// A held unknown is a prescribed one at its current value: its fixed flag is set for the solution
// (the equation numbering leaves it out, the residual measure counts it as a reaction) and set back
// afterwards. The conditions' pass of every iteration may write the flags of its sets anew, so the
// hold is laid again after it. While the motion is held the element passes leave out the
// continuum's kernels: what they form would reach only the held rows.

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/keyword_code.h"

namespace vorbix {

// Why a stage of the given type (positive code) and eigen mode solves its temperatures and its
// motion together; empty when it solves them apart. Only a stage that has both fields asks; the
// answer names what couples them back (contact, heat from plastic work, large deformation, ...).
std::string jointFieldsReason(KeywordCode stageType, int32_t eigenMode);

// True when the model's fields are the motion and the temperatures together (and no other).
bool motionAndTemperaturesOnly();

// True when the conduction of such a stage, the motion held, is linear and solved directly, so
// that its first solution ends it: both solver words direct, every material's conduction constant
// (no property multipliers, nothing beyond conduction, capacity, expansion and elasticity) and
// every condition set in use one whose terms are linear in the temperatures (prescribed values,
// fluxes, films, nodal loads and matrix terms; no radiation).
bool conductionEndsInOneSolution(KeywordCode firstSolverWord, KeywordCode secondSolverWord);

enum class FieldPart { motion, temperatures };

// The unknowns of a part held for the life of the object (see above).
class HeldUnknowns {
 public:
  explicit HeldUnknowns(FieldPart part);
  ~HeldUnknowns();
  HeldUnknowns(const HeldUnknowns&) = delete;
  HeldUnknowns& operator=(const HeldUnknowns&) = delete;
};

// Lays the hold of the living HeldUnknowns again after the conditions' pass; does nothing without one.
void holdAgain();

// The free unknowns of a part under the fixed flags as they stand (the conditions' pass of the
// step applied).
int64_t freeUnknownsOf(FieldPart part);

}  // namespace vorbix
