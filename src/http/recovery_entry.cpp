#include "http/recovery_entry.h"

#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "http/access_log.h"
#include "util/platform.h"

namespace outcrop {
namespace {

constexpr std::string_view kRed = "\033[31m";
constexpr std::size_t kMaxFrames = 64;

bool IsMasked(std::string_view name) {
  return EqualsIgnoreCase(name, "Authorization") || EqualsIgnoreCase(name, "Proxy-Authorization") ||
         EqualsIgnoreCase(name, "Cookie");
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Runs symbol look-ups on one long-lived thread. The backtrace reader keeps its symbol tables per
// thread and never frees them; on the connection's own thread every failure would read the
// program's debug information anew (about a second) and leak what it read.
std::string Symbolize(std::function<std::string()> look_up) {
  struct Worker {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    Worker() {
      std::thread([this] {
        for (;;) {
          std::unique_lock lock(mu);
          wake.wait(lock, [this] { return !jobs.empty(); });
          auto job = std::move(jobs.front());
          jobs.pop_front();
          lock.unlock();
          job();
        }
      }).detach();
    }
  };
  // Never destroyed: its thread waits on it until the process ends.
  static Worker* worker = new Worker;
  std::packaged_task<std::string()> task(std::move(look_up));
  auto text = task.get_future();
  {
    std::lock_guard lock(worker->mu);
    worker->jobs.push_back([&task] { task(); });
  }
  worker->wake.notify_one();
  return text.get();
}

}  // namespace

std::string RequestDump(const Request& req) {
  std::string dump = req.method + " " + req.target + (req.version == 10 ? " HTTP/1.0" : " HTTP/1.1");
  for (const auto& h : req.headers)
    dump += "\r\n" + h.name + ": " + (IsMasked(h.name) ? std::string("*") : h.value);
  return dump;
}

std::string FailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    const std::type_info* type = CurrentExceptionType();
    return "exception of type " + (type ? boost::core::demangle(type->name()) : std::string("unknown"));
  }
}

bool IsBrokenConnection(std::string_view failure_text) {
  std::string text = Lower(failure_text);
  // The last two are Windows' texts for a reset and an aborted connection.
  return text.find("broken pipe") != std::string::npos ||
         text.find("connection reset by peer") != std::string::npos ||
         text.find("connection was forcibly closed") != std::string::npos ||
         text.find("established connection was aborted") != std::string::npos;
}

std::string CallStack() {
  // Skips this function's own frame.
  boost::stacktrace::stacktrace frames(1, kMaxFrames);
  return Symbolize([&frames] { return boost::stacktrace::to_string(frames); });
}

std::string RecoveryEntry(const RecoveryFacts& f, Mode mode) {
  std::string entry = "\n\n" + std::string(kRed) + LocalTimeText(f.when, " ") + " ";
  std::string head = "[Recovery] " + LocalTimeText(f.when) + " panic recovered:\n";
  if (f.broken_connection)
    entry += f.failure + "\n" + f.dump;
  else if (mode == kDebugMode)
    entry += head + f.dump + "\n" + f.failure + "\n" + f.trace;
  else
    entry += head + f.failure + "\n" + f.trace;
  entry += kColorReset;
  if (entry.back() != '\n') entry += '\n';
  return entry;
}

}  // namespace outcrop
