#pragma once
// What the step driver logs about contact when a step fails or ends in a state the contact does
// not hold: no static equilibrium under friction, a contact that cycles, a node through a face.

#include "analysis_data/analysis_layout.h"

namespace vorbix {

// A static step that failed while a contact set slid without a hold (slidingContactSet): the
// tangential load is more than friction can hold, and no static equilibrium exists.
void reportSlidingContact(const AnalysisLayout& a, double time);

// A step that did not converge while a contact node kept switching between contact states
// (cyclingContact): the iterations cycled rather than crawled, and the log says where.
void reportCyclingContact(const AnalysisLayout& a, double time);

// A converged step in which a contact node went into or through a face without a partner to hold
// it (lostContactSet): the contact no longer holds it, and the step's result would carry
// none of its force. Logs it, naming the contact set; true when so.
bool reportLostContact(const AnalysisLayout& a, double time);

}  // namespace vorbix
