#include "control/routes.h"

#include "control/batch.h"
#include "control/picture.h"
#include "control/preview_fit.h"
#include "control/save_param.h"
#include "control/steps.h"
#include "control/try_first.h"
#include "http/debug_lines.h"
#include "http/middleware.h"
#include "http/page_file.h"
#include "http/site_guard.h"

namespace outcrop {

void BuildRoutes(Router& router, AppState& state) {
  router.Use(RequestLogger);
  router.Use(Recovery);
  // The browser address the program opens and the loopback addresses it listens on; any other
  // Host or Origin is another site driving the user's browser.
  static const OwnSite kOwnSite{{"localhost", "127.0.0.1", "[::1]"}};
  router.Guard([](const Request& req) { return SiteRefusal(kOwnSite, req); });
  auto page = [](Context& c) { ServeFile(c, "index.html"); };
  router.Handle("GET", "/", "outcrop/http.ServeFile", page);
  router.Handle("HEAD", "/", "outcrop/http.ServeFile", page);
  router.Handle("POST", "/picture", "outcrop/control.picture",
                CheckingFit([&state](Context& c) { picture(state.tuning, c); }));
  router.Handle("POST", "/load", "outcrop/control.load",
                CheckingFit([&state](Context& c) { load(state.tuning, c); }));
  router.Handle("POST", "/gray", "outcrop/control.gray",
                CheckingFit([&state](Context& c) { gray(state.tuning, c); }));
  router.Handle("POST", "/binary", "outcrop/control.binary",
                CheckingFit([&state](Context& c) { binary(state.tuning, c); }));
  router.Handle("POST", "/ContourArea", "outcrop/control.ContourArea",
                CheckingFit([&state](Context& c) { ContourArea(state.tuning, c); }));
  router.Handle("POST", "/MinAreaRect", "outcrop/control.MinAreaRect",
                CheckingFit([&state](Context& c) { MinAreaRect(state.tuning, c); }));
  router.Handle("POST", "/SaveParam", "outcrop/control.SaveParam", SaveParam);
  router.Handle("POST", "/crop", "outcrop/control.crop",
                CheckingFit([&state](Context& c) { crop(state.tuning, c); }));
  router.Handle("GET", "/getstatu", "outcrop/control.getstatu",
                [&state](Context& c) { getstatu(state.batch, c); });
  router.Handle("POST", "/batch", "outcrop/control.batch",
                [&state](Context& c) { batch(state.batch, c); });
  router.Handle("POST", "/cancel", "outcrop/control.cancel",
                [&state](Context& c) { cancel(state.batch, c); });
  router.Handle("GET", "/outcomes", "outcrop/control.outcomes",
                [&state](Context& c) { outcomes(state.batch, c); });
  router.Handle("GET", "/outcome-thumb", "outcrop/control.outcome_thumb",
                [&state](Context& c) { outcome_thumb(state.batch, c); });
  router.Handle("POST", "/try", "outcrop/control.try_first", try_first);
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
