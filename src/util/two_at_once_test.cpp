#include "util/two_at_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace outcrop {
namespace {

// What the items and the caller did, in the order it happened across the threads.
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
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return IndexOf(event) >= 0; });
  }
  // Where the event stands in the journal; -1 when it never happened.
  int At(const std::string& event) {
    std::lock_guard lock(mu_);
    return IndexOf(event);
  }

 private:
  int IndexOf(const std::string& event) const {
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i] == event) return static_cast<int>(i);
    return -1;
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

std::string Ev(const char* what, size_t i) { return what + std::to_string(i); }

// A run whose items journal their steps: "work" (started), "waiting" (its work done, its turn
// asked for), "effect" or "refused" (what the turn said), "end"; and the caller's "use".
struct Items {
  Journal journal;
  std::vector<size_t> used;
  std::atomic<int> at_once{0}, most_at_once{0};
  std::optional<size_t> work_fails, admit_fails, use_fails;

  void Go(size_t count) {
    ForEachTwoAtOnce(
        count,
        [&](size_t i) {
          if (admit_fails == i) throw std::runtime_error(Ev("admit ", i));
        },
        [&](size_t i, const Turn& turn) {
          int now = ++at_once;
          for (int most = most_at_once; now > most && !most_at_once.compare_exchange_weak(most, now);) {
          }
          journal.Add(Ev("work ", i));
          // Item 0 finishes its work only after item 1 has finished its own: the two run side
          // by side, and item 1 still waits for its turn.
          if (i == 0 && count > 1) {
            EXPECT_TRUE(journal.WaitFor(Ev("waiting ", 1)));
          }
          if (work_fails == i) {
            journal.Add(Ev("end ", i));
            --at_once;
            throw std::runtime_error(Ev("work ", i));
          }
          journal.Add(Ev("waiting ", i));
          journal.Add(Ev(turn.Wait() ? "effect " : "refused ", i));
          journal.Add(Ev("end ", i));
          --at_once;
          return i * 10;
        },
        [&](size_t i, size_t result) {
          EXPECT_EQ(result, i * 10);
          journal.Add(Ev("use ", i));
          used.push_back(i);
          if (use_fails == i) throw std::runtime_error(Ev("use ", i));
        });
  }
};

std::vector<size_t> Upto(size_t n) {
  std::vector<size_t> all;
  for (size_t i = 0; i < n; ++i) all.push_back(i);
  return all;
}

TEST(TwoAtOnce, WorksTwoAtATimeAndHasEffectsAndUsesInOrder) {
  for (size_t count : {0, 1, 2, 7}) {
    SCOPED_TRACE(count);
    Items run;
    run.Go(count);
    EXPECT_EQ(run.used, Upto(count));
    EXPECT_LE(run.most_at_once, 2);
    if (count > 1) {
      EXPECT_LT(run.journal.At("waiting 1"), run.journal.At("end 0"));
    }
    for (size_t i = 0; i < count; ++i) {
      EXPECT_LT(run.journal.At(Ev("effect ", i)), run.journal.At(Ev("use ", i)));
      if (i > 0) {
        EXPECT_LT(run.journal.At(Ev("use ", i - 1)), run.journal.At(Ev("effect ", i)));
      }
      // Item i+2 starts only once item i is done with.
      if (i + 2 < count) {
        EXPECT_LT(run.journal.At(Ev("end ", i)), run.journal.At(Ev("work ", i + 2)));
      }
    }
  }
}

// Whatever stops the run, no item after the one that stopped it has its effect, the items still
// working were waited for (their end is in the journal when the run returns), and no later item
// was started.
TEST(TwoAtOnce, AFailureStopsTheRunWithNoEffectAfterIt) {
  struct Case {
    const char* what;
    std::optional<size_t> work_fails, admit_fails, use_fails;
    size_t effects;  // items 0..effects-1 have theirs
    std::vector<size_t> used;
  } cases[] = {
      {"the work of item 2 throws", 2, std::nullopt, std::nullopt, 2, {0, 1}},
      {"the work of item 0 throws", 0, std::nullopt, std::nullopt, 0, {}},
      {"the work of the last item throws", 5, std::nullopt, std::nullopt, 5, {0, 1, 2, 3, 4}},
      {"item 3 is not admitted", std::nullopt, 3, std::nullopt, 3, {0, 1, 2}},
      {"the use of item 1 throws", std::nullopt, std::nullopt, 1, 2, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Items run;
    run.work_fails = c.work_fails;
    run.admit_fails = c.admit_fails;
    run.use_fails = c.use_fails;
    EXPECT_THROW(run.Go(6), std::runtime_error);
    EXPECT_EQ(run.used, c.used);
    EXPECT_EQ(run.at_once, 0) << "an item still working after the run returned";
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(run.journal.At(Ev("effect ", i)) >= 0, i < c.effects) << i;
      bool started = run.journal.At(Ev("work ", i)) >= 0;
      EXPECT_EQ(started, run.journal.At(Ev("end ", i)) >= 0) << i;
      EXPECT_EQ(started, i <= c.effects + 1) << i;
    }
  }
}

}  // namespace
}  // namespace outcrop
