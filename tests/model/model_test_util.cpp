/*
 * Provides the file and tree helpers that the model tests share. Scratch files live in one
 * temporary directory made on first use. readModelText writes the given bytes to a fixed file name
 * there and hands its wide path to readXmlDocument, so each call overwrites the last. Tree
 * comparison and the unset scan both go through the bound members listed in each object's class
 * information, switching on the member kind, so a member without a binding is never looked at.
 */
#include "model_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/text.h"
#include "model/model_file.h"
#include "model/model_reader.h"

namespace vorbix::test {

const std::string& scratchDirectory() {
  // The static initialiser makes the directory once per process; if mkdtemp fails, the tests use
  // /tmp itself.
  static const std::string directory = [] {
    char pattern[] = "/tmp/vorbix-model-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return directory;
}

std::string writeScratchFile(std::string_view name, std::string_view bytes) {
  const std::string path = scratchDirectory() + "/" + std::string(name);
  // Truncates any earlier file of the same name, so a test that reuses a name sees only the latest
  // bytes.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string readFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string dataPath(std::string_view name) { return std::string(VORBIX_MODEL_TEST_DATA) + "/" + std::string(name); }

std::wstring widePath(const std::string& path) {
  std::wstring wide;
  toWideText(wide, path);
  return wide;
}

ModelRead readModelText(cXNorm& model, std::string_view bytes) {
  ModelRead read;
  // Every call writes to model.xmd, so a read here must not rely on the file of an earlier call.
  const std::string path = writeScratchFile("model.xmd", bytes);
  read.returned = readXmlDocument(&model, widePath(path), read.resultText);
  return read;
}

namespace {

std::string narrow(const wchar_t* text) { return text ? toNarrowText(text) : std::string("(null)"); }

// Returns the slash-separated path to the first member that differs, or an empty string when none
// does. A different class information object at any level ends the comparison at once.
std::string compare(cXNorm& a, cXNorm& b, const std::string& where) {
  if (&a.classInfo() != &b.classInfo()) return where + ": class differs";
  for (const XBinding& binding : a.classInfo().rows) {
    const std::string at = where + "/" + narrow(binding.name);
    switch (binding.kind) {
      case XKind::Int:
        if (*binding.intMember(a) != *binding.intMember(b)) return at;
        break;
      case XKind::Double: {
        const double x = *binding.doubleMember(a), y = *binding.doubleMember(b);
        // x != x holds only for NaN, so two NaNs count as equal, while NaN against a number
        // differs.
        if (!(x == y || (x != x && y != y))) return at;
        break;
      }
      case XKind::String: {
        const XText& x = *binding.stringMember(a);
        const XText& y = *binding.stringMember(b);
        // A null text and an empty one differ, even though their views may be equal.
        if (x.isNull() != y.isNull() || x.view() != y.view()) return at;
        break;
      }
      case XKind::IntArray:
        if (*binding.intArrayMember(a) != *binding.intArrayMember(b)) return at;
        break;
      case XKind::DoubleArray:
        if (*binding.doubleArrayMember(a) != *binding.doubleArrayMember(b)) return at;
        break;
      case XKind::StringArray:
        if (*binding.stringArrayMember(a) != *binding.stringArrayMember(b)) return at;
        break;
      case XKind::Object: {
        cXNorm* x = binding.objectMember(a)->getBase();
        cXNorm* y = binding.objectMember(b)->getBase();
        // Two absent children are equal; one absent and one present are reported as a presence
        // difference.
        if (!x || !y) {
          if (x != y) return at + ": presence differs";
          break;
        }
        std::string inner = compare(*x, *y, at);
        if (!inner.empty()) return inner;
        break;
      }
      case XKind::ObjectArray: {
        XChildArrayBase* x = binding.objectArrayMember(a);
        XChildArrayBase* y = binding.objectArrayMember(b);
        if (x->size() != y->size()) return at + ": size differs";
        for (std::size_t i = 0; i < x->size(); ++i) {
          // Elements are compared pairwise in order, with the index in brackets added to the path,
          // and the first difference found is returned.
          std::string inner = compare(*x->baseAt(i), *y->baseAt(i), at + "[" + std::to_string(i) + "]");
          if (!inner.empty()) return inner;
        }
        break;
      }
    }
  }
  return {};
}

}  // namespace

std::string firstDifference(const cXNorm& a, const cXNorm& b) {
  // compare reads members through binding accessors that take non-const objects, so the casts let
  // the const interface reach them. The root's element name starts the path.
  return compare(const_cast<cXNorm&>(a), const_cast<cXNorm&>(b), narrow(a.elementName()));
}

std::string unsetMembers(cXNorm& root) {
  std::string found;
  // Every object the walk visits is scanned. Each hit adds Class::member and a space, so the
  // result is empty only when no bound member is unset.
  root.walk([&](cXNorm& object) {
    for (const XBinding& binding : object.classInfo().rows) {
      bool unset = false;
      switch (binding.kind) {
        case XKind::Int: unset = isUnset(*binding.intMember(object)); break;
        case XKind::Double: unset = isUnset(*binding.doubleMember(object)); break;
        case XKind::String: unset = binding.stringMember(object)->isNull(); break;
        case XKind::IntArray: unset = binding.intArrayMember(object)->empty(); break;
        case XKind::DoubleArray: unset = binding.doubleArrayMember(object)->empty(); break;
        case XKind::StringArray: unset = binding.stringArrayMember(object)->empty(); break;
        case XKind::Object: unset = !binding.objectMember(object)->getBase(); break;
        case XKind::ObjectArray: unset = binding.objectArrayMember(object)->empty(); break;
      }
      if (unset) found += narrow(object.classInfo().className) + "::" + narrow(binding.name) + " ";
    }
  });
  return found;
}

}  // namespace vorbix::test
