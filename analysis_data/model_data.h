#pragma once
// Reading a model into the record store: the schema and the header (data_file.h), then the
// job's mesh and geometry files (mesh_reader.h) and the bolts of its side files
// (bolt_connections.h), or the whole data file.

#include <cstdint>

namespace vorbix {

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

}  // namespace vorbix
