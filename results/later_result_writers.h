#pragma once
// Writers that follow a binary step when the environment asks for them: the text node results
// (.out, KIVO_V4 above 0) and the export files (.lcn and .stn, KIVO_SW above 0).

namespace vorbix {

void writeNodeResultsText();
void writeNodeMotionExport();
void writeTetraStressExport();

}  // namespace vorbix
