#pragma once
// STAND-INS. Routines of other parts of the analysis that the element pass calls by their
// names: the rigid bodies and contact surfaces.
// Until their owners define them, weak definitions in pending_element_services.cpp stand in:
// the rigid-body and contact ones do nothing (the set-up has stopped a model that has either).
// Tests may replace
// them with strong definitions. Remove each stand-in when its owner's definition lands.

#include <cstdint>

namespace vorbix {

// Moves the rigid bodies by the last solution (before the pass) and adds their inertia and joint
// terms (after its reduction).
void updateRigidBodyMotion();
void assembleRigidBodies();
// True when the model has contact surfaces with faces.
bool contactSurfacesPresent();

}  // namespace vorbix
