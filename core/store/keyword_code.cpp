#include "core/store/keyword_code.h"

#include <cstring>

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
  for (int32_t db = 0; db < kDatabaseCount; ++db) {
    if (std::strcmp(text, databaseNames[db]) == 0) return db;
  }
  for (int32_t k = 0; k < kKeywordCount; ++k) {
    if (std::strcmp(text, keywordNames[k]) == 0) return kKeywordBase + k;
  }
  return -1;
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
}

void clearCodeNames() {
  std::memset(databaseNames, 0, sizeof(databaseNames));
  std::memset(keywordNames, 0, sizeof(keywordNames));
}

void fillCodeNames() {
  for (const FixedName& entry : kFixedNames) {
    if (entry.text[0] != '\0') setCodeName(&entry.code, entry.text);
  }
}

}  // namespace vorbix
