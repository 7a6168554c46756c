#include "util/read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace outcrop {
namespace {

// What the reader and the user did, in the order it happened across both threads.
class Journal {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // Waits (bounded, against a hang) until the event has happened.
  bool WaitFor(const std::string& event) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return Has(event); });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Where the event stands in the journal; -1 when it never happened.
  int At(const std::string& event) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i] == event) return static_cast<int>(i);
    return -1;
  }

 private:
  bool Has(const std::string& event) const {
    for (const auto& e : events_)
      if (e == event) return true;
    return false;
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

std::string Ev(const char* what, size_t i) { return what + std::to_string(i); }

struct Chain {
  Journal journal;
  std::vector<size_t> used;
  std::optional<size_t> read_fails, use_fails;

  void Go(size_t count) {
    ForEachReadAhead(
        count,
        [&](size_t i) {
          journal.Add(Ev("read ", i));
          if (read_fails == i) throw std::runtime_error("read " + std::to_string(i));
          journal.Add(Ev("read done ", i));
          return std::to_string(i);
        },
        [&](size_t i, std::string item) {
          EXPECT_EQ(item, std::to_string(i));
          journal.Add(Ev("use ", i));
          used.push_back(i);
          // The next item is read while this one is in use, so waiting for it cannot hang.
          if (i + 1 < count) {
            EXPECT_TRUE(journal.WaitFor(Ev("read ", i + 1))) << i;
          }
          if (use_fails == i) throw std::runtime_error("use " + std::to_string(i));
          journal.Add(Ev("use done ", i));
        });
  }
};

TEST(ReadAhead, UsesInOrderWhileReadingTheNextAndHoldsAtMostTwo) {
  for (size_t count : {0, 1, 2, 7}) {
    SCOPED_TRACE(count);
    Chain run;
    run.Go(count);
    std::vector<size_t> all;
    for (size_t i = 0; i < count; ++i) all.push_back(i);
    EXPECT_EQ(run.used, all);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_LT(run.journal.At(Ev("read done ", i)), run.journal.At(Ev("use ", i)));
      // Item i+2 is read only once item i is done with.
      if (i + 2 < count) {
        EXPECT_LT(run.journal.At(Ev("use done ", i)), run.journal.At(Ev("read ", i + 2)));
      }
    }
    EXPECT_EQ(run.journal.Events().size(), 4 * count);
  }
}

TEST(ReadAhead, AFailureStopsTheRunAfterTheReadUnderWayHasEnded) {
  struct Case {
    const char* what;
    std::optional<size_t> read_fails, use_fails;
    std::vector<size_t> used;
    size_t last_read;  // the last item whose read began
  } cases[] = {
      {"use of item 2 throws", std::nullopt, 2, {0, 1, 2}, 3},
      {"use of the last item throws", std::nullopt, 5, {0, 1, 2, 3, 4, 5}, 5},
      {"read of item 3 throws", 3, std::nullopt, {0, 1, 2}, 3},
      {"read of the first item throws", 0, std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Chain run;
    run.read_fails = c.read_fails;
    run.use_fails = c.use_fails;
    EXPECT_THROW(run.Go(6), std::runtime_error);
    // Nothing of the run goes on once the failure is out: the journal is complete here.
    const std::vector<std::string> events = run.journal.Events();
    EXPECT_EQ(run.used, c.used);
    EXPECT_NE(run.journal.At(Ev("read ", c.last_read)), -1);
    EXPECT_EQ(run.journal.At(Ev("read ", c.last_read + 1)), -1);
    if (!c.read_fails) {
      EXPECT_NE(run.journal.At(Ev("read done ", c.last_read)), -1);
    }
    EXPECT_EQ(run.journal.At(Ev("use done ", c.used.empty() ? 0 : c.used.back())) != -1,
              !c.use_fails && !c.used.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(run.journal.Events(), events) << "something of the run went on after it failed";
  }
}

}  // namespace
}  // namespace outcrop
