/*
 * Reads a model: the schema, then mesh, geometry and bolts for a run, or mesh, geometry and the
 * full data-file reader.
 */
#include "analysis_data/model_data.h"

#include "analysis_data/analysis_layout.h"
#include "analysis_data/bolt_connections.h"
#include "analysis_data/data_file.h"
#include "analysis_data/mesh_reader.h"

namespace vorbix {

int32_t readModelData(int32_t d) {
  if (!prepareDataSchema(d)) return 0;
  // With no model path, a prepared schema alone counts as success.
  if (analysisLayout().modelPath.empty()) return 1;
  if (!readMeshFile() || !meshHasElements() || !meshTypesAvailable()) return 0;
  readGeometryFile();
  generateBoltConnections();
  return 1;
}

int32_t readDataFile() {
  if (!prepareDataSchema(0)) return 0;
  if (analysisLayout().modelPath.empty()) return 1;
  if (!readMeshFile()) return 0;
  readGeometryFile();
  return readFullDataFile();
}

}  // namespace vorbix
