// Stand-in for the run entry until the analysis control exists: it checks the model path the
// way the run does, logs a few lines, steps the progress bar and reports a clean run.

#include <cwctype>
#include <string>

#include "core/message_sink.h"
#include "core/parallel/progress.h"
#include "solver/run_analysis.h"

namespace vorbix {

namespace {

constexpr int32_t kStandInItems = 20;

bool hasModelExtension(const std::wstring& path) {
  const std::wstring::size_type dot = path.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  std::wstring extension = path.substr(dot + 1);
  for (wchar_t& c : extension) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return extension == L"xmd";
}

}  // namespace

int32_t runAnalysis(int32_t argc, wchar_t** argv, ProgressBar* progressBar, MainWindow* mainWindow) {
  setProgressWindow(progressBar, mainWindow);
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    logMessage("Missing input data file specification !\n");
    return 1;
  }
  if (!hasModelExtension(argv[1])) {
    logMessage("Error: Only XMD data file accepted!\n");
    return 1;
  }
  logMessage("Initializing and data checking...\n");
  logWideTextValue(L"Model:", argv[1]);
  logMessage("Start Processing...\n");
  beginProgressLabel("Processing", kStandInItems);
  for (int32_t i = 0; i < kStandInItems; ++i) stepProgress();
  endProgress();
  logMessage("Process finished.\n");
  return 0;
}

}  // namespace vorbix
