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

// Builds a misfit message "'<element>' does not fit any '<parent>' data!", cut to 99
// characters as the reader's message buffer holds 100 wide characters with the terminator.
std::wstring misfitMessage(std::wstring_view element, std::wstring_view parent);

// Reads the model file into the object. On a parse failure (missing file included) the result
// text becomes the kit's text for the code, the place is logged, the object is left untouched
// and null is returned. Otherwise the object is returned, and the result text is set only when
// some element did not fit (to the last misfit message); else it keeps what the caller put in.
// A number text that gives no usable value (no number at all, which is also a misfit; "nan",
// "inf" or a real beyond the double range; an integer beyond 32 bits) is logged with the file,
// its line, the element and the text, and counted in the root's unreadNumbers when the object
// is the model root; a run does not analyse such a model.
cXNorm* readXmlDocument(cXNorm* model, const std::wstring& path, std::optional<std::wstring>& resultText);

// Fills the object from the node's child elements; returns the object.
cXNorm* readXmlElement(cXNorm* object, const XmlNode& node, std::optional<std::wstring>& resultText);

// Writes the object as a model file (UTF-16 with byte-order mark); returns 0, 21 when the file
// cannot be opened, 22 when writing or closing fails; the result text becomes the code's text.
int32_t writeXmlDocument(const cXNorm* model, const std::wstring& path, std::optional<std::wstring>& resultText);

// Adds the object's members to the node as child elements: strings, string arrays, ints, int
// arrays, doubles, double arrays, objects, object arrays, each kind in binding order.
void writeXmlElement(const cXNorm& object, XmlNode& node);

}  // namespace vorbix
