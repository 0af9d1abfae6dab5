#pragma once
// File-name splitting and joining (wide texts; "/" separates folders).

#include <string>

namespace vorbix {

struct SplitPath {
  std::wstring directory;  // up to and including the last "/", empty when none
  std::wstring name;
  std::wstring extension;  // without the dot
};

// With withExtension, the name ends before the last "." of the file name (".TMP" has an
// empty name); otherwise the whole file name is the name.
SplitPath splitPath(const std::wstring& path, bool withExtension);
// Name before the last ".", extension after it; without a dot the whole text is the name.
void splitFileExtension(std::wstring& name, std::wstring& extension, const std::wstring& fileName);
// directory + name + "." + extension (the dot also when the extension is empty).
std::wstring joinFileName(const std::wstring& directory, const std::wstring& name, const std::wstring& extension);
// The successor name: the last character of the name is raised by one, "9", "z" and "Z"
// carrying into the character before ("KIVO0009.TMP" -> "KIVO0010.TMP"); an empty name
// becomes "kivo01" and is then advanced.
void incrementFileName(std::wstring& path);
// Advances the path until it names no readable file (at most 100 tries).
void makeUniqueFileName(std::wstring& path);

// UTF-8 form of a wide path for the system calls.
std::string nativePath(const std::wstring& path);

}  // namespace vorbix
