#pragma once
// Bad input for a run, each made from a copy of the bar example: what is wrong, the message the
// run must give, and whether the run gets as far as opening its log file.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "example_jobs.h"

namespace vorbix::test {

struct BadInput {
  const char* what;
  // Prepares the job in the folder and returns the model path to run.
  std::function<std::string(const std::filesystem::path& folder)> prepare;
  const char* message;
  bool logged;        // the message is in the job's .log (else only in the window)
  bool beforeStages;  // the run ends before its stages: no results file
};

// The text with the first occurrence of a part replaced; the test fails when it is absent.
inline std::string replaced(const std::string& text, const std::string& part, const std::string& by) {
  const std::size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + by + text.substr(at + part.size());
}

// The model text without the boundary-condition sets of the given type.
inline std::string withoutConditions(const std::string& model, const std::string& type) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = model.find("\t<boundary_condition ", at);
    if (open == std::string::npos) break;
    const std::string closing = "</boundary_condition>\n";
    const std::size_t close = model.find(closing, open) + closing.size();
    out += model.substr(at, open - at);
    const std::string set = model.substr(open, close - open);
    if (set.find("<type>" + type + "</type>") == std::string::npos) out += set;
    at = close;
  }
  return out + model.substr(at);
}

inline std::vector<BadInput> badInputs() {
  const auto bar = [](const std::filesystem::path& folder) { return copyExample("bar", folder); };
  const auto edit = [](const std::string& path, const std::function<std::string(const std::string&)>& change) {
    writeFile(path, change(readFile(path)));
  };
  return {
      {"wrong extension",
       [bar](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         const std::string renamed = (folder / "bar.xml").string();
         std::filesystem::rename(model, renamed);
         return renamed;
       },
       "Error: Only XMD data file accepted!\n", false, true},
      {"missing mesh file",
       [bar](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         std::filesystem::remove(folder / "bar.fe");
         return model;
       },
       "Error ! can not open data file", true, true},
      {"malformed model file",
       [bar, edit](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         edit(model, [](const std::string& text) { return replaced(text, "</system>", "</sytsem>"); });
         return model;
       },
       "\nWarning: model read is newer or incompatible: ", true, true},
      {"element without material",
       [bar, edit](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         edit((folder / "bar.geo").string(),
              [](const std::string& text) { return replaced(text, "bodyelement 1 1 2 3 4 5 6 7 8 9 10\n", "bodyelement 1 1 2 3 4 5 6 7 8 9\n"); });
         return model;
       },
       "Element material property is missing. Elem number is ", true, false},
      {"model without supports",
       [bar, edit](const std::filesystem::path& folder) {
         const std::string model = bar(folder);
         edit(model, [](const std::string& text) { return withoutConditions(text, "bc_nodefixed"); });
         return model;
       },
       "singular", true, false},
  };
}

// Every file of the folder with its bytes.
inline std::map<std::string, std::string> folderFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

}  // namespace vorbix::test
