#include "core/datafile/model_database_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/core_hooks.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/store/mdb.h"
#include "core/text.h"

namespace vorbix {

namespace {

// Values on the first line of a record, and on each continuation line.
constexpr int32_t kFirstLineValues = 31;
constexpr int32_t kContinuationValues = 30;


// The program's data version as the generated-file comment gives it.
constexpr const char* kDataVersionText = "11";

std::string realText(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%#.8g", value);
  return text;
}

// The keyword's name, or empty for a code without one.
std::string keywordName(KeywordCode code) {
  if (code < kKeywordBase || code > kLastKeywordCode) return {};
  return mdbDatabaseName(code);
}

class RecordWriter {
 public:
  explicit RecordWriter(std::ostream& out) : out_(out) {}

  void intValue(int32_t value) {
    std::string name = value >= kKeywordBase ? keywordName(value) : std::string();
    if (!name.empty()) {
      item(name);
    } else {
      item(std::to_string(value));
    }
  }

  void realValue(double value) { item(realText(value)); }

  // Doubles that may hold integers and keyword codes.
  void mixedValue(double value) {
    if (std::fabs(value) < 2147483648.0) {
      const auto whole = static_cast<int32_t>(value);
      if (std::fabs(static_cast<float>(value - whole)) <= 1e-30f) {
        if (whole >= kKeywordBase && whole <= kLastKeywordCode) {
          const std::string name = keywordName(whole);
          if (!name.empty()) {
            item(name);
            return;
          }
        }
        if (whole <= kLastKeywordCode) {
          item(std::to_string(whole));
          return;
        }

      }
    }
    item(realText(value));
  }

  void end() { out_ << '\n'; }

 private:
  // One value, after a blank unless it opens a continuation line; the line breaks after the
  // 31st value and after every further 30th.
  void item(const std::string& text) {
    if (!atLineStart_) out_ << ' ';
    out_ << text;
    atLineStart_ = false;
    ++written_;
    if (written_ >= kFirstLineValues && (written_ - kFirstLineValues) % kContinuationValues == 0) {
      out_ << "\n ";
      atLineStart_ = true;
    }
  }

  std::ostream& out_;
  int32_t written_ = 0;
  bool atLineStart_ = false;
};

void writeRecord(std::ostream& out, int32_t database, int32_t index) {
  const char* name = mdbDatabaseName(database);
  const bool indexed = mdbDatabaseMode(database) == 0;
  if (mdbHasRecordNames(database)) {
    const char* recordName = mdbRecordName(database, index);
    if (recordName != nullptr && recordName[0] != '\0') {
      out << name;
      if (indexed) out << ' ' << index;
      out << " = " << recordName << '\n';
    }
  }
  int32_t length = 0;
  const int32_t type = mdbDatabaseType(database);
  if (database == kDbElement) {
    const int32_t* record = mdbIntRecordWithLength(database, index, &length, 0);
    if (record == nullptr || length < 1) return;
    int32_t materialLength = 0;
    const int32_t* material = mdbIntRecordWithLength(kDbElementMaterialtype, index, &materialLength, 0);
    out << nameOfCode(record[0]) << ' ' << index << ' ' << (material && materialLength > 0 ? material[0] : 0);
    RecordWriter values(out);
    for (int32_t k = 1; k < length; ++k) values.intValue(record[k]);
    values.end();
    return;
  }
  out << name;
  if (indexed) out << ' ' << index;
  RecordWriter values(out);
  if (mdbDatabaseMode(database) == 2) {
    // Presence only: the name alone sets the presence again when read.
  } else if (type == 3) {
    const int32_t* record = mdbIntRecordWithLength(database, index, &length, 0);
    for (int32_t k = 0; record && k < length; ++k) values.intValue(record[k]);
  } else {
    const double* record = mdbRealRecordWithLength(database, index, &length, 0);
    for (int32_t k = 0; record && k < length; ++k) {
      if (type == 5) {
        values.mixedValue(record[k]);
      } else {
        values.realValue(record[k]);
      }
    }
  }
  values.end();
}

}  // namespace

bool writeModelDatabaseText(int32_t classCode, std::string* failure) {
  int32_t fileClass = 0;
  const wchar_t* extension = nullptr;
  switch (classCode) {
    case kModelDatabaseFile: fileClass = 1; extension = L".kmd"; break;
    case kMeshDatabaseFile: fileClass = 10; extension = L".fe"; break;
    case kGeometryDatabaseFile: fileClass = 20; extension = L".geo"; break;
    default: return true;
  }
  const std::wstring path = makeJobPath(extension);
  const std::string native = nativePath(path);
  const auto failed = [&](int error) {
    if (failure != nullptr) {
      *failure = native + ": " + std::strerror(error != 0 ? error : EIO);
    } else {
      logWideTextValue(L"Warning! can not write model database file", path.c_str());
    }
    return false;
  };
  errno = 0;
  std::ofstream out(native, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out.is_open()) return failed(errno);
  const bool modelFile = classCode == kModelDatabaseFile;
  if (modelFile) {
    coreHooks().writeDataFileHeader(out);
  } else {
    out << "/* Generated by Pravolt ver " << kDataVersionText << " Max Node =" << mdbLastIndex(kDbNode, nullptr, 0)
        << " Max Element =" << mdbLastIndex(kDbElement, nullptr, 0) << " */\n";
  }
  for (int32_t d = 0; d < kDatabaseCount; ++d) {
    // Databases without a name cannot be read back; none of them holds model data.
    if (mdbFileClass(d) != fileClass || (d != kDbElement && mdbDatabaseName(d)[0] == '\0')) continue;
    const int32_t last = mdbLastIndex(d, nullptr, 0);
    for (int32_t i = 0; i <= last; ++i) {
      if (mdbHasRecord(d, i, 0)) writeRecord(out, d, i);
    }
  }
  out.flush();
  const int writeError = out.fail() ? errno : 0;
  out.close();
  if (!out.fail() && writeError == 0) return true;
  // A file that could not be written whole would be taken for a complete one: it goes.
  const int error = writeError != 0 ? writeError : errno;
  std::remove(native.c_str());
  return failed(error);
}

void writeJobFeFile(const std::wstring& path) {
  runState().jobBasePath = path;
  writeModelDatabaseText(kMeshDatabaseFile);
}

void writeJobDataFiles(const std::wstring& path) {
  runState().jobBasePath = path;
  writeModelDatabaseText(kModelDatabaseFile);
  writeModelDatabaseText(kMeshDatabaseFile);
  writeModelDatabaseText(kGeometryDatabaseFile);
}

void writeJobModelFile(const std::wstring& path) {
  runState().jobBasePath = path;
  writeModelDatabaseText(kModelDatabaseFile);
}

}  // namespace vorbix
