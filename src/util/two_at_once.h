// Works through items 0..count-1 two at a time, each on a thread of its own, while everything
// that can be observed keeps the order of a plain loop. An item's work (for a batch file: read,
// decode, cut, encode) runs beside the one before it; only what others can see waits its turn:
// - `work(i, turn)` runs on its own thread, item i+1 beside item i, at most two at once. Before
//   it does anything that must come after the items before it (writing a file), it calls
//   turn.Wait(): that returns true once every item before it has been used and admitted, false
//   once the run has stopped, and then the work returns without doing it;
// - `admit(i)` runs on the calling thread right after item i-1 was used (for item 0, at the
//   start), before item i's turn comes: throwing there stops the run before item i;
// - `use(i, result)` runs on the calling thread, for the items one at a time, in order;
// - a work's failure reaches the caller at its own item's turn, after every earlier item was used.
// When anything throws, the run stops: the items still working are told (their turn.Wait() is
// false) and waited for, and only then does the failure go on, so nothing of the run is left
// working behind it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <utility>

namespace outcrop {

// Whose turn it is to have effects, shared by the items of one run.
class Turns {
 public:
  // Blocks until every item before i was admitted (true) or the run stopped (false).
  bool Wait(size_t i) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return stopped_ || i < open_; });
    return !stopped_;
  }
  void Open(size_t i) {  // item i may have effects
    std::lock_guard lock(mu_);
    open_ = i + 1;
    changed_.notify_all();
  }
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  size_t open_ = 0;  // items below it may have effects
  bool stopped_ = false;
};

// One item's view of the turns.
class Turn {
 public:
  Turn(Turns& turns, size_t i) : turns_(turns), i_(i) {}
  bool Wait() const { return turns_.Wait(i_); }

 private:
  Turns& turns_;
  size_t i_;
};

template <typename Admit, typename Work, typename Use>
void ForEachTwoAtOnce(size_t count, Admit admit, Work work, Use use) {
  using Result = decltype(work(size_t{0}, std::declval<const Turn&>()));
  Turns turns;
  std::deque<std::future<Result>> working;  // the items started and not yet used, in order
  auto start = [&](size_t i) {
    working.push_back(std::async(std::launch::async, [&work, &turns, i] {
      return work(i, Turn(turns, i));
    }));
  };
  for (size_t i = 0; i < count && i < 2; ++i) start(i);
  for (size_t i = 0; i < count; ++i) {
    try {
      admit(i);
      turns.Open(i);
      Result result = working.front().get();  // a work's failure is thrown here, in its turn
      working.pop_front();
      if (i + 2 < count) start(i + 2);
      use(i, std::move(result));
    } catch (...) {
      turns.Stop();
      for (auto& item : working)
        if (item.valid()) item.wait();
      throw;
    }
  }
}

}  // namespace outcrop
