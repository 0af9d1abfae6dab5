/*
 * Reads and writes the data-file header and prepares the record-store schema from the model's
 * dimension. readDataFileHeader fills the shared analysis layout (title, initialization file) and
 * the run state's dimension from header keys, and writeDataFileHeader prints them back.
 * prepareDataSchema first resets the layout's mesh fields. It then fixes the dimension, either
 * from its argument or by opening the model path and reading the header in mode 1, and only after
 * that calls mdbInitSchema. writeFieldGroups stores each material's type codes and the model's
 * geometry formulation.
 */
#include "analysis_data/data_file.h"

#include <algorithm>
#include <cstring>

#include "analysis_data/analysis_layout.h"
#include "analysis_data/input_stream.h"
#include "core/message_sink.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/store/mdb.h"
#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Longest data title kept, and most field names stored per material.
constexpr std::size_t kDataTitleLimit = 256;
constexpr std::size_t kFieldNamesPerMaterial = 10;

// Only a data_version key writes this, and dataVersionRead hands it out by reference; it stays 0
// until such a key is read.
float versionRead = 0.0f;

// " Mmm d, yyyy" from the compiler's "Mmm dd yyyy".
std::string buildDateText() {
  // __DATE__ pads a single-digit day with a blank; that blank is dropped so the day prints as one
  // digit, and the year is everything from position 7.
  const std::string date = __DATE__;
  std::string month = date.substr(0, 3);
  std::string day = date.substr(4, 2);
  if (!day.empty() && day[0] == ' ') day.erase(0, 1);
  return " " + month + " " + day + ", " + date.substr(7);
}

// When toWideText fails, each byte becomes one wide character of the same value, so plain ASCII
// names come through unchanged.
std::wstring widen(const std::string& text) {
  std::wstring wide;
  if (toWideText(wide, text)) return wide;
  wide.clear();
  for (unsigned char c : text) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

bool validDimension(int32_t d) { return d >= 1 && d <= 3; }

void reportDimensionRange() { logMessage("Error! field_dimension is not specified or out of ranges 1 to 3 !\n"); }

// The mesh- and field-related fields of the layout, back to their start values.
void resetMeshFields() {
  AnalysisLayout& a = analysisLayout();
  a.highestElement = 0;
  a.highestNode = 0;
  a.extendedValuesSwitch = 0;
  std::fill(std::begin(a.groupSwitch), std::end(a.groupSwitch), 0);
  a.rotationComponents = 0;
  a.variablesPerNode = 0;
  std::fill(std::begin(a.familyCount), std::end(a.familyCount), 0);
  a.shellCount = 0;
  a.shellCountCopy = 0;
  a.elementFailureActive = 0;
  a.strainEnrichedFlag = 0;
  a.leastSquaresFlag = 0;
  std::fill(std::begin(a.fieldActive), std::end(a.fieldActive), 0);
  for (int32_t k = 0; k < 5; ++k) a.resultReaderState[k] = 0;
  a.resultReaderState[5] = 5;
  for (auto& pair : a.resultReaderPairs) {
    pair[0] = -1;
    pair[1] = 0;
  }
}

}  // namespace

float& dataVersionRead() { return versionRead; }

int32_t readDataFileHeader(std::string& token, int32_t mode) {
  AnalysisLayout& a = analysisLayout();
  // The dimension starts unset (-1), so a header without field_dimension leaves it unset and
  // prepareDataSchema then refuses it.
  runState().dimension = -1;
  a.initializationFile.clear();
  KeywordCode recordCode = -1;
  int32_t result = kTokenEnd;
  // The header's own line buffer, so that messages written meanwhile cannot touch it.
  std::string line;
  // recordCode stays -1, so the loop ends only through a return: end of input, a read error,
  // field_dimension in mode 1, a known record name in mode 0, or an unreadable line.
  while (recordCode < 0) {
    result = readInputToken(token);
    if (result == kTokenEnd) return kTokenEnd;
    if (token == "data_version") {
      double version = 0.0;
      if (!readInputReal(&version)) {
        logMessage("\nError! data_version read error");
        return result;
      }
      versionRead = static_cast<float>(version);
      // Only mode 0 warns; the mode-1 read done by prepareDataSchema stays silent.
      if (mode == 0 && versionRead > kProgramDataVersion) {
        logMessage(
            "Warning! The input data version is newer than the program version!\nProgram may not work properly!\n");
      }
      // The rest of the data_version line (the build date and date_generated that
      // writeDataFileHeader puts there) is skipped.
      readInputLine(line);
    } else if (token == "data_title") {
      if (readInputLine(line) == 0) {
        logMessage("Error! data_title is too long, max 128 characters!\n");
        return result;
      }
      // Leading blanks are dropped and at most kDataTitleLimit characters are kept; an all-blank
      // line gives an empty title.
      const std::size_t first = line.find_first_not_of(' ');
      a.dataTitle = first == std::string::npos ? std::string() : line.substr(first, kDataTitleLimit);
    } else if (token == "initialization_file") {
      if (readInputLine(line) == 0) {
        logMessage("Error! Bad initilization filename!\n");
        return result;
      }
      std::string name;
      // Every blank is removed, not only the leading ones, so "a b.rs" becomes "ab.rs".
      for (char c : line) {
        if (c != ' ') name.push_back(c);
      }
      a.initializationFile += widen(name);
      // A name with no dot anywhere gets .rs, e.g. "start" becomes "start.rs"; a dot in a
      // directory part also suppresses the extension.
      if (name.find('.') == std::string::npos) a.initializationFile += L".rs";
    } else if (token == "field_dimension") {
      int32_t d = 0;
      if (!readInputInteger(&d)) {
        logMessage("Error! dimension size read error\n");
        return result;
      }
      runState().dimension = d;
      if (mode == 1) return result;
    } else {
      // In mode 0 a known record name ends the header and stays in the token buffer for the record
      // reader; any other unknown key has the rest of its line skipped.
      if (mode == 0) {
        const KeywordCode code = mdbLookupName(token.c_str());
        if (code > 0) return result;
      }
      if (readInputLine(line) == 0) return result;
    }
  }
  return result;
}

int32_t writeDataFileHeader(std::ostream& out) {
  const AnalysisLayout& a = analysisLayout();
  out << "data_version " << kProgramDataVersion << " " << buildDateText() << " date_generated " << currentDateText();
  out << "data_title " << a.dataTitle << "\n";
  // Written only when initializationFileGiven is set, whatever the name holds.
  if (a.initializationFileGiven) out << "initialization_file " << toNarrowText(a.initializationFile) << "\n";
  out << "field_dimension " << runState().dimension << "\n";
  return 1;
}

void clearDataFileNames() {
  AnalysisLayout& a = analysisLayout();
  a.modelPath.clear();
  a.initializationFile.clear();
}

bool prepareDataSchema(int32_t d) {
  AnalysisLayout& a = analysisLayout();
  resetMeshFields();
  // Only 0 (take it from the data file) and 1 to 3 are dimensions; anything else, the unset
  // marker included, is refused here rather than by a later, misleading check.
  if (d != 0 && !validDimension(d)) {
    runState().dimension = -1;
    reportDimensionRange();
    return false;
  }
  // 0 means the header decides, so the dimension stays unset until it is read.
  runState().dimension = d == 0 ? -1 : d;
  if (d != 0) {
    mdbInitSchema();
    return true;
  }
  bool ok = false;
  if (!a.modelPath.empty()) openInputFile(a.modelPath, 1);
  // With no model path, no header is read and the schema is built for 3 dimensions. With a path,
  // readDataFileHeader resets the dimension to -1 first, so this 3 never survives a header that
  // lacks field_dimension.
  runState().dimension = 3;
  if (isInputFileOpen()) {
    std::string token;
    readDataFileHeader(token, 1);
    // E.g. a header with field_dimension 2 builds a 2-D schema, while 0, 4 or a missing key is
    // reported and gives false.
    if (validDimension(runState().dimension)) {
      closeInputFile();
      mdbInitSchema();
      ok = true;
    } else {
      reportDimensionRange();
    }
  } else if (!a.modelPath.empty()) {
    // A model path that cannot be opened is a failure, unlike no path at all.
    logInputOpenFailure(L"Error ! can not open data file", a.modelPath);
  } else {
    mdbInitSchema();
    ok = true;
  }
  // Closes the file on the branch where the header's dimension was refused.
  if (isInputFileOpen()) closeInputFile();
  return ok;
}

void writeFieldGroups(cfeamodel* model) {
  AnalysisLayout& a = analysisLayout();
  // Linear is the default, kept for a null model, a model without a system, or any formulation
  // code other than 1 and 2.
  a.geometryFormulation = kKwLinear;
  if (model == nullptr) return;
  if (csystem* system = model->system.get()) {
    switch (system->geometry_formulation) {
      case 1: a.geometryFormulation = kKwTotalLagrangian; break;
      case 2: a.geometryFormulation = kKwUpdatedLagrangian; break;
      default: a.geometryFormulation = kKwLinear; break;
    }
  }
  // Each record is keyed by the material's position m; a null material writes no record at its
  // position.
  for (std::size_t m = 0; m < model->material.size(); ++m) {
    const cmaterial* material = model->material[m];
    if (material == nullptr) continue;
    int32_t codes[kFieldNamesPerMaterial] = {};
    int32_t count = 0;
    for (const std::wstring& name : material->material_type) {
      // At most kFieldNamesPerMaterial codes are kept. Names without a positive keyword code are
      // skipped without using a slot, so count can be below the list's length.
      if (static_cast<std::size_t>(count) >= kFieldNamesPerMaterial) break;
      const KeywordCode code = codeOfWideName(name);
      if (code > 0) codes[count++] = code;
    }
    mdbWriteIntRecord(kDbMaterialType, static_cast<int32_t>(m), codes, count);
  }
}

}  // namespace vorbix
