#pragma once
// The model file (.xmd): reading it into the model tree and writing a tree in the file's
// canonical form.
//
// Every member of an object is one child element named by the member's element name; an
// object member is an element whose children are the child object's members; arrays are runs
// of elements of the member's name with the attribute "i" (the writer numbers them 0, 1, 2,
// ...; the reader appends them in document order). Members that hold the unset markers are
// absent from the file and keep their class's defaults when read.

#include <cstdint>
#include <optional>
#include <string>

#include "model/xml_tree.h"
#include "model/xnorm.h"

namespace vorbix {

}  // namespace vorbix
