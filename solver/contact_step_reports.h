#pragma once
// What the step driver logs about contact when a step fails or ends in a state the contact does
// not hold: no static equilibrium under friction, a contact that cycles, a node through a face.

#include <cstdint>

#include "analysis_data/analysis_layout.h"

namespace vorbix {

// A static step that failed while a contact set slid without a hold (slidingContactSet): the
// tangential load is more than friction can hold, and no static equilibrium exists.
void reportSlidingContact(const AnalysisLayout& a, double time);

// The earliest failed attempt under automatic stepping whose contact set slid whole under a load
// beyond its friction limit (contactSetLoadedBeyondItsLimit): the set and the attempt's time; set
// -1 while none was.
struct LoadBeyondLimit {
  int32_t set = -1;
  double time = 0.0;
};

// Notes a failed attempt's set loaded beyond its limit, if it had one, keeping the earliest.
void noteLoadBeyondLimit(LoadBeyondLimit& beyond, double time);

// A run that stops under automatic stepping, having failed at the smallest increment: a set
// noted loaded beyond its limit in a failed attempt beyond the last accepted step is named at the
// earliest such attempt's time (the attempts cut back below it may fail for other reasons, and the
// push there still cannot be held); otherwise as reportSlidingContact at the last attempt.
void reportSlidingContactAtTheStop(const AnalysisLayout& a, const LoadBeyondLimit& beyond, double time);

// A step that did not converge while a contact node kept switching between contact states
// (cyclingContact): the iterations cycled rather than crawled, and the log says where.
void reportCyclingContact(const AnalysisLayout& a, double time);

// A converged step in which a contact node went into or through a face without a partner to hold
// it (lostContactSet): the contact no longer holds it, and the step's result would carry
// none of its force. Logs it, naming the contact set; true when so.
bool reportLostContact(const AnalysisLayout& a, double time);

}  // namespace vorbix
