#include "control/routes.h"

#include <algorithm>

#include "control/batch.h"
#include "control/folder_check.h"
#include "control/picture.h"
#include "control/preview_fit.h"
#include "control/rules.h"
#include "control/save_param.h"
#include "control/steps.h"
#include "control/suggestions.h"
#include "control/try_first.h"
#include "control/whole_chain.h"
#include "http/debug_lines.h"
#include "http/middleware.h"
#include "http/page_file.h"
#include "http/site_guard.h"
#include "util/paths.h"

namespace outcrop {

namespace {

// Registers METHOD /NAME for one of this package's handlers, which the debug mode's route lines
// name outcrop/control.NAME (with _ for -).
void Control(Router& router, const char* method, std::string name, HandlerFunc handler) {
  std::string path = "/" + name;
  std::replace(name.begin(), name.end(), '-', '_');
  router.Handle(method, std::move(path), "outcrop/control." + name, std::move(handler));
}

// A tuning step's route: it answers with a preview, which ?fit=W asks for at most W wide.
HandlerFunc OnTuning(Step* handler, AppState& state) {
  return CheckingFit([handler, &state](Context& c) { handler(state.tuning, c); });
}

HandlerFunc OnBatch(void (*handler)(BatchState&, Context&), AppState& state) {
  return [handler, &state](Context& c) { handler(state.batch, c); };
}

struct TuningRoute {
  const char* name;
  Step* handler;
};

struct BatchRoute {
  const char* method;
  const char* name;
  void (*handler)(BatchState&, Context&);
};

}  // namespace

AppState::AppState(std::string page_dir) : page_dir(std::move(page_dir)) {
  tuning.demo_path = JoinPath(this->page_dir, "demo.png");
}

// The order is the one the debug mode lists the routes in.
void BuildRoutes(Router& router, AppState& state) {
  router.Use(RequestLogger);
  router.Use(Recovery);
  // The browser address the program opens and the loopback addresses it listens on; any other
  // Host or Origin is another site driving the user's browser.
  static const OwnSite kOwnSite{{"localhost", "127.0.0.1", "[::1]"}};
  router.Guard([](const Request& req) { return SiteRefusal(kOwnSite, req); });
  auto page = [path = JoinPath(state.page_dir, "index.html")](Context& c) { ServeFile(c, path); };
  router.Handle("GET", "/", "outcrop/http.ServeFile", page);
  router.Handle("HEAD", "/", "outcrop/http.ServeFile", page);
  // The demo picture and the steps up to the box, the settings' check, then the cut-out.
  static constexpr TuningRoute kTuning[] = {{"picture", picture},
                                            {"load", load},
                                            {"gray", gray},
                                            {"binary", binary},
                                            {"ContourArea", ContourArea},
                                            {"MinAreaRect", MinAreaRect}};
  for (const auto& r : kTuning) Control(router, "POST", r.name, OnTuning(r.handler, state));
  Control(router, "POST", "SaveParam", SaveParam);
  Control(router, "POST", "crop", OnTuning(crop, state));
  // The batch run and what it shows: the status and the run first, as the page has always had
  // them, then the routes added since.
  static constexpr BatchRoute kBatch[] = {{"GET", "getstatu", getstatu},
                                          {"POST", "batch", batch},
                                          {"POST", "cancel", cancel},
                                          {"GET", "outcomes", outcomes},
                                          {"GET", "outcome-thumb", outcome_thumb},
                                          {"POST", "recrop", recrop}};
  for (const auto& r : kBatch) Control(router, r.method, r.name, OnBatch(r.handler, state));
  router.Handle("POST", "/try", "outcrop/control.try_first", try_first);
  // What a folder named for a run holds, and the working folder relative paths start from.
  Control(router, "GET", "folder", folder);
  Control(router, "POST", "suggest", [&state](Context& c) { suggest(state.tuning, c); });
  // The steps from one of them through the crop, in one request.
  Control(router, "POST", "chain", OnTuning(chain, state));
  // The numbers and names the page shows, from their one source.
  Control(router, "GET", "rules", rules);
}

void BuildService(Router& router, AppState& state) {
  PrintEngineWarnings();
  router.on_route = PrintRoute;
  router.on_redirect = PrintRedirect;
  BuildRoutes(router, state);
}

std::optional<std::string> ListenOnLoopback(Server& server) {
  PrintProxyWarning();
  unsigned short port = static_cast<unsigned short>(std::stoi(kPort));
  if (auto err = server.Listen("127.0.0.1", port)) {
    PrintListenError(*err);
    return err;
  }
  // IPv6 loopback where the machine has it; the page is reachable through either.
  (void)server.Listen("::1", port);
  PrintListening(server.Addresses());
  return std::nullopt;
}

}  // namespace outcrop
