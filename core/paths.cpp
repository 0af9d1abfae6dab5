/*
 * Splits wide paths into folder, name and extension and joins them again; incrementFileName
 * advances a name like a counter, and makeUniqueFileName repeats that until open finds no readable
 * file by the name.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/text.h"

namespace vorbix {

SplitPath splitPath(const std::wstring& path, bool withExtension) {
  SplitPath parts;
  const std::size_t slash = path.rfind(L'/');
  // k is where the file name starts: "out/r.1.txt" gives directory "out/", rest "r.1.txt", name
  // "r.1" and extension "txt".
  const std::size_t k = slash == std::wstring::npos ? 0 : slash + 1;
  parts.directory = path.substr(0, k);
  const std::wstring rest = path.substr(k);
  const std::size_t dot = rest.rfind(L'.');
  if (withExtension && dot != std::wstring::npos) {
    parts.name = rest.substr(0, dot);
    parts.extension = rest.substr(dot + 1);
  } else {
    parts.name = rest;
  }
  return parts;
}

void splitFileExtension(std::wstring& name, std::wstring& extension, const std::wstring& fileName) {
  const std::size_t dot = fileName.rfind(L'.');
  if (dot == std::wstring::npos) {
    name = fileName;
    extension.clear();
  } else {
    name = fileName.substr(0, dot);
    extension = fileName.substr(dot + 1);
  }
}

std::wstring joinFileName(const std::wstring& directory, const std::wstring& name, const std::wstring& extension) {
  return directory + name + L"." + extension;
}

void incrementFileName(std::wstring& path) {
  SplitPath parts = splitPath(path, true);
  if (parts.name.empty()) parts.name = L"kivo01";
  // The loop walks back from the last character while it carries: "KIVO0019" turns its 9 to 0,
  // then its 1 to 2, giving "KIVO0020".
  for (std::size_t i = parts.name.size(); i-- > 0;) {
    wchar_t& c = parts.name[i];
    if (c == L'9') {
      c = L'0';
    } else if (c == L'z') {
      c = L'a';
    } else if (c == L'Z') {
      c = L'A';
    } else {
      ++c;
      break;
    }
  }
  path = joinFileName(parts.directory, parts.name, parts.extension);
}

void makeUniqueFileName(std::wstring& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    // Any failed open, not only a missing file, ends the search with the current name.
    if (fd < 0) return;
    ::close(fd);
    incrementFileName(path);
  }
}

std::string nativePath(const std::wstring& path) { return toNarrowText(path); }

}  // namespace vorbix
