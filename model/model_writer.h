#pragma once
// Writing the model tree as a model file.

#include "model/model_file.h"

namespace vorbix {

// Writes the object as a model file (UTF-16 with byte-order mark); returns 0, 21 when the file
// cannot be opened, 22 when writing or closing fails (a cut file is removed); the result text
// becomes the code's text and errno holds the system's reason of a failure.
int32_t writeXmlDocument(const cXNorm* model, const std::wstring& path, std::optional<std::wstring>& resultText);

// Adds the object's members to the node as child elements: strings, string arrays, ints, int
// arrays, doubles, double arrays, objects, object arrays, each kind in binding order.
void writeXmlElement(const cXNorm& object, XmlNode& node);

}  // namespace vorbix
