#pragma once
// The data-file header (the keys that open the .kmd dump) and the first steps of reading a
// model into the record store.

#include <cstdint>
#include <ostream>
#include <string>

namespace vorbix {

struct cfeamodel;

// The program's data version.
inline constexpr float kProgramDataVersion = 11.0f;

// The data_version value last read.
float& dataVersionRead();

// Reads header keys from the open input file with the token buffer. Mode 0 reads a whole
// header and stops at the first record name (left in the buffer); mode 1 stops right after
// field_dimension. Returns the last result of readInputToken.
int32_t readDataFileHeader(std::string& token, int32_t mode);
// Writes the header lines data_version, data_title, initialization_file (when given) and
// field_dimension. Returns 1.
int32_t writeDataFileHeader(std::ostream& out);
// Empties modelPath and initializationFile.
void clearDataFileNames();
// Puts the mesh- and field-related layout fields back to their start values, fixes the
// dimension (d, or the header of the model path when d is 0) and defines the record-store
// schema. False (with a message) when the dimension cannot be fixed.
bool prepareDataSchema(int32_t d);
// prepareDataSchema, then the job's mesh and geometry files when modelPath is not empty, and
// the bolts of the job's side files (generateBoltConnections, with KIVO_SW above 0).
// 1 when all succeeded (the geometry file never fails it), else 0; a mesh without an element
// fails it too (meshHasElements), and so does an element of a type this build does not
// compute (meshTypesAvailable).
int32_t readModelData(int32_t d);
// The whole model database as text: prepareDataSchema(0) from the header of modelPath, then
// the job's mesh and geometry files and the full data-file reader on modelPath. The result of
// the full reader (1 for a clean read); 0 when the schema or the mesh could not be read.
int32_t readDataFile();
// Database 65 from the materials' material_type lists, and geometryFormulation.
void writeFieldGroups(cfeamodel* model);

}  // namespace vorbix
