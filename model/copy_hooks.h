#pragma once
// Copy hooks: what a copy carries over besides the bound members. By default a copy starts
// its derived (unbound) members from their initial values, and a deep copy (operator=) leaves
// the target's as they are; a class whose copies must carry them declares an overload here.
// copyDerivedMembers runs in the copy constructor, assignDerivedMembers in the deep copy (and
// so for every child that a deep copy of its owner makes).

#include "model/model_classes.h"

namespace vorbix {

inline void copyDerivedMembers(cXNorm& /*target*/, const cXNorm& /*source*/) {}
inline void assignDerivedMembers(cXNorm& /*target*/, const cXNorm& /*source*/) {}

// A copied material keeps what the model check decided (the joint set-up copies checked
// materials); its resolved field codes start empty, the set-up copies them itself. A deep copy
// into an existing material leaves all three as the target has them.
inline void copyDerivedMembers(cmaterial& target, const cmaterial& source) {
  target.integrationKeyword = source.integrationKeyword;
  target.validatedMark = source.validatedMark;
}

// A multiplier copied after its name was resolved still names the same variable.
inline void copyDerivedMembers(cprop_multiplier& target, const cprop_multiplier& source) {
  target.resolvedVariableCode.store(source.resolvedVariableCode.load(std::memory_order_acquire),
                                    std::memory_order_release);
}
inline void assignDerivedMembers(cprop_multiplier& target, const cprop_multiplier& source) {
  copyDerivedMembers(target, source);
}

inline void copyDerivedMembers(cprop_mooney_rivlin& target, const cprop_mooney_rivlin& source) {
  target.highestCoefficient = source.highestCoefficient;
}
inline void assignDerivedMembers(cprop_mooney_rivlin& target, const cprop_mooney_rivlin& source) {
  copyDerivedMembers(target, source);
}

}  // namespace vorbix
