/*
 * Holds the record of the current or last batch run, so that requests can read it while the run
 * works. The run lock, handed out by BeginRun or TryBeginFix, spans a whole run or a single
 * recrop, while ans_lock covers one short read or change. Add fills ans.F and outcomes_.files in
 * step, so one index names the same file in both. A run goes through BeginRun, Add, Mark or
 * MarkStopped, MarkLeft if it ends early, then Finish.
 */
#include "control/batch_state.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "http/json_text.h"
#include "util/paths.h"

namespace outcrop {

std::string StatusJson(const Ans& ans) {
  std::string out = "{\"f\":";
  if (ans.F.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < ans.F.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"path\":";
      AppendJsonString(out, ans.F[i].Path);
      out += ans.F[i].Statu ? ",\"statu\":true}" : ",\"statu\":false}";
    }
    out += ']';
  }
  out += ans.Statu ? ",\"statu\":true}" : ",\"statu\":false}";
  return out;
}

std::unique_lock<std::mutex> BatchState::BeginRun(const std::string& dir) {
  // Taken before ans_lock, so that waiting for an earlier run does not hold up status requests.
  std::unique_lock run(run_lock_);
  MutexLock lock(ans_lock);
  ans.F = {};  // drops the last run's capacity too
  ans.Statu = false;
  outcomes_ = {};
  outcomes_.running = true;
  outcomes_.number = ++runs_;
  outcomes_.dir = dir;
  // A cancel that reached the last run too late must not stop this one.
  cancel_ = false;
  return run;
}

std::unique_lock<std::mutex> BatchState::TryBeginFix() {
  return std::unique_lock(run_lock_, std::try_to_lock);
}

// The index stays valid only while the caller holds the run lock, since BeginRun empties the list.
std::optional<std::size_t> BatchState::FileOf(const std::string& path, std::string* as_listed) {
  std::vector<std::string> listed;
  {
    MutexLock lock(ans_lock);
    for (const FileOutcome& f : outcomes_.files) listed.push_back(f.path);
  }
  auto found = [&](std::size_t i) {
    if (as_listed) *as_listed = listed[i];
    return i;
  };
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (listed[i] == path) return found(i);
  // The same file named another way (the other separator on Windows, another letter case where
  // names ignore it, a link): asked of the file system, outside the lock.
  std::error_code error;
  const std::filesystem::path asked = FsPath(path);
  // With the error_code form a failed comparison yields false, so a listed file that has vanished
  // is passed over.
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (std::filesystem::equivalent(asked, FsPath(listed[i]), error)) return found(i);
  return std::nullopt;
}

void BatchState::Add(const std::vector<std::string>& paths, bool cut_short) {
  MutexLock lock(ans_lock);
  outcomes_.listing_cut_short = cut_short;
  for (const auto& path : paths) {
    ans.F.push_back({path, false});
    outcomes_.files.push_back(NewOutcome(path, Outcome::kPending, {}));
  }
}

bool BatchState::CancelAsked() {
  MutexLock lock(ans_lock);
  return cancel_;
}

void BatchState::Mark(std::size_t i, FileOutcome out) {
  MutexLock lock(ans_lock);
  // The kind is read before out is moved from below.
  ans.F[i].Statu = out.kind == Outcome::kCropped || out.kind == Outcome::kWholeFrame;
  outcomes_.files[i] = std::move(out);  // the list stays whole: runs go one at a time
}

void BatchState::MarkStopped(std::size_t i, cv::Size source) {
  MutexLock lock(ans_lock);
  outcomes_.files[i].kind = Outcome::kStopped;
  outcomes_.files[i].source = source;
}

// Only pending entries change: if file 0 was cropped and file 1 stopped the run, just file 2
// onwards get kind.
void BatchState::MarkLeft(Outcome kind) {
  MutexLock lock(ans_lock);
  for (auto& file : outcomes_.files)
    if (file.kind == Outcome::kPending) file.kind = kind;
}

void BatchState::Finish(bool whole) {
  MutexLock lock(ans_lock);
  ans.Statu = whole;
  outcomes_.running = false;
}

bool BatchState::Cancel() {
  MutexLock lock(ans_lock);
  if (outcomes_.running) cancel_ = true;
  return outcomes_.running;
}

std::string BatchState::StatusJson() {
  MutexLock lock(ans_lock);
  return outcrop::StatusJson(ans);
}

std::string BatchState::OutcomesJson() {
  MutexLock lock(ans_lock);
  return outcrop::OutcomesJson(outcomes_);
}

std::string BatchState::Thumb(std::size_t i) {
  MutexLock lock(ans_lock);
  return i < outcomes_.files.size() ? outcomes_.files[i].thumb : std::string();
}

}  // namespace outcrop
