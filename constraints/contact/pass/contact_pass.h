#pragma once
// The contact pass of a Newton iteration and what the stage driver and the equation solvers ask
// of it.

#include <vector>

#include "constraints/contact/common/contact.h"

namespace vorbix {

// One contact pass; returns its wall-clock milliseconds (also added to the "BC" timer).
int64_t ContactProc(bool assemble);

// The normal stress (entry 18 of the working ContactNodeRecord) of every node that the last pass
// put in mechanical contact, from the node's working stresses along its partner's normal. Run
// after the nodal update of an iteration, so that the value a step keeps belongs to the stresses
// of that same step.
void refreshContactPressures();

// The contact set (its position among the model's boundary conditions) that slid without a hold
// in the contact passes of the step of a static stage, or -1: every node of the set in contact
// with friction slid in the last pass, or in three passes in a row with the sliding motion
// growing by half or more each time, and the load it has to carry (the forces on the bodies of
// its sliding nodes besides its own) lies beyond mu times the part that presses it on. The stage
// driver asks it when a static step fails: the tangential load then exceeds the set's friction
// limit. A set that slides whole on the way to a state where some of its nodes stick again, or
// whose sliding bodies are carried along by a prescribed motion, is not named. Besides, a set
// that the last three passes of the step found at its friction limit (every node of it pressed
// into a face sliding, all one way, with friction forces that add up to mu times their normal
// forces, and its sliding bodies not held along the slip) is named, however the turn of its
// faces leaves the load against the normals it met with.
int32_t slidingContactSet();

// The contact set that slid whole in a pass of the last step with the load it has to carry
// beyond mu times the part that presses it on (as slidingContactSet judges it first, but only
// where that load was judged: not a set whose sliding side carries its own faces), or -1. The
// load is the applied one, whatever the iterates made of the contact: under automatic stepping
// an attempt so judged names a push that no friction holds, even where the attempts cut back
// below it fail for other reasons.
int32_t contactSetLoadedBeyondItsLimit();

// The contact set (its position among the model's boundary conditions) of a face that a node
// without a partner in the last pass went into or through over the step (the face it met at the
// start of the step, or one its path crossed from in front: no contact holds it), or -1; the
// first such node in node, when given.
int32_t lostContactSet(int32_t* node = nullptr);

// The contact node that switched most often in the passes of the step, between closed and open
// or between sticking and sliding, when it did so at least four times (the step's iterations
// then cycle between contact states), or -1. Its own contact set goes to set, its count of
// switches to switches, and whether they were between sticking and sliding to slip.
struct ContactCycle {
  int32_t node = -1;
  int32_t set = -1;
  int32_t switches = 0;
  bool slip = false;
};
ContactCycle cyclingContact();

// After a converged iteration: when the last contact pass found nodes held closed pulling back
// at a gap, lets every node held closed open and close freely (for the rest of the step) and
// returns true: the step is not yet in equilibrium without those pulls.
bool releasePullingContacts();

// At the first iteration of a step: how contact nodes closed over the step before (open at the
// start of that step, closed at the start of this one): none did; each that did touched its
// partner at that step's start already (a flush face pressed on), its partner's normal turning
// over the step or not; or one closed a gap. Remembers the states at the start of each step,
// known by the time it starts from: every attempt at a step compares with the same step before.
enum class ContactClosures { kNone, kOntoLevelFaces, kOntoTurningFaces, kAcrossAGap };
ContactClosures contactClosuresOverTheLastStep();

// Per contact node, the face point it met at the start of this step (see
// contactClosuresOverTheLastStep, which takes it); no corners where it met no face.
const std::vector<ContactFacePoint>& contactFacePointsAtStepStart();

// True when the last contact pass moved the share of its interface that a pressed node carries:
// an iteration that converged before it does not yet hold the contact forces of that share.
bool contactSharesMoved();

// True when this pass or the one before wrote contact elements (the equation numbering must
// then be planned again); remembers this pass's count as the previous one.
bool contactElementsChanged();

// The sliding contacts of the last contact pass that wrote rows, in node order (see
// SlidingCoupling); empty when no node slides.
const std::vector<SlidingCoupling>& slidingCouplings();

// The face contacts of the last contact pass that wrote rows whose blended normal turns with the
// nodes around their face, in node order (see NormalTurnCoupling).
const std::vector<NormalTurnCoupling>& normalTurnCouplings();

// The couplings (ContactCoupling) of a node's nodal matrix block, written to out (room for 3);
// their count.
int32_t contactCouplings(int32_t node, std::span<const double> block, ContactCoupling* out);

}  // namespace vorbix
