#pragma once
// At the end of an iteration the contact elements of the last pass leave the solver's element
// list.

#include "constraints/contact/common/contact.h"

namespace vorbix {

void removeContactElements();

}  // namespace vorbix
