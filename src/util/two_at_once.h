// Works through items 0..count-1 two at a time, each on a thread of its own, while everything
// that can be observed keeps the order of a plain loop. An item's work (for a batch file: read,
// decode, cut, encode) runs beside the one before it; only what others can see waits its turn:
// - `work(i, turn)` runs on its own thread, at most two works at once. Before it does anything
//   that must come after the items before it (writing a file), it calls turn.Wait(): that returns
//   true once every item before it has been used and admitted, false once the run has stopped,
//   and then the work returns without doing it. An item waiting for its turn has done its work:
//   the next item starts on the core it left, so a quick file done early behind a slow one
//   leaves no core idle. An item whose result is heavy to hold calls turn.Wait(false) and keeps
//   its place instead, so that no more than two heavy items are held at once. At most three items
//   are under way (started, and not yet ended and taken up by the caller);
// - `admit(i)` runs on the calling thread right after item i-1 was used (for item 0, at the
//   start), before item i's turn comes: throwing there stops the run before item i;
// - `use(i, result)` runs on the calling thread, for the items one at a time, in order;
// - a work's failure reaches the caller at its own item's turn, after every earlier item was used.
// When anything throws, the run stops: the items still working are told (their turn.Wait() is
// false) and waited for, and only then does the failure go on, so nothing of the run is left
// working behind it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace outcrop {

// Whose turn it is to have effects, and how many items are at work, shared by the items of one
// run and the caller.
class Turns {
 public:
  // Item i's work is done: blocks until every item before it was admitted (true) or the run
  // stopped (false).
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

  // The caller's count of the items at work, and what wakes it.
  void Started() {
    std::lock_guard lock(mu_);
    ++working_;
  }
  size_t Working() {
    std::lock_guard lock(mu_);
    return working_;
  }
  // An item no longer works: it waits for its turn, or it has ended. Told once per item.
  void Rested() {
    std::lock_guard lock(mu_);
    --working_;
    ++events_;
    changed_.notify_all();
  }
  void Ended() {
    std::lock_guard lock(mu_);
    ++events_;
    changed_.notify_all();
  }
  uint64_t Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Blocks until an item rests or ends after the caller saw `seen` events.
  void AwaitEvent(uint64_t seen) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return events_ != seen; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  size_t open_ = 0;  // items below it may have effects
  bool stopped_ = false;
  size_t working_ = 0;  // items started whose work is not done
  uint64_t events_ = 0;
};

// One item's view of the turns.
class Turn {
 public:
  Turn(Turns& turns, size_t i) : turns_(turns), i_(i) {}
  // leave_core: the item's work is done and what it holds is light, so the next item may start.
  bool Wait(bool leave_core = true) const {
    if (leave_core) Rest();
    return turns_.Wait(i_);
  }
  void Rest() const {
    if (rested_) return;
    rested_ = true;
    turns_.Rested();
  }

 private:
  Turns& turns_;
  size_t i_;
  mutable bool rested_ = false;  // only the item's own thread touches it
};

template <typename Admit, typename Work, typename Use>
void ForEachTwoAtOnce(size_t count, Admit admit, Work work, Use use) {
  using Result = decltype(work(size_t{0}, std::declval<const Turn&>()));
  constexpr size_t kWorking = 2, kUnderWay = 3;
  Turns turns;
  struct Item {
    std::future<Result> result;  // ready when the work returned or threw
    std::future<void> thread;    // ends with the item's thread
  };
  std::deque<Item> under_way;  // the items started and not yet used, in order
  size_t next = 0;
  auto start = [&](size_t i) {
    auto promise = std::make_shared<std::promise<Result>>();
    Item item{promise->get_future(), {}};
    turns.Started();
    item.thread = std::async(std::launch::async, [&work, &turns, i, promise] {
      Turn turn(turns, i);
      try {
        promise->set_value(work(i, turn));
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
      turn.Rest();
      turns.Ended();
    });
    under_way.push_back(std::move(item));
  };
  auto start_what_may = [&] {
    while (next < count && under_way.size() < kUnderWay && turns.Working() < kWorking)
      start(next++);
  };
  auto ready = [](const std::future<Result>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  for (size_t i = 0; i < count; ++i) {
    try {
      admit(i);
      turns.Open(i);
      // Counted before looking, so that an item resting or ending meanwhile wakes the wait.
      for (;;) {
        uint64_t seen = turns.Events();
        start_what_may();
        if (ready(under_way.front().result)) break;
        turns.AwaitEvent(seen);
      }
      Result result = under_way.front().result.get();  // a work's failure is thrown here
      under_way.front().thread.wait();
      under_way.pop_front();
      start_what_may();
      use(i, std::move(result));
    } catch (...) {
      turns.Stop();
      for (auto& item : under_way)
        if (item.thread.valid()) item.thread.wait();
      throw;
    }
  }
}

}  // namespace outcrop
