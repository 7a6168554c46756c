// outcrop: cut the main object out of images, tuned on a local web page.
#include <opencv2/core/utils/logger.hpp>
#include <string>

#include "control/routes.h"
#include "http/mode.h"
#include "util/browser.h"
#include "util/console.h"
#include "util/large_pages.h"
#include "util/platform.h"

int main() {
  using namespace outcrop;
  PrepareProcess();
  // An unknown mode stops the start before anything is launched or served.
  if (std::string refusal = SetModeFromEnvironment(); !refusal.empty()) {
    WriteErr(refusal);
    return 2;
  }
  // OpenCV would warn on standard error for every file that does not read; the console carries
  // only the system's own lines, and a file that does not read is answered, not logged.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  UseLargePagesForPictures();
  std::string url = std::string("http://localhost:") + kPort + "/";
  if (std::string err = OpenBrowser(url); !err.empty()) WriteOut(err + "\n");
  static AppState state;
  // StartHttp returns only when listening failed; it has written the error.
  StartHttp(state);
  return 1;
}
