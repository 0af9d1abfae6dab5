#pragma once
// The data-file header (the keys that open the .kmd dump), the record-store schema of a model
// and its field groups: the first steps of reading a model (model_data.h reads the rest).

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
// Database 65 from the materials' material_type lists, and geometryFormulation.
void writeFieldGroups(cfeamodel* model);

}  // namespace vorbix
