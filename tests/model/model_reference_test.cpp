// Every element name the model reader knows has a row in the model-input reference
// (docs/model_input.md): the root's name and the name of every bound member of every model
// class. A name counts as listed when it stands in backticks in the first cell of a table row,
// outside parentheses ("| `ax`, `ay`, `az` (in `geom_plane`) | ..." lists ax, ay and az).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/text.h"
#include "model/model_classes.h"

namespace vorbix {
namespace {

// The names of the first cells of the reference's table rows.
std::set<std::string> listedNames(const std::string& text) {
  std::set<std::string> names;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("| ", 0) != 0) continue;
    const std::size_t end = line.find(" |", 1);
    const std::string cell = line.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    int depth = 0;
    for (std::size_t i = 0; i < cell.size(); ++i) {
      if (cell[i] == '(') ++depth;
      if (cell[i] == ')' && depth > 0) --depth;
      if (cell[i] != '`' || depth > 0) continue;
      const std::size_t close = cell.find('`', i + 1);
      if (close == std::string::npos) break;
      names.insert(cell.substr(i + 1, close - i - 1));
      i = close;
    }
  }
  return names;
}

TEST(ModelReference, ListsEveryNameTheReaderKnows) {
  std::ifstream file(VORBIX_MODEL_REFERENCE);
  ASSERT_TRUE(file) << "cannot read " << VORBIX_MODEL_REFERENCE;
  std::ostringstream text;
  text << file.rdbuf();
  const std::set<std::string> listed = listedNames(text.str());

  // Each known name with the file elements it stands in.
  std::map<std::string, std::set<std::string>> known;
  known["feamodel"].insert("the model file");
  for (const XClassInfo* info : allModelClasses()) {
    for (const XBinding& binding : info->rows) {
      known[toNarrowText(binding.name)].insert(toNarrowText(info->elementName));
    }
  }
  std::string missing;
  for (const auto& [name, owners] : known) {
    if (listed.count(name)) continue;
    missing += "  `" + name + "` (in";
    for (const std::string& owner : owners) missing += " " + owner;
    missing += ")\n";
  }
  EXPECT_EQ(missing, "") << "docs/model_input.md has no row for these names the reader knows:\n" << missing;
}

// The rule that makes a name listed, on a few rows.
TEST(ModelReference, NamesOfARowAreTheBacktickedNamesOfItsFirstCell) {
  const std::set<std::string> names = listedNames(
      "| name | meaning |\n"
      "|---|---|\n"
      "| `value` | the number |\n"
      "| `ax`, `ay`, `az` (in `geom_plane`) | a point |\n"
      "| a text with `inner` later | and `notThis` in the second cell |\n"
      "not a row: `outside`\n"
      "|`tight`| no blank after the bar |\n");
  EXPECT_EQ(names, (std::set<std::string>{"value", "ax", "ay", "az", "inner"}));
}

}  // namespace
}  // namespace vorbix
