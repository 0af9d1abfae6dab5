#pragma once
// Helpers shared by the model tests: scratch files, reading model text, tree comparison.

#include <optional>
#include <string>
#include <string_view>

#include "model/model_classes.h"

namespace vorbix::test {

// A fresh scratch directory for the running test binary.
const std::string& scratchDirectory();
// Writes the bytes to a scratch file of that name; returns its path.
std::string writeScratchFile(std::string_view name, std::string_view bytes);
std::string readFileBytes(const std::string& path);
std::string dataPath(std::string_view name);
std::wstring widePath(const std::string& path);

struct ModelRead {
  cXNorm* returned = nullptr;
  std::optional<std::wstring> resultText;
};
// Writes the text to a scratch file and reads it into the model with readXmlDocument.
ModelRead readModelText(cXNorm& model, std::string_view bytes);

// Describes the first difference between two trees (bound members only), or "" when equal.
std::string firstDifference(const cXNorm& a, const cXNorm& b);

// Names every bound member of the tree that holds its unset marker, an empty array or null.
std::string unsetMembers(cXNorm& root);

}  // namespace vorbix::test
