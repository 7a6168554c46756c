// Test support: the built program run as a child process on the built-in port 8080, in a fresh
// working directory, with its console in files and a stand-in browser launcher, plus what the
// kernel tells about it (threads, resident memory) and a check that the port is free.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/platform.h"

namespace outcrop::testing {

constexpr unsigned short kProgramPort = 8080;

// True in an AddressSanitizer or ThreadSanitizer build, where the program is slower and reserves
// its shadow memory up front.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// True when nothing listens on 127.0.0.1:8080 and it can be bound.
bool ProgramPortFree();
// True when something accepts a connection on 127.0.0.1:8080.
bool ProgramPortAnswers();

class ProgramProcess {
 public:
  // extra_env entries are "NAME=value", added to the test's own environment.
  explicit ProgramProcess(std::string binary, std::vector<std::string> extra_env = {});
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // The working directory the program runs in; files placed here before Start() are its own.
  const std::filesystem::path& work() const { return work_; }

  // Starts the program and waits (bounded) until it accepts connections; false if it ended first
  // or never listened.
  bool Start();
  // True while the process runs.
  bool Running();
  void Kill();

  std::string Out() const;
  std::string Err() const;
  // The first sanitizer report on standard error (from there on, shortened), or "" for none. A
  // sanitizer build of the program reports there and may go on running.
  std::string SanitizerReport() const;

  // The process id while it runs, -1 otherwise.
  long pid() const { return child_.id(); }
  // From /proc/PID/status; -1 when it cannot be read (as on Windows).
  long Threads() const;
  long RssKiB() const;

 private:
  std::string binary_;
  std::vector<std::string> env_;
  std::filesystem::path dir_, work_;
  Child child_;
};

// Waits until pred() holds, checking every 50 ms, for at most limit; returns its last value.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace outcrop::testing
