#pragma once
// The beam element of the line elements (line_elements.h).

#include "elements/line/line_element_call.h"

namespace vorbix {

// The beam element; returns its volume A L0 (its summary record).
double beamElement(const LineElementCall& call);

}  // namespace vorbix
