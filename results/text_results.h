#pragma once
// The text result files, written beside the binary step results file when KIVO_V4 is above 0:
// <job>.out with the node results of every written step and, for meshes with rods, beams or
// shells, <job>.eou with their element results. The columns are those of the binary file
// (results/result_columns.h) without the node mass, eps_equiv and the local reaction sums.
//
// Text: 8-bit, lines ended by a line feed, numbers as printf "%g" in the C locale whatever the
// process locale (6 significant digits; 11.0 prints "11", zeros "0"). Each step is appended in
// the form
//   <empty line>
//   time/step <time>
//   <node> <value> <value> ...          (one line per node with a value record)
// A file is created with its header at the first step written after the remembered paths were
// cleared (results/result_files.h). A file that cannot be written stops the run (fatal exit 91),
// as the binary file does.
//
// Analysis thread only.

#include <string>
#include <string_view>

namespace vorbix {

// Texts of the first header line.
inline constexpr const char* kTextResultBuild = "Build 478.594";
inline constexpr const char* kTextResultDate = "March 20, 2026";
inline constexpr double kTextResultDataVersion = 11.0;

// Appends the current step to .out (header first when the .out path is empty) and, when the
// mesh has rods, beams or shells, to .eou.
void writeNodeResultsText();
// Sets the .out path to <job>.out, creates the file (emptying an old one) and writes lines 1
// to 3: data_version, data_title and the node_result column names.
void writeNodeResultsTextHeader();
// Appends the current step's element results to .eou (header first when its path is empty).
void writeElementResultsText();
// Sets the .eou path to <job>.eou, creates the file and writes the header lines.
void writeElementResultsTextHeader();

// A double as the text files print it ("%g", C locale, "0" for both zeros).
std::string textResultNumber(double value);

// Writes a text into a text result file, created empty or appended to; a file that cannot be
// opened or written stops the run with its name and the reason (fatal exit 91).
void writeTextResultFile(const std::wstring& path, std::string_view text, bool append);

}  // namespace vorbix
