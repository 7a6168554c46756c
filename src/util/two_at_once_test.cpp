#include "util/two_at_once.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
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
  // Items at work (started, not yet waiting for their turn or ended) and items under way
  // (started, not yet ended), now and at most.
  std::atomic<int> working{0}, most_working{0}, under_way{0}, most_under_way{0};
  std::optional<size_t> work_fails, admit_fails, use_fails;
  std::set<size_t> heavy;  // items that keep their place while they wait for their turn
  bool zero_waits_for_two = true;

  static void Raise(std::atomic<int>& now, std::atomic<int>& most) {
    int n = ++now;
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
    }
  }

  void Go(size_t count) {
    ForEachTwoAtOnce(
        count,
        [&](size_t i) {
          if (admit_fails == i) throw std::runtime_error(Ev("admit ", i));
        },
        [&](size_t i, const Turn& turn) {
          Raise(under_way, most_under_way);
          Raise(working, most_working);
          journal.Add(Ev("work ", i));
          // Item 0 finishes its work only after item 1 has finished its own: the two run side
          // by side, and item 1 still waits for its turn. Item 1 waiting leaves its core to
          // item 2, which starts while item 0 still works.
          if (i == 0 && count > 1) {
            EXPECT_TRUE(journal.WaitFor(Ev("waiting ", 1)));
          }
          if (i == 0 && count > 2 && zero_waits_for_two) {
            EXPECT_TRUE(journal.WaitFor(Ev("work ", 2)));
          }
          if (i == 0 && !zero_waits_for_two) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (work_fails == i) {
            journal.Add(Ev("end ", i));
            --working;
            --under_way;
            throw std::runtime_error(Ev("work ", i));
          }
          journal.Add(Ev("waiting ", i));
          if (!heavy.count(i)) --working;
          journal.Add(Ev(turn.Wait(heavy.count(i) == 0) ? "effect " : "refused ", i));
          journal.Add(Ev("end ", i));
          if (heavy.count(i)) --working;
          --under_way;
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
  for (size_t count : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(count);
    Items run;
    run.Go(count);
    EXPECT_EQ(run.used, Upto(count));
    EXPECT_LE(run.most_working, 2);
    EXPECT_LE(run.most_under_way, 3);
    if (count > 1) {
      EXPECT_LT(run.journal.At("waiting 1"), run.journal.At("end 0"));
    }
    // Item 1, done early, waits for its turn while item 0 still works: item 2 starts meanwhile.
    if (count > 2) {
      EXPECT_LT(run.journal.At("work 2"), run.journal.At("end 0"));
    }
    for (size_t i = 0; i < count; ++i) {
      EXPECT_LT(run.journal.At(Ev("effect ", i)), run.journal.At(Ev("use ", i)));
      if (i > 0) {
        EXPECT_LT(run.journal.At(Ev("use ", i - 1)), run.journal.At(Ev("effect ", i)));
      }
      // Item i+2 starts only once one of the two before it is done with its work, and item i+3
      // only once item i has ended.
      if (i + 2 < count) {
        EXPECT_LT(std::min(run.journal.At(Ev("waiting ", i)), run.journal.At(Ev("waiting ", i + 1))),
                  run.journal.At(Ev("work ", i + 2)));
      }
      if (i + 3 < count) {
        EXPECT_LT(run.journal.At(Ev("end ", i)), run.journal.At(Ev("work ", i + 3)));
      }
    }
  }
}

// An item that waits for its turn holding something heavy keeps its place: the item after it
// starts only once the first one is done with its work, however long that takes.
TEST(TwoAtOnce, AHeavyItemWaitingForItsTurnKeepsItsPlace) {
  Items run;
  run.heavy = {1};
  run.zero_waits_for_two = false;
  run.Go(4);
  EXPECT_EQ(run.used, Upto(4));
  EXPECT_LE(run.most_working, 2);
  EXPECT_LT(run.journal.At("waiting 1"), run.journal.At("end 0"));
  EXPECT_LT(run.journal.At("waiting 0"), run.journal.At("work 2"));
}

// Whatever stops the run, no item after the one that stopped it has its effect, the items still
// working were waited for (their end is in the journal when the run returns), and no item was
// started more than three ahead of the last one used.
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
    EXPECT_EQ(run.under_way, 0) << "an item still working after the run returned";
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(run.journal.At(Ev("effect ", i)) >= 0, i < c.effects) << i;
      bool started = run.journal.At(Ev("work ", i)) >= 0;
      EXPECT_EQ(started, run.journal.At(Ev("end ", i)) >= 0) << i;
      if (started) {
        EXPECT_LT(i, c.used.size() + 3) << i;
      }
    }
  }
}

}  // namespace
}  // namespace outcrop
