#pragma once
// The mode-shape files of an eigen solution: the binary ".eib" beside the job, in the format
// of the binary step results file (results/oub_layout.h) with one mode record per mode, and,
// when KIVO_V4 is above 0, the text ".eig". Later eigen solutions of a run append their modes
// (each counting its modes from 0); the files are started anew by the next run.
//
// Sources: the eigenvalues of database 302 (record 0, version 0: Hz for the modal types, load
// multipliers otherwise) and the mode shapes of paged store 5 (one record per node; mode k at
// k x values-per-node, in the node-record layout: the displacement shape at the velocity
// positions, the rotation shape at the rotational-velocity positions).
//
// .eib: the 92-byte header with flags 1, no element name block (the first mode at 92 + node
// name block) and 0 rod, beam and shell columns; per mode a 56-byte record (mode index,
// marker, eigenvalue, last node N, last element, end offset, row offset, 0, 0) and N + 1 rows of
// (columns + 1) float32, word 0 being 1.0 for a node with a mode-shape record (else a zero row).
// Columns, in this order, as the result flags and switches say: disp_magnitude,
// disp_radial/disp_tangential/disp_axial (cylindrical output), the displacement names, the
// rotation names, velocity_magnitude and the velocity names (reactions with a flow field), the
// pressure, the vorticity (without rotations), temp, voltage.

#include <string>
#include <vector>

namespace vorbix {

// Writes every mode of the current eigen solution to ".eib" (the header first when the run
// has not written it yet), then the text file when KIVO_V4 is above 0. dataTitle is the
// model's title for the text file's header.
void writeEigenResultsBinary(const std::string& dataTitle = {});
// Names the file <job>.eib, writes header and name block at offset 0.
void writeEigenResultsBinaryHeader();
// Appends the modes to ".eig", starting it (header lines, truncating) when the run has not.
void writeEigenResultsText(const std::string& dataTitle);
void writeEigenResultsTextHeader(const std::string& dataTitle);

// The mode column names of the current layout, in file order.
std::vector<std::string> modeColumnNames();

}  // namespace vorbix
