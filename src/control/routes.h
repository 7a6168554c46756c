// The route table and the start of the HTTP service.
#pragma once

#include <string>

#include "control/batch.h"
#include "control/tuning_state.h"
#include "http/router.h"

namespace outcrop {

// The process-wide state the handlers work on; a test makes a fresh one for each server.
struct AppState {
  TuningState tuning;
  Ans ans;               // status of the current or last batch run
  BatchLog batch_log;    // outcomes of the current or last batch run, and its cancel request
  std::mutex ans_lock;   // guards ans and batch_log; never held during a crop
  std::mutex batch_run;  // held for a whole batch run, so runs go one at a time
};

constexpr char kPort[] = "8080";

// Registers the middlewares and every route, in table order, over state.
void BuildRoutes(Router& router, AppState& state);

// Builds the service and serves on the loopback interface at kPort until the process ends.
// Returns only when listening fails, once the listener's error is written on standard error.
void StartHttp(AppState& state);

}  // namespace outcrop
