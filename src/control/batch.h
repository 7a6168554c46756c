// The batch run over a folder and its status: POST /batch crops every PNG, JPG and BMP file of the
// folder named in the request, GET /getstatu shows the per-file progress while it runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "config/step_config.h"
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

// {"f":[{"path":...,"statu":...},...],"statu":...}, compact; "f" is null for an empty list.
std::string StatusJson(const Ans& ans);

// Lists the folder config.Dir (all "*.png", then "*.jpg", then "*.bmp" matches; the folder as
// written when it exists, else as a pattern across folders), enters every
// match into ans.F, then crops them one at a time in that order, storing each result; the next
// file is read and decoded on another thread meanwhile, so two images are in memory at most. ans
// is touched only under ans_lock, which is never held during a crop. A crop that throws ends the
// run there, with that entry and the ones after it false and nothing after it written.
void BatchCrop(const StepConfig& config, Ans& ans, std::mutex& ans_lock);

// POST /batch. run_lock keeps runs one at a time: a request that comes while another runs waits
// for it to end, then resets the status and runs. Answers "ok" when the run is over.
void batch(Ans& ans, std::mutex& ans_lock, std::mutex& run_lock, Context& c);

// GET /getstatu.
void getstatu(const Ans& ans, std::mutex& ans_lock, Context& c);

}  // namespace outcrop
