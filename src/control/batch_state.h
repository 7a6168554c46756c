// What a batch run shares with the requests that watch or stop it: the status /getstatu shows,
// every file's outcome, the wish to cancel, all under ans_lock; and the lock that keeps runs one
// at a time.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/outcomes.h"
#include "util/thread_annotations.h"

namespace outcrop {

// One file of the status /getstatu shows.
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

// Every method takes ans_lock for its own short while; none is called with it held, and it is
// never held during a crop, so status requests are answered while a run works.
class BatchState {
 public:
  // Waits for the run under way to end, then clears what the last run left and numbers the run
  // over dir. The caller holds the returned lock for its whole run.
  [[nodiscard]] std::unique_lock<std::mutex> BeginRun(const std::string& dir) EXCLUDES(ans_lock);
  // Enters the run's files, in the order they will be cropped, all false and pending; cut_short:
  // the listing ended at the walk's budget, so more may match.
  void Add(const std::vector<std::string>& paths, bool cut_short = false) EXCLUDES(ans_lock);
  bool CancelAsked() EXCLUDES(ans_lock);
  // File i is done; its status entry turns true when its cut-out was written.
  void Mark(std::size_t i, FileOutcome out) EXCLUDES(ans_lock);
  // File i stopped the run.
  void MarkStopped(std::size_t i, cv::Size source) EXCLUDES(ans_lock);
  // The files the run did not come to get that outcome.
  void MarkLeft(Outcome kind) EXCLUDES(ans_lock);
  // The run is over; whole says it went through every file.
  void Finish(bool whole) EXCLUDES(ans_lock);
  // Asks the running batch to stop before its next file; false when none runs.
  bool Cancel() EXCLUDES(ans_lock);
  // For a file written again alone: the run lock when no run is under way (else not owned), and
  // the place of path among the last run's files, if it names one of them (the same file named
  // otherwise counts), with that file's name as the run listed it.
  [[nodiscard]] std::unique_lock<std::mutex> TryBeginFix() EXCLUDES(ans_lock);
  std::optional<std::size_t> FileOf(const std::string& path, std::string* as_listed = nullptr)
      EXCLUDES(ans_lock);

  std::string StatusJson() EXCLUDES(ans_lock);
  std::string OutcomesJson() EXCLUDES(ans_lock);
  // JPEG bytes of file i's thumbnail, "" when there is none.
  std::string Thumb(std::size_t i) EXCLUDES(ans_lock);

 private:
  std::mutex run_lock_;
  Mutex ans_lock;
  Ans ans GUARDED_BY(ans_lock);
  RunOutcomes outcomes_ GUARDED_BY(ans_lock);
  bool cancel_ GUARDED_BY(ans_lock) = false;  // the run stops before its next file
  size_t runs_ GUARDED_BY(ans_lock) = 0;      // runs begun so far
};

}  // namespace outcrop
