// outcrop: cut the main object out of images, tuned on a local web page.
#include <opencv2/core/utils/logger.hpp>

#include "control/routes.h"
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

}  // namespace

int main() {
  using namespace outcrop;
  PrepareProcess();
  // An unknown mode stops the start before anything is launched or served.
  if (auto refusal = SetModeFromEnvironment()) {
    WriteErr(*refusal);
    return 2;
  }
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
