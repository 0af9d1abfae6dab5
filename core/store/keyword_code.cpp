#include "core/store/keyword_code.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>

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

const char* storedName(KeywordCode code) {
  return code < kDatabaseCount ? databaseNames[code] : keywordNames[code - kKeywordBase];
}

void copyName(char* entry, const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  if (n > kCodeNameBytes - 1) n = kCodeNameBytes - 1;
  if (n > 0) std::memcpy(entry, text, n);
  entry[n] = '\0';
}

// Every code by its name as the names stood at a generation, the first code of a name kept
// (databases before keywords, in order), as a search of the tables from their start finds it: a
// run's set-up looks up over a hundred names, most of them after all 661 entries. An open hash
// table of entry numbers (databases, then keywords), each thread's own and made again at its first
// look-up after a name changed; it lies in the thread's own storage, so that a thread that looks
// up names takes no memory of the heap (nor, under an address-space limit, a heap of its own).
constexpr int32_t kEntryCount = kDatabaseCount + kKeywordCount;
constexpr uint32_t kIndexSlots = 2048;
static_assert(kIndexSlots >= 2 * static_cast<uint32_t>(kEntryCount) && (kIndexSlots & (kIndexSlots - 1)) == 0);

struct NameIndex {
  uint32_t generation = 0;
  int16_t entries[kIndexSlots];  // entry numbers, -1 for an empty slot
};
thread_local NameIndex nameIndex;

KeywordCode codeOfEntry(int32_t entry) { return entry < kDatabaseCount ? entry : kKeywordBase + entry - kDatabaseCount; }

uint32_t nameHash(const char* text) {
  uint32_t hash = 2166136261u;
  for (; *text != '\0'; ++text) hash = (hash ^ static_cast<unsigned char>(*text)) * 16777619u;
  return hash;
}

// The slot that holds the entry of that name, or the empty slot where it would go.
uint32_t slotOf(const NameIndex& index, const char* text) {
  uint32_t slot = nameHash(text) & (kIndexSlots - 1);
  while (index.entries[slot] >= 0 && std::strcmp(text, storedName(codeOfEntry(index.entries[slot]))) != 0) {
    slot = (slot + 1) & (kIndexSlots - 1);
  }
  return slot;
}

const NameIndex& currentNameIndex(uint32_t generation) {
  NameIndex& index = nameIndex;
  if (index.generation == generation) return index;
  std::fill(std::begin(index.entries), std::end(index.entries), int16_t{-1});
  for (int32_t entry = 0; entry < kEntryCount; ++entry) {
    const uint32_t slot = slotOf(index, storedName(codeOfEntry(entry)));
    if (index.entries[slot] < 0) index.entries[slot] = static_cast<int16_t>(entry);
  }
  index.generation = generation;
  return index;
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
  const int32_t entry = index.entries[slotOf(index, text)];
  if (entry < 0) return -1;
  const KeywordCode found = codeOfEntry(entry);
  lastFound = LastFound{generation, found};
  return found;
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
