#include "control/routes.h"

#include "control/picture.h"
#include "http/middleware.h"
#include "http/page_file.h"
#include "http/server.h"

namespace outcrop {

void BuildRoutes(Router& router, AppState& state) {
  router.Use(RequestLogger);
  router.Use(Recovery);
  auto page = [](Context& c) { ServeFile(c, "index.html"); };
  router.Handle("GET", "/", "outcrop/http.ServeFile", page);
  router.Handle("HEAD", "/", "outcrop/http.ServeFile", page);
  router.Handle("POST", "/picture", "outcrop/control.picture",
                [&state](Context& c) { picture(state.tuning, c); });
}

std::string StartHttp(AppState& state) {
  Router router;
  BuildRoutes(router, state);
  Server server(router);
  unsigned short port = static_cast<unsigned short>(std::stoi(kPort));
  if (std::string err = server.Listen("127.0.0.1", port); !err.empty()) return err;
  // IPv6 loopback where the machine has it; the page is reachable through either.
  server.Listen("::1", port);
  server.Serve();
  return "";
}

}  // namespace outcrop
