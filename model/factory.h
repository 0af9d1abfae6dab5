#pragma once
// The grammar of the model file: which child elements a model object may have, the class
// each one becomes and the member that keeps it. A pair (element name of the parent object,
// element name of the child) names one object or object-array member of the parent's class;
// the pairs come from the class tables. Names are compared exactly.

#include <memory>
#include <string_view>

#include "model/xnorm.h"

namespace vorbix {

// A new default-constructed object of the class the pair names; null when the pair is unknown.
std::unique_ptr<cXNorm> createChildElement(std::wstring_view parentName, std::wstring_view childName);

// Stores the child in the parent's member that the pair names: an object member takes it in
// place of an earlier child (which is released), an object array appends it. Returns false
// and releases the child when the pair is unknown or does not match the parent's class or the
// child's class.
bool attachChildElement(std::wstring_view parentName, std::wstring_view childName, std::unique_ptr<cXNorm> child,
                        cXNorm& parent);

}  // namespace vorbix
