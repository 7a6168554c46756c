// outcrop: cut the main object out of images, tuned on a local web page.
#include <cstdlib>
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "control/routes.h"
#include "detect/tuning_names.h"
#include "http/mode.h"
#include "util/browser.h"
#include "util/console.h"
#include "util/large_pages.h"
#include "util/platform.h"

namespace {

// OpenCV would warn on standard error for every file that does not read; the console carries
// only the system's own lines, and a file that does not read is answered, not logged.
void SilenceImageLibrary() {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

// A browser that cannot be started is noted on the console; the service starts all the same.
void OpenPage() {
  if (auto err = outcrop::OpenBrowser(outcrop::kPageUrl)) outcrop::WriteOut(*err + "\n");
}

// OUTCROP_TUNE="judge.held=0.9;ground.dark_weight=0.4" overrides tuned fields for a tuning
// experiment (bench/scenes --tune); unset, the defaults stand. A field that does not set stops the
// start, as an unknown mode does.
bool TuneFromEnvironment() {
  const char* list = std::getenv("OUTCROP_TUNE");
  if (!list) return true;
  std::string error = outcrop::SetTunedList(outcrop::TuningToSet(), list);
  if (error.empty()) return true;
  outcrop::WriteErr("outcrop: OUTCROP_TUNE: " + error + "\n");
  return false;
}

}  // namespace

int main() {
  using namespace outcrop;
  PrepareProcess();
  // An unknown mode stops the start before anything is launched or served.
  if (auto refusal = SetModeFromEnvironment()) {
    WriteErr(*refusal);
    return 2;
  }
  if (!TuneFromEnvironment()) return 2;
  SilenceImageLibrary();
  PrepareMemoryForPictures();
  // The page's files are those of the working directory, where scripts/run starts the program.
  static AppState state("");
  OpenPage();
  Router router;
  BuildService(router, state);
  Server server(router);
  if (ListenOnLoopback(server)) return 1;
  server.Serve();
}
