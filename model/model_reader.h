#pragma once
// Reading a model file into the model tree.

#include "model/model_file.h"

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

}  // namespace vorbix
