#include "core/store/keyword_code.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/text.h"

namespace vorbix {

namespace {

char databaseNames[kDatabaseCount][kCodeNameBytes];
char keywordNames[kKeywordCount][kCodeNameBytes];

struct FixedName {
  KeywordCode code;
  const char* text;
};

constexpr FixedName kFixedNames[] = {
#define VORBIX_DATABASE(number, identifier, name, ...) {number, name},
#include "core/store/database_schema.def"
#undef VORBIX_DATABASE
#define VORBIX_KEYWORD(offset, identifier, name) {kKeywordBase + offset, name},
#include "core/store/keyword_codes.def"
#undef VORBIX_KEYWORD
};
static_assert(sizeof(kFixedNames) / sizeof(kFixedNames[0]) == kDatabaseCount + kKeywordCount);

// Raised whenever a name changes: a name found before stands for its code only while it stays.
std::atomic<uint32_t> namesGeneration{1};

// The code a thread found last, and when: a file of records names the same record many times in
// a row (every node, every element of a type), and the name is then taken with one comparison.
struct LastFound {
  uint32_t generation = 0;
  KeywordCode code = -1;
};
thread_local LastFound lastFound;

// Every code by its name as the names stood at a generation, the first code of a name kept
// (databases before keywords, in order), as a search of the tables from their start finds it: a
// run's set-up looks up over a hundred names, most of them after all 661 entries. Each thread
// keeps its own, made again at its first look-up after a name changed.
struct NameIndex {
  uint32_t generation = 0;
  std::unordered_map<std::string_view, KeywordCode> codes;
};
thread_local NameIndex nameIndex;

const NameIndex& currentNameIndex(uint32_t generation) {
  NameIndex& index = nameIndex;
  if (index.generation == generation) return index;
  index.codes.clear();
  index.codes.reserve(kDatabaseCount + kKeywordCount);
  for (int32_t db = 0; db < kDatabaseCount; ++db) index.codes.emplace(databaseNames[db], db);
  for (int32_t k = 0; k < kKeywordCount; ++k) index.codes.emplace(keywordNames[k], kKeywordBase + k);
  index.generation = generation;
  return index;
}

const char* storedName(KeywordCode code) {
  return code < kDatabaseCount ? databaseNames[code] : keywordNames[code - kKeywordBase];
}

void copyName(char* entry, const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  if (n > kCodeNameBytes - 1) n = kCodeNameBytes - 1;
  if (n > 0) std::memcpy(entry, text, n);
  entry[n] = '\0';
}

}  // namespace

int32_t isKeywordCode(KeywordCode code) { return code >= kKeywordBase ? 1 : 0; }

int32_t absInt(int32_t value) {
  // The most negative value has no positive counterpart; it names nothing either way.
  if (value == INT32_MIN) return INT32_MAX;
  return value < 0 ? -value : value;
}

KeywordCode keywordValue(KeywordCode code) { return code; }

const char* mdbDatabaseName(KeywordCode code) {
  if (code >= 0 && code < kDatabaseCount) return databaseNames[code];
  if (code >= kKeywordBase && code <= kLastKeywordCode) return keywordNames[code - kKeywordBase];
  return "";
}

const char* nameOfCode(KeywordCode code) { return mdbDatabaseName(absInt(code)); }

KeywordCode codeOfName(const char* text) {
  if (text == nullptr) return -1;
  // The first entry of that name, as the search below finds it, for as long as no name changed.
  const uint32_t generation = namesGeneration.load(std::memory_order_relaxed);
  if (lastFound.generation == generation && std::strcmp(text, storedName(lastFound.code)) == 0) return lastFound.code;
  const NameIndex& index = currentNameIndex(generation);
  const auto at = index.codes.find(std::string_view(text));
  if (at == index.codes.end()) return -1;
  lastFound = LastFound{generation, at->second};
  return at->second;
}

KeywordCode mdbLookupName(const char* text) {
  if (text == nullptr) return -1;
  if ((text[0] >= '0' && text[0] <= '9') || text[0] == '-') return -1;
  return codeOfName(text);
}

KeywordCode codeOfWideName(const std::wstring& text) {
  std::string narrow = toNarrowText(text);
  if (narrow.size() >= kCodeNameBytes || narrow.find('\0') != std::string::npos) return -1;
  return codeOfName(narrow.c_str());
}

void setCodeName(const KeywordCode* code, const char* text) {
  if (code == nullptr) return;
  KeywordCode c = *code;
  if (c >= 0 && c < kDatabaseCount) {
    copyName(databaseNames[c], text);
  } else if (c >= kKeywordBase && c <= kLastKeywordCode) {
    copyName(keywordNames[c - kKeywordBase], text);
  }
  namesGeneration.fetch_add(1, std::memory_order_relaxed);
}

void clearCodeNames() {
  std::memset(databaseNames, 0, sizeof(databaseNames));
  std::memset(keywordNames, 0, sizeof(keywordNames));
  namesGeneration.fetch_add(1, std::memory_order_relaxed);
}

void fillCodeNames() {
  for (const FixedName& entry : kFixedNames) {
    if (entry.text[0] != '\0') setCodeName(&entry.code, entry.text);
  }
}

}  // namespace vorbix
