// The batch run over a folder and its status: POST /batch crops every PNG, JPG and BMP file of the
// folder named in the request, GET /getstatu shows the per-file progress while it runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "config/step_config.h"
#include "control/outcomes.h"
#include "http/context.h"

namespace outcrop {

struct AnsF {
  std::string Path;
  bool Statu = false;  // true once the file's cut-out was written
};

// The status of the current or last run.
struct Ans {
  std::vector<AnsF> F;
  bool Statu = false;  // true when the run went through every file
};

// What a run reports beyond its status: every file's outcome, and the user's wish to stop it.
// Guarded by the same ans_lock as Ans.
struct BatchLog {
  RunOutcomes outcomes;
  bool cancel = false;  // the run stops before its next file
};

// Thumbnails are kept for this many files of a run at most (about 5 KiB each); the files past it
// get their outcome without one.
constexpr size_t kKeptThumbs = 1000;
constexpr int kThumbSide = 128;  // longer side of a run's thumbnails, in pixels

// {"f":[{"path":...,"statu":...},...],"statu":...}, compact; "f" is null for an empty list.
std::string StatusJson(const Ans& ans);

// Lists the folder config.Dir (all "*.png", then "*.jpg", then "*.bmp" matches; the folder as
// written when it exists, else as a pattern across folders), enters every
// match into ans.F, then crops them one at a time in that order, storing each result; the next
// file is read and decoded on another thread meanwhile, so two images are in memory at most. ans
// is touched only under ans_lock, which is never held during a crop. A crop that throws ends the
// run there, with that entry and the ones after it false and nothing after it written. Each
// file's outcome is recorded in log, and the run stops before the next file once log.cancel is
// set (the files left keep false and are marked cancelled). False when cancelled.
bool BatchCrop(const StepConfig& config, Ans& ans, BatchLog& log, std::mutex& ans_lock);

// The files a run over dir crops, in the order it crops them.
std::vector<std::string> ListBatchFiles(const std::string& dir);

// POST /batch. run_lock keeps runs one at a time: a request that comes while another runs waits
// for it to end, then resets the status and runs. Answers "ok" when the run is over, or
// "cancelled" when it stopped early because POST /cancel asked it to.
void batch(Ans& ans, BatchLog& log, std::mutex& ans_lock, std::mutex& run_lock, Context& c);

// POST /cancel: the running batch stops before its next file. Answers "cancelling", or
// "no run" when none is running.
void cancel(BatchLog& log, std::mutex& ans_lock, Context& c);

// GET /outcomes: OutcomesJson of the current or last run.
void outcomes(const BatchLog& log, std::mutex& ans_lock, Context& c);

// GET /outcome-thumb?i=N: the JPEG thumbnail of the cut-out the last run wrote for its file N
// (counting from 0), taken from the run's own record; 404 for anything else.
void outcome_thumb(const BatchLog& log, std::mutex& ans_lock, Context& c);

// GET /getstatu.
void getstatu(const Ans& ans, std::mutex& ans_lock, Context& c);

}  // namespace outcrop
