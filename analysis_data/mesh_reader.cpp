#include "analysis_data/mesh_reader.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/bolt_connections.h"
#include "analysis_data/data_file.h"
#include "analysis_data/element_sides.h"
#include "analysis_data/input_stream.h"
#include "analysis_data/model_check.h"
#include "analysis_data/nodal_layout.h"
#include "analysis_data/record_batch.h"
#include "core/fatal.h"
#include "core/job_path.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/store/keyword_code.h"
#include "core/store/mdb.h"
#include "core/text.h"

namespace vorbix {

namespace {

constexpr std::size_t kValueGrowth = 125;

// Position of a database's family in IndexOffsets, or -1 for databases without an offset.
int32_t offsetSlot(int32_t database) {
  if (isElementDatabase(database)) return 0;
  switch (database) {
    case kDbNode: return 1;
    case kDbBodymaterial: return 2;
    case kDbBodyelement: return 3;
    case kDbFacematerial: return 4;
    case kDbFaceelement: return 5;
    case kDbLinematerial: return 6;
    case kDbLineelement: return 7;
    case kDbLinenode: return 8;
    case kDbFaceelface: return 9;
    case kDbFacenode: return 10;
    case kDbEdgeelside: return 11;
    case kDbEdgenode: return 12;
    case kDbVertexnode: return 13;
    default: return -1;
  }
}

const char* readErrorText(int32_t kind) {
  switch (kind) {
    case kRecordsModelDump: return "Read error in .kmd file, last input ->";
    case kRecordsMesh: return "Read error in .fe file, last input ->";
    case kRecordsGeometry: return "Read error in .geo file, last input ->";
    default: return nullptr;
  }
}

// Where a bad record stands: the file and the line.
void reportPlace(int32_t line, const char* what) {
  logFormat("Error! %s in file %s, line %d\n", what, toNarrowText(inputFilePath()).c_str(), line);
}

void reportReadError(int32_t kind, const std::string& token, int32_t line, const char* what) {
  if (const char* text = readErrorText(kind)) logTextValue(text, token.c_str());
  reportPlace(line, what);
}

// A word that names no record: the word, its place and the record names the file may hold.
void reportUnknownRecord(int32_t kind, const std::string& token, int32_t line) {
  if (kind != kRecordsMesh && kind != kRecordsGeometry) {
    reportReadError(kind, token, line, "Not a record name");
    return;
  }
  if (const char* text = readErrorText(kind)) logTextValue(text, token.c_str());
  std::string names;
  for (int32_t database = 1; database < kDatabaseCount; ++database) {
    const bool wanted = kind == kRecordsMesh ? database == kDbNode || isElementDatabase(database)
                                              : offsetSlot(database) >= 2;
    const char* name = mdbDatabaseName(database);
    if (!wanted || name == nullptr || *name == '\0') continue;
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  logFormat("Error! \"%s\" in file %s, line %d is no record name; the %s file's records are %s\n", token.c_str(),
            toNarrowText(inputFilePath()).c_str(), line, kind == kRecordsMesh ? "mesh" : "geometry", names.c_str());
}

// Decimal integer prefix of a token ("12abc" gives 12; a token that is no number gives 0).
// False when the number does not fit 32 bits.
bool integerValue(const std::string& token, int32_t* value) {
  const char* text = token.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text) {
    *value = 0;
    return true;
  }
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

// Decimal real prefix of a token in "C" rules; a token that is no number gives 0.
double realValue(const std::string& token) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') ++first;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec == std::errc::result_out_of_range) return std::strtod(token.c_str(), nullptr);
  if (ec != std::errc()) return 0.0;
  return v;
}

// The whole token as a decimal integer (optional sign, digits only); false when it is anything
// else or does not fit 32 bits.
bool exactInteger(const std::string& token, int32_t* value) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') ++first;
  int32_t v = 0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return false;
  *value = v;
  return true;
}

// The whole token as a decimal real ("C" rules, optional exponent); false when it is anything
// else. "nan", "inf" and numbers beyond the double range are read, and refused by the caller.
bool exactReal(const std::string& token, double* value) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first != last && *first == '+') ++first;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, v);
  if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return false;
  if (ec == std::errc::result_out_of_range) v = std::strtod(token.c_str(), nullptr);
  *value = v;
  return true;
}

// The words of a rest of a line up to a comment ("/" begins it) or a record name ("=").
int32_t wordsBeforeComment(const std::string& rest) {
  int32_t words = 0;
  std::size_t at = 0;
  const char* const blanks = " \t\r\n\v\f";
  for (;;) {
    at = rest.find_first_not_of(blanks, at);
    if (at == std::string::npos || rest[at] == '/' || rest[at] == '=') return words;
    ++words;
    at = rest.find_first_of(blanks, at);
    if (at == std::string::npos) return words;
  }
}

// Reads the rest of the line and the next token; the caller goes on with a new record.
int32_t skipToNextRecord(std::string& token) {
  std::string rest;
  readInputLine(rest);
  return readInputToken(token);
}

// The family counter of an element type, or -1 for the uncounted types.
int32_t familyOf(int32_t type) {
  switch (type) {
    case kDbRod: return kFamilyRod;
    case kDbBeam:
    case kDbBeam3:
    case kDbBeam4: return kFamilyBeam;
    case kDbQuad4: return kFamilyQuad4;
    case kDbQuad9:
    case kDbQuad16: return kFamilyQuad9;
    case kDbTri3: return kFamilyTri3;
    case kDbTri6: return kFamilyTri6;
    case kDbTetra4: return kFamilyTetra4;
    case kDbTetra10: return kFamilyTetra10;
    case kDbHexa8: return kFamilyHexa8;
    case kDbHexa27:
    case kDbHexa64: return kFamilyHexa27;
    case kDbShell3: return kFamilyShell3;
    case kDbShell6: return kFamilyShell6;
    case kDbShell4: return kFamilyShell4;
    case kDbShell9:
    case kDbShell16: return kFamilyShell9;
    default: return -1;
  }
}

// Every node named by an element must have a coordinate record.
bool elementNodesDefined() {
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    int32_t length = 0;
    const int32_t* record = mdbIntRecordWithLength(kDbElement, e, &length, 0);
    if (record == nullptr) continue;
    for (int32_t k = 1; k < length; ++k) {
      if (record[k] < 0 || !mdbHasRecord(kDbNode, record[k], 0)) {
        logFormat("Error! Element %d in file %s names node %d, which has no node record\n", e,
                  toNarrowText(inputFilePath()).c_str(), record[k]);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void appendInt(std::size_t index, int32_t value, std::vector<int32_t>& values) {
  if (index >= values.size()) values.resize(std::max(index + 1, values.size() + kValueGrowth));
  values[index] = value;
}

void appendDouble(std::size_t index, double value, std::vector<double>& values) {
  if (index >= values.size()) values.resize(std::max(index + 1, values.size() + kValueGrowth));
  values[index] = value;
}

namespace {

// Largest magnitude of a coordinate or other real value of the mesh and geometry files: far
// beyond any length in any unit system, so that products of a few of them stay finite.
constexpr double kLargestMeshValue = 1e30;

// Record numbers need not be contiguous, but the store and every per-node and per-element
// array are sized by the highest number. A number above this many times the count of records
// of its family, plus the margin, is refused rather than sized for.
constexpr int64_t kIndexSpreadFactor = 10;
constexpr int64_t kIndexMargin = 1000000;

const char* familyWord(int32_t database) {
  if (isElementDatabase(database)) return "Element";
  if (database == kDbNode) return "Node";
  return nullptr;
}

// Node and element numbers are given once each in a mesh file. The line of each number's first
// record is kept in a table over the numbers when they are dense enough, else in a map.
bool noDuplicateNumbers(const RecordBatch& batch) {
  const auto familyOf = [](const RecordBatch::Entry& e) {
    return e.name ? -1 : e.database == kDbNode ? 0 : isElementDatabase(e.database) ? 1 : -1;
  };
  int64_t lowest = INT64_MAX, highest = INT64_MIN, records = 0;
  for (const RecordBatch::Entry& e : batch.entries) {
    if (familyOf(e) < 0) continue;
    lowest = std::min<int64_t>(lowest, e.index);
    highest = std::max<int64_t>(highest, e.index);
    ++records;
  }
  if (records == 0) return true;
  const auto duplicate = [](const RecordBatch::Entry& e, int32_t firstLine) {
    logFormat("Error! %s %d is given twice in file %s, on lines %d and %d\n", familyWord(e.database), e.index,
              toNarrowText(inputFilePath()).c_str(), firstLine, e.line);
    return false;
  };
  const int64_t span = highest - lowest + 1;
  if (span <= 4 * records + 1024) {
    std::vector<int32_t> lines[2] = {std::vector<int32_t>(static_cast<std::size_t>(span), -1),
                                     std::vector<int32_t>(static_cast<std::size_t>(span), -1)};
    for (const RecordBatch::Entry& e : batch.entries) {
      const int32_t family = familyOf(e);
      if (family < 0) continue;
      int32_t& line = lines[family][static_cast<std::size_t>(e.index - lowest)];
      if (line >= 0) return duplicate(e, line);
      line = e.line;
    }
    return true;
  }
  std::unordered_map<int32_t, int32_t> lines[2];
  for (const RecordBatch::Entry& e : batch.entries) {
    const int32_t family = familyOf(e);
    if (family < 0) continue;
    const auto [at, added] = lines[family].emplace(e.index, e.line);
    if (!added) return duplicate(e, at->second);
  }
  return true;
}

// The record numbers of every family stay within reach of its record count (see
// kIndexSpreadFactor); the highest number beyond it is reported with its line.
bool indicesWithinReach(const RecordBatch& batch) {
  struct Family {
    int64_t count = 0;
    const RecordBatch::Entry* highest = nullptr;
  };
  std::unordered_map<int32_t, Family> families;
  for (const RecordBatch::Entry& e : batch.entries) {
    if (mdbDatabaseMode(e.database) != 0) continue;
    Family& f = families[isElementDatabase(e.database) ? kDbElement : e.database];
    ++f.count;
    if (f.highest == nullptr || e.written > f.highest->written) f.highest = &e;
  }
  for (const auto& [database, f] : families) {
    const int64_t limit = kIndexSpreadFactor * f.count + kIndexMargin;
    if (f.highest->written <= limit) continue;
    const char* word = familyWord(f.highest->database);
    const std::string what = word ? word : nameOfCode(f.highest->database);
    logFormat("Error! %s number %d in file %s, line %d is far beyond the %lld records of its kind in the file; "
              "numbers up to %lld are accepted\n",
              what.c_str(), f.highest->written, toNarrowText(inputFilePath()).c_str(), f.highest->line,
              static_cast<long long>(f.count), static_cast<long long>(limit));
    return false;
  }
  return true;
}

// Two positions of an element may hold one node only where the element types allow it: the
// last two entries (a repeated last node), or two nodes on one collapsed side of a 27- or
// 64-node hexahedron (its corners 0 and 1 coincide and its corners 2 and 3 coincide: a wedge
// modelled as a hexahedron). The hexa8 takes its own test (hexa8Wedge).
bool repeatAllowed(int32_t type, const int32_t* nodes, int32_t n, int32_t i, int32_t j) {
  if (i == n - 2 && j == n - 1) return true;
  if (!isHexahedronType(type)) return false;
  const ElementSideTable sides = getElementSides(type, 0);
  for (int32_t s = 0; s < sides.sideCount; ++s) {
    const std::span<const int32_t> c = sides.sideCorners(s);
    if (c.size() < 4 || nodes[c[0]] != nodes[c[1]] || nodes[c[2]] != nodes[c[3]]) continue;
    const std::span<const int32_t> side = sides.side(s);
    const bool hasI = std::find(side.begin(), side.end(), i) != side.end();
    const bool hasJ = std::find(side.begin(), side.end(), j) != side.end();
    if (hasI && hasJ) return true;
  }
  return false;
}

// A hexa8 lists a node twice only as a wedge: one face drawn to an edge, that is two opposite
// edges of one face each a single node, and no other node repeated. The corners are in tensor
// order, so two corners differ in one bit of their positions along an edge (bit 0 the first
// natural coordinate, bit 1 the second, bit 2 the third). The peer's brick takes the same wedges;
// a face drawn to a point, two faces drawn to edges or a single edge drawn to a point are no
// wedge and are refused.
bool hexa8Wedge(const int32_t* nodes) {
  int32_t pairs[2][2] = {};
  int32_t count = 0;
  for (int32_t i = 0; i < 8; ++i) {
    for (int32_t j = i + 1; j < 8; ++j) {
      if (nodes[i] != nodes[j]) continue;
      if (count == 2) return false;
      pairs[count][0] = i;
      pairs[count][1] = j;
      ++count;
    }
  }
  if (count != 2) return false;
  const int32_t along = pairs[0][0] ^ pairs[0][1];
  if ((along != 1 && along != 2 && along != 4) || (pairs[1][0] ^ pairs[1][1]) != along) return false;
  const int32_t across = (pairs[0][0] & ~along) ^ (pairs[1][0] & ~along);
  return across == 1 || across == 2 || across == 4;
}

// The refusal of a hexa8 that repeats nodes in no wedge form, with its corners' nodes.
bool notAWedge(const RecordBatch::Entry& e, const int32_t* nodes) {
  std::string corners;
  for (int32_t k = 0; k < 8; ++k) corners += (k ? " " : "") + std::to_string(nodes[k]);
  logFormat("Error! Element %d in file %s, line %d is a hexa8 whose corners are the nodes %s: a hexa8 repeats nodes "
            "only as a wedge, one face drawn to an edge (two opposite edges of that face each one node, with no other "
            "node repeated: corners 3 = 4 and 7 = 8, or 1 = 3 and 5 = 7, for example)\n",
            e.index, toNarrowText(inputFilePath()).c_str(), e.line, corners.c_str());
  return false;
}

// No element lists one node twice, except in the forms the element types allow.
bool noRepeatedElementNodes(const RecordBatch& batch) {
  for (const RecordBatch::Entry& e : batch.entries) {
    if (e.name || !isElementDatabase(e.database) || e.count < 2) continue;
    const int32_t* nodes = batch.ints.data() + e.first + 1;
    const int32_t n = e.count - 1;
    if (e.database == kDbHexa8 && n == 8) {
      bool repeated = false;
      for (int32_t i = 0; i < n && !repeated; ++i) repeated = std::find(nodes + i + 1, nodes + n, nodes[i]) != nodes + n;
      if (repeated && !hexa8Wedge(nodes)) return notAWedge(e, nodes);
      continue;
    }
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t j = i + 1; j < n; ++j) {
        if (nodes[i] != nodes[j] || repeatAllowed(e.database, nodes, n, i, j)) continue;
        logFormat("Error! Element %d in file %s, line %d lists node %d twice (as its node %d and its node %d)\n",
                  e.index, toNarrowText(inputFilePath()).c_str(), e.line, nodes[i], i + 1, j + 1);
        return false;
      }
    }
  }
  return true;
}

// The checks of a whole mesh or geometry file before anything of it is stored.
bool batchSound(int32_t kind, const RecordBatch& batch) {
  if (kind != kRecordsMesh && kind != kRecordsGeometry) return true;
  if (!indicesWithinReach(batch)) return false;
  if (kind == kRecordsGeometry) return true;
  return noDuplicateNumbers(batch) && noRepeatedElementNodes(batch);
}

// The values of one record into the batch, token by token, up to its width (an open-length
// record: up to the next record), with the kind's checks of each value. False where the read
// stops (reported); dropRecord (the full reader) passes over the rest of a bad record, nameRecord
// marks a record of a name, inputEnded the end of the input.
template <class DataError>
bool readRecordValues(int32_t kind, bool numbersOnly, bool strict, bool full, KeywordCode database, int32_t index,
                      const std::string& recordName, int32_t width, bool openLength, int32_t type,
                      std::string& token, int32_t& result, RecordBatch& batch, int32_t& count, bool& nameRecord,
                      bool& inputEnded, bool& dropRecord, int32_t& outcome, const DataError& dataError) {
  for (;;) {
    result = readInputToken(token);
    if (result == kTokenEnd) {
      inputEnded = true;
      break;
    }
    if (result == kTokenValue) {
      nameRecord = true;
      break;
    }
    if (!openLength && count >= width) break;
    const KeywordCode code = mdbLookupName(token.c_str());
    if (code >= 0 && code < kDatabaseCount) {
      const int32_t level = mdbRecordEndLevel(code);
      if (level >= 2 || (level == 1 && result == kTokenAfterLineFeed)) break;
    }
    if (type == 3) {
      int32_t v = 0;
      if (numbersOnly) {
        if (!exactInteger(token, &v)) {
          reportReadError(kind, token, inputLineNumber(),
                          isIntegerText(token) ? "Integer value out of range" : "Not an integer value");
          return false;
        }
      } else if (strict && !isIntegerText(token)) {
        const KeywordCode keyword = mdbLookupName(token.c_str());
        if (keyword <= 0) {
          if (full) {
            dataError("\nError encounterred in data file, last input ->");
            dropRecord = true;
            break;
          }
          logTextValue("\nError encounterred in the .fe or .geo file, last input ->", token.c_str());
          return false;
        }
        v = keywordValue(keyword);
      } else if (!integerValue(token, &v)) {
        reportReadError(kind, token, inputLineNumber(), "Integer value out of range");
        return false;
      }
      batch.ints.push_back(v);
    } else if (type == 4 || type == 5) {
      double v = 0.0;
      if (numbersOnly) {
        if (!exactReal(token, &v)) {
          reportReadError(kind, token, inputLineNumber(), "Not a number");
          return false;
        }
        if (!std::isfinite(v) || std::fabs(v) > kLargestMeshValue) {
          reportReadError(kind, token, inputLineNumber(), "Number not finite or out of range (|value| > 1e30)");
          return false;
        }
      } else if (strict && !isRealNumberText(token)) {
        const KeywordCode keyword = type == 5 ? mdbLookupName(token.c_str()) : -1;
        if (type == 4) {
          if (full) {
            dataError("\nError encounterred in data file, last input ->");
            dropRecord = true;
            break;
          }
          logTextValue("\nError encounterred in the .fe or .geo file, last input ->", token.c_str());
          return false;
        }
        if (keyword <= 0) {
          logTextValue("\nError encounterred in data file, last input ->", token.c_str());
          outcome = -2;
          dropRecord = true;
          break;
        }
        registerCommandUse(keyword, kCommandActivateMode, 0);
        v = static_cast<double>(keyword);
      } else {
        v = realValue(token);
      }
      batch.reals.push_back(v);
    } else {
      batch.reals.push_back(0.0);  // values of other types are counted, not stored
    }
    ++count;
    if (!openLength && count >= width) {
      std::string rest;
      const int32_t restLine = inputLineNumber();
      readInputLine(rest);
      // An element of the mesh file holds exactly its type's nodes: more on its line are not
      // dropped but refused (a comment may follow).
      if (numbersOnly && kind == kRecordsMesh && isElementDatabase(database)) {
        const int32_t extra = wordsBeforeComment(rest);
        if (extra > 0) {
          logFormat("Error! Element %d (%s) in file %s, line %d lists %d nodes; a %s element has %d\n", index,
                    recordName.c_str(), toNarrowText(inputFilePath()).c_str(), restLine,
                    width - 1 + extra, recordName.c_str(), width - 1);
          return false;
        }
      }
    }
  }
  return true;
}

// The records from the token that begins the first one, into the batch. full: the
// model-database reader, which registers every database it meets and passes over a bad record
// (result -2) instead of stopping. The mesh and geometry files (kinds 1 and 2, lenient) take
// only numbers as values: a value that is no number, not finite or beyond kLargestMeshValue
// stops the read with its file and line.
int32_t readRecordStream(int32_t kind, const IndexOffsets& offsets, bool strict, bool full, std::string& token,
                         int32_t result, RecordBatch& batch) {
  const bool numbersOnly = !strict && !full && (kind == kRecordsMesh || kind == kRecordsGeometry);
  int32_t outcome = 1;
  // A value error of the full reader: reported, the rest of the record skipped.
  const auto dataError = [&](const char* text) {
    logTextValue(text, token.c_str());
    outcome = -2;
  };
  for (;;) {
    // A record: its database name first.
    const int32_t line = inputLineNumber();
    const KeywordCode database = result == kTokenValue ? -1 : mdbLookupName(token.c_str());
    if (database < 0 || database >= kDatabaseCount) {
      if (full) {
        dataError("Read error in data file, last input ->");
        reportPlace(line, "Not a record name");
        result = skipToNextRecord(token);
        if (result == kTokenEnd) return outcome;
        continue;
      }
      reportUnknownRecord(kind, token, line);
      return 0;
    }
    if (full) registerCommandUse(database, kCommandActivateMode, 0);
    const std::string recordName = token;

    int32_t index = 0;
    if (mdbDatabaseMode(database) == 0) {
      result = readInputToken(token);
      if (result == kTokenEnd) {
        reportReadError(kind, recordName, line, "Record without index");
        return 0;
      }
      const bool read = numbersOnly ? exactInteger(token, &index) : integerValue(token, &index);
      if (!read || index < 0) {
        reportReadError(kind, token, line, "Bad record index");
        return 0;
      }
    }
    const int32_t written = index;
    const int32_t slot = offsetSlot(database);
    if (slot >= 0) {
      const int64_t shifted = static_cast<int64_t>(index) + offsets.values[slot];
      if (shifted < 0 || shifted >= INT32_MAX) {
        reportReadError(kind, token, line, "Record index out of range");
        return 0;
      }
      index = static_cast<int32_t>(shifted);
    }

    // Its values.
    const int32_t width = mdbRecordWidth(database);
    const bool openLength = mdbOpenLengthFlag(database) != 0;
    const int32_t type = mdbDatabaseType(database);
    const std::size_t intStart = batch.ints.size();
    const std::size_t realStart = batch.reals.size();
    const auto dropValues = [&] {
      batch.ints.resize(intStart);
      batch.reals.resize(realStart);
    };
    int32_t count = 0;
    bool nameRecord = false;
    bool inputEnded = false;
    bool dropRecord = false;
    if (!readRecordValues(kind, numbersOnly, strict, full, database, index, recordName, width, openLength, type, token,
                          result, batch, count, nameRecord, inputEnded, dropRecord, outcome, dataError)) {
      return 0;
    }

    if (dropRecord) {
      dropValues();
      result = skipToNextRecord(token);
      if (result == kTokenEnd) return outcome;
      continue;
    }

    if (nameRecord) {
      dropValues();
      RecordBatch::Entry entry;
      entry.database = database;
      entry.index = index;
      entry.written = written;
      entry.line = line;
      entry.first = batch.names.size();
      entry.name = true;
      batch.names.push_back(token);
      batch.entries.push_back(entry);
      result = readInputToken(token);
      if (result == kTokenEnd) return outcome;
      continue;
    }

    // An element needs its material and every node of its type; a node of the mesh file its
    // coordinates, one per dimension.
    if (isElementDatabase(database) && count < width) {
      logTextValue(readErrorText(kind) ? readErrorText(kind) : "Read error, last input ->", recordName.c_str());
      logFormat("Error! Element %d (%s) has %d of its %d values in file %s, line %d\n", index, recordName.c_str(),
                count, width, toNarrowText(inputFilePath()).c_str(), line);
      return 0;
    }
    const int32_t dimension = runState().dimension;
    if (kind == kRecordsMesh && database == kDbNode && dimension >= 1 && count < std::min(dimension, width)) {
      logTextValue(readErrorText(kind), recordName.c_str());
      logFormat("Error! Node %d has %d of its %d coordinates in file %s, line %d\n", index, count,
                std::min(dimension, width), toNarrowText(inputFilePath()).c_str(), line);
      return 0;
    }
    RecordBatch::Entry entry;
    entry.database = database;
    entry.index = index;
    entry.written = written;
    entry.line = line;
    entry.count = count;
    entry.first = type == 3 ? intStart : realStart;
    batch.entries.push_back(entry);
    if (inputEnded) return outcome;
  }
}

// Reads the stream into a batch, checks it and stores it. A read error keeps the records read
// before it (the geometry reader goes on without the rest); a failed check stores nothing.
int32_t readAndStoreRecords(int32_t kind, const IndexOffsets& offsets, bool strict, bool full, std::string& token,
                            int32_t result) {
  RecordBatch batch;
  // Every value takes two bytes of the file at least (a character and a separator), so the values
  // never outgrow this room; records mostly take four (name, index). Room that stays unused is
  // never touched, so it costs no memory.
  const std::size_t left = inputBytesLeft() + token.size() + 1;
  batch.ints.reserve(left / 2);
  batch.reals.reserve(left / 2);
  batch.entries.reserve(left / 4);
  const int32_t outcome = readRecordStream(kind, offsets, strict, full, token, result, batch);
  if (!batchSound(kind, batch)) return 0;
  storeRecords(batch);
  return outcome;
}

}  // namespace

int32_t readMeshRecords(int32_t kind, const IndexOffsets& offsets, bool strict) {
  std::string token;
  const int32_t result = readInputToken(token);
  if (result == kTokenEnd) {
    if (kind == kRecordsMesh) {
      logFormat("Error! The mesh file %s holds no records\n", toNarrowText(inputFilePath()).c_str());
    }
    return 0;
  }
  return readAndStoreRecords(kind, offsets, strict, false, token, result);
}

int32_t readFullDataFile() {
  AnalysisLayout& a = analysisLayout();
  openInputFile(a.modelPath, 1);
  if (!isInputFileOpen()) {
    logInputOpenFailure(L"Error ! can not open data file", a.modelPath);
    closeInputFile();
    return 0;
  }
  std::string token;
  const int32_t result = readDataFileHeader(token, 0);
  a.initializationFileGiven = a.initializationFile.empty() ? 0 : 1;
  int32_t outcome = 1;
  if (result != kTokenEnd && !token.empty()) {
    outcome = readAndStoreRecords(kRecordsModelDump, IndexOffsets{}, true, true, token, result);
  }
  generateBoltConnections();
  const int32_t fields = setupSystemFields(1);
  convertOldDataVersion();
  closeInputFile();
  if (outcome != 1) return outcome;
  return fields >= 1 ? 1 : fields;
}

void convertOldDataVersion() {
  const float version = dataVersionRead();
  if (version < 2.6f) {
    const int32_t last = mdbLastIndex(kDbPropMultiplier, nullptr, 0);
    for (int32_t i = 0; i <= last; ++i) {
      if (mdbHasRecord(kDbPropMultiplier, i, 0)) mdbWriteIntRecord(kDbPropMultiplierData, i, &i, 1);
    }
  }
  if (version < 5.2f) {
    logMessage("The input model contains outdated definition and must be converted!\nPlease run Pravolt to convert "
               "the model to the latest version!");
    fatalExit(0);
  }
}

bool readMeshFile() {
  AnalysisLayout& a = analysisLayout();
  const std::wstring path = makeJobPath(L".fe");
  openInputFile(path, 1);
  bool ok = false;
  if (!isInputFileOpen()) {
    logInputOpenFailure(L"Error ! can not open data file", path);
  } else if (readMeshRecords(kRecordsMesh, IndexOffsets{}, false) != 0 && elementNodesDefined()) {
    a.highestElement = mdbLastIndex(kDbElement, nullptr, 0);
    a.highestNode = mdbLastIndex(kDbNode, nullptr, 0);
    countElementFamilies();
    runState().meshRead = 1;
    ok = true;
  }
  closeInputFile();
  return ok;
}

bool meshHasElements() {
  if (mdbLastIndex(kDbElement, nullptr, 0) >= 0) return true;
  int32_t nodes = 0;
  const int32_t last = mdbLastIndex(kDbNode, nullptr, 0);
  for (int32_t n = 0; n <= last; ++n) nodes += mdbHasRecord(kDbNode, n, 0) != 0 ? 1 : 0;
  logFormat("Error! The mesh file %s holds %d nodes and no element\n", toNarrowText(makeJobPath(L".fe")).c_str(),
            nodes);
  logMessage("Error! The model has no element with a material: there is nothing to compute.\n");
  return false;
}

bool meshTypesAvailable() {
  struct Refused {
    int32_t type;
    const char* kind;
  };
  static constexpr Refused kRefused[] = {{kDbBeam3, "Three-node beam (beam3)"},
                                         {kDbBeam4, "Four-node beam (beam4)"},
                                         {kDbTri10, "Ten-node triangle (tri10)"},
                                         {kDbTetra20, "Twenty-node tetrahedron (tetra20)"}};
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    int32_t length = 0;
    const int32_t* record = mdbIntRecordWithLength(kDbElement, e, &length, 0);
    if (record == nullptr || length < 1) continue;
    for (const Refused& refused : kRefused) {
      if (record[0] != refused.type) continue;
      logFormat("Error! %s elements are not available in this build, element %d\n", refused.kind, e);
      return false;
    }
  }
  return true;
}

bool readGeometryFile() {
  const std::wstring path = makeJobPath(L".geo");
  openInputFile(path, 1);
  if (!isInputFileOpen()) {
    logInputOpenFailure(L"Warning ! can not open geometry dbase file", path);
  } else {
    readMeshRecords(kRecordsGeometry, IndexOffsets{}, false);
  }
  closeInputFile();
  return true;
}

void countElementFamilies() {
  AnalysisLayout& a = analysisLayout();
  std::fill(std::begin(a.familyCount), std::end(a.familyCount), 0);
  a.shellCount = 0;
  a.shellCountCopy = 0;
  runState().meshRead = 0;

  // The first type met of each family names the family in the dimension message.
  int32_t typeOfFamily[kFamilyCount] = {};
  const int32_t last = mdbLastIndex(kDbElement, nullptr, 0);
  for (int32_t e = 0; e <= last; ++e) {
    int32_t length = 0;
    const int32_t* record = mdbIntRecordWithLength(kDbElement, e, &length, 0);
    if (record == nullptr || length < 1) continue;
    const int32_t family = familyOf(record[0]);
    if (family < 0) continue;
    if (a.familyCount[family]++ == 0) typeOfFamily[family] = record[0];
  }
  const int32_t shells = a.familyCount[kFamilyShell3] + a.familyCount[kFamilyShell6] +
                         a.familyCount[kFamilyShell4] + a.familyCount[kFamilyShell9];
  if (shells > 0) {
    a.shellCount = shells;
    a.shellCountCopy = shells;
  }

  struct Check {
    int32_t family;
    int32_t lowest;
    int32_t highest;
  };
  static constexpr Check kChecks[] = {
      {kFamilyBeam, 2, 3},    {kFamilyTri3, 2, 2},   {kFamilyTri6, 2, 2},   {kFamilyQuad4, 2, 2},
      {kFamilyQuad9, 2, 2},   {kFamilyShell3, 3, 3}, {kFamilyShell6, 3, 3}, {kFamilyShell4, 3, 3},
      {kFamilyShell9, 3, 3},  {kFamilyTetra4, 3, 3}, {kFamilyTetra10, 3, 3}, {kFamilyHexa8, 3, 3},
      {kFamilyHexa27, 3, 3},
  };
  for (const Check& check : kChecks) {
    if (a.familyCount[check.family] == 0) continue;
    checkSystemDimension(check.lowest, check.highest, kCommandActivateMode, typeOfFamily[check.family], 0);
    if (check.family == kFamilyBeam) checkFieldActivation(kGroupRotation, kKwOn, kCommandActivateMode);
  }
}

bool copyFileOverwrite(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code error;
  return std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error) &&
         !error;
}

}  // namespace vorbix
