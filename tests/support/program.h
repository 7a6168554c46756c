// Test support: the built program run as a child process on the built-in port 8080, in a fresh
// working directory, with its console in files and a stand-in browser launcher, plus what the
// kernel tells about it (threads, resident memory) and a check that the port is free.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Starts binary as a child with exactly env ("NAME=value" entries), in work_dir, its standard
// output and standard error written to the files out and err. Returns the child's pid; a child
// that cannot open those files, enter work_dir or run binary ends with status 127.
pid_t Spawn(const std::string& binary, const std::vector<std::string>& env,
            const std::filesystem::path& work_dir, const std::filesystem::path& out,
            const std::filesystem::path& err);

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
  pid_t pid() const { return pid_; }
  // True while the process runs; once it has ended, exit_status() tells how.
  bool Running();
  // The raw wait status of an ended process.
  int wait_status() const { return status_; }
  void Kill();

  std::string Out() const;
  std::string Err() const;
  // The first sanitizer report on standard error (from there on, shortened), or "" for none. A
  // sanitizer build of the program reports there and may go on running.
  std::string SanitizerReport() const;

  // From /proc/PID/status; -1 when it cannot be read.
  long Threads() const;
  long RssKiB() const;

 private:
  std::string binary_;
  std::vector<std::string> env_;
  std::filesystem::path dir_, work_;
  pid_t pid_ = -1;
  int status_ = 0;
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
