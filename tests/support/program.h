// Test support: the built program run as a child process on the built-in port 8080, in a fresh
// working directory, with its console in files and a stand-in browser launcher, plus what the
// kernel tells about it (threads, resident memory, sockets), a check that the port is free, and a
// test fixture that runs it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/platform.h"
#include "support/test_http.h"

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

// Skips the test while another program holds port 8080, which the program under test needs.
#define SKIP_UNLESS_PROGRAM_PORT_FREE()       \
  if (!::outcrop::testing::ProgramPortFree()) \
  GTEST_SKIP() << "port 8080 is taken by another program; the program under test needs it"

// Whether the program finds a browser launcher: the stand-in that notes its calls (first on PATH,
// before the test's own PATH), or none at all (PATH holds only an empty folder).
enum class Launcher { kStandIn, kNone };

class ProgramProcess {
 public:
  // extra_env entries are "NAME=value": the test's own environment without OUTCROP_MODE, with
  // these in place of any entries of the same names.
  explicit ProgramProcess(std::string binary, std::vector<std::string> extra_env = {},
                          Launcher launcher = Launcher::kStandIn);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // The working directory the program runs in; files placed here before Start() are its own.
  const std::filesystem::path& work() const { return work_; }

  // Starts the program and waits (bounded) until it accepts connections; false if it ended first
  // or never listened.
  bool Start();
  // Starts the program and returns at once.
  void Launch();
  // True while the process runs.
  bool Running();
  // The exit status once the program has ended, waiting for it at most limit.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  void Kill();

  // What the stand-in launcher was asked to open, a line a call ("" when never called).
  std::string BrowserCalls() const;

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
  // The sockets the process holds open (listening ones included), from /proc/PID/fd; -1 when it
  // cannot be read.
  long Sockets() const;
  // Of those, the ones listening for connections (from /proc/PID/net/tcp and tcp6), however many
  // connections come and go meanwhile; -1 when it cannot be read.
  long ListeningSockets() const;

  // A JSON POST to the running program, on a connection of its own.
  HttpResult Post(const std::string& path, const std::string& body) const;
  // The batch status as /getstatu answers it; discarded JSON when the answer is none.
  nlohmann::json Status() const;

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

#ifdef OUTCROP_BINARY
// A test of the built program (in release mode unless the fixture asks otherwise): skipped while
// another program holds port 8080, and failed when the program's sanitizer reported anything
// during the test. Files the program should find go into program.work() before program.Start().
class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(std::vector<std::string> env = {"OUTCROP_MODE=release"})
      : program(OUTCROP_BINARY, std::move(env)) {}

  void SetUp() override { SKIP_UNLESS_PROGRAM_PORT_FREE(); }
  void TearDown() override { EXPECT_EQ(program.SanitizerReport(), ""); }

  ProgramProcess program;
};
#endif

}  // namespace outcrop::testing
