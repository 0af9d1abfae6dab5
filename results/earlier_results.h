#pragma once
// Reading earlier results: the node results of a text result file (the .out form of
// results/text_results.h) loaded as the imported nodal table, from which the nodal boundary
// conditions take prescribed values. Everything read replaces what an earlier call read:
//   the column names, lower-cased and cut to 60 characters (importedNodalColumns);
//   MDB database 215, version 0: record s holds the time of step s (s from 0);
//   paged database 4, version 0: record s * P + n holds the values of node n in step s, one
//     per column (P = highest node index of the model + 1);
//   analysisLayout().resultReaderState: column count (twice), 0 and the step count.
//
// The file is untrusted: a node row naming no node of the model is left out (one warning). A
// node number, value or step time that is not a whole finite number, a row with fewer values
// than columns, a line longer than any such file has and a last line without its line end (a
// file cut short: the writer ends every line) are refused, naming the file, the line and the
// text; so is a step that lacks the row of a node of the model (the nodes are named). Nothing of
// a refused file is taken.
// Analysis thread, before the stages.

#include <cstdint>
#include <string>
#include <vector>

#include "core/store/fdb.h"

namespace vorbix {

inline constexpr std::size_t kImportedColumnNameLength = 60;

// Reads the file named by analysisLayout().modelPath. 1 when the file was read to its end; 0
// when it could not be opened (step count 0, nothing reported), is not a node result file or was
// refused (reported).
int32_t readNodeResultsText();

// Column names of the imported nodal table; empty when none was read in this run.
const std::vector<std::string>& importedNodalColumns();
// The number of steps read (0 when none).
int32_t importedStepCount();
// Start of a run: no imported table.
void clearImportedNodalColumns();

}  // namespace vorbix
