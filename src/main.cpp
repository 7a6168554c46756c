// outcrop: cut the main object out of images, tuned on a local web page.
#include <csignal>
#include <string>

#include "control/routes.h"
#include "util/browser.h"
#include "util/console.h"

int main() {
  // A client that leaves mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  using namespace outcrop;
  std::string url = std::string("http://localhost:") + kPort + "/";
  if (std::string err = OpenBrowser(url); !err.empty()) WriteOut(err + "\n");
  static AppState state;
  std::string err = StartHttp(state);
  WriteErr(err + "\n");
  return 1;
}
