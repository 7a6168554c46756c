// The route table and the start of the HTTP service over it.
#pragma once

#include <optional>
#include <string>

#include "control/batch.h"
#include "control/tuning_state.h"
#include "http/router.h"
#include "http/server.h"

namespace outcrop {

// The process-wide state the handlers work on; a test makes a fresh one for each server.
struct AppState {
  // page_dir: the folder of the page's own files, index.html and demo.png; "" is the working
  // directory, against which the paths a request names resolve as well.
  explicit AppState(std::string page_dir);

  const std::string page_dir;
  TuningState tuning;
  BatchState batch;  // the current or last batch run
};

constexpr char kPort[] = "8080";
// The address the browser is opened on.
constexpr char kPageUrl[] = "http://localhost:8080/";

// Registers the middlewares and every route, in table order, over state.
void BuildRoutes(Router& router, AppState& state);

// BuildRoutes as the program does it, with its start-up lines on the console (in debug mode).
void BuildService(Router& router, AppState& state);

// Listens on the loopback interface at kPort: 127.0.0.1, and ::1 where the machine has it.
// Returns the error of the first, already written on standard error, or nullopt.
[[nodiscard]] std::optional<std::string> ListenOnLoopback(Server& server);

}  // namespace outcrop
