#include "solver/contact_step_reports.h"

#include <cstddef>
#include <string>

#include "constraints/contact/common/contact.h"
#include "constraints/contact/pass/contact_pass.h"
#include "core/message_sink.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// The name the model gives the contact set at position set among its boundary conditions ("" when
// it has none).
std::string contactSetName(const AnalysisLayout& a, int32_t set) {
  if (a.model == nullptr || set < 0 || static_cast<std::size_t>(set) >= a.model->boundary_condition.size()) return {};
  const cboundary_condition* condition = a.model->boundary_condition[static_cast<std::size_t>(set)];
  if (condition == nullptr || !condition->bc_name) return {};
  return toNarrowText(std::wstring(condition->bc_name.view()));
}

void logNoStaticEquilibrium(const AnalysisLayout& a, int32_t set, double time) {
  const std::string name = contactSetName(a, set);
  logFormat("Error! No static equilibrium: the tangential load exceeds the friction limit of contact set %d (%s) at "
            "time %g\n",
            set, name.c_str(), time);
  // The run ends for it, whatever the attempts cut back before it logged on their way.
  markCauseLine();
}

}  // namespace

// A static step that failed while a contact set slid without a hold (slidingContactSet): the
// tangential load is more than friction can hold, and no static equilibrium exists.
void reportSlidingContact(const AnalysisLayout& a, double time) {
  const int32_t set = slidingContactSet();
  if (set >= 0) logNoStaticEquilibrium(a, set, time);
}

void noteLoadBeyondLimit(LoadBeyondLimit& beyond, double time) {
  const int32_t set = contactSetLoadedBeyondItsLimit();
  if (set < 0 || (beyond.set >= 0 && beyond.time <= time)) return;
  beyond = {set, time};
}

void reportSlidingContactAtTheStop(const AnalysisLayout& a, const LoadBeyondLimit& beyond, double time) {
  if (beyond.set >= 0) {
    logNoStaticEquilibrium(a, beyond.set, beyond.time);
  } else {
    reportSlidingContact(a, time);
  }
}

// A step that did not converge while a contact node kept switching between contact states
// (cyclingContact): the iterations cycled rather than crawled, and the log says where.
void reportCyclingContact(const AnalysisLayout& a, double time) {
  const ContactCycle cycle = cyclingContact();
  if (cycle.node < 0) return;
  const std::string name = contactSetName(a, cycle.set);
  logFormat("The contact cycles: node %d of contact set %d (%s) switched %d times between %s in the iterations of "
            "the step to time %g\n",
            cycle.node, cycle.set, name.c_str(), cycle.switches, cycle.slip ? "sticking and sliding" : "closed and open",
            time);
}

// A converged step in which a contact node went into or through a face without a partner to hold
// it (lostContactSet): the contact no longer holds it, and the step's result would carry
// none of its force. Logs it, naming the contact set; true when so.
bool reportLostContact(const AnalysisLayout& a, double time) {
  int32_t node = -1;
  const int32_t set = lostContactSet(&node);
  if (set < 0) return false;
  const std::string name = contactSetName(a, set);
  logFormat("Error! Contact lost: node %d passed through a face of contact set %d (%s) in the step to time %g\n",
            node, set, name.c_str(), time);
  markFailureLine();
  return true;
}

}  // namespace vorbix
