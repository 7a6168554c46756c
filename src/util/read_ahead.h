// Works through items 0..count-1 in order while the next item is read on a second thread, so
// that reading (for images: opening and decoding the file) overlaps with the work on the one
// before. Everything that can be observed keeps the order of a plain loop:
// - `use` runs for the items one at a time, in order, on the calling thread;
// - at most two items are held at once: the one in use and the one being read;
// - when `use` or a read throws, no later item is used; the read still under way is waited for
//   and its result dropped, and the failure reaches the caller only after that, so nothing of
//   the run is left working behind it. A read's failure surfaces at its own item's turn, after
//   every earlier item has been used.
#pragma once

#include <cstddef>
#include <future>
#include <utility>

namespace outcrop {

template <typename Read, typename Use>
void ForEachReadAhead(size_t count, Read read, Use use) {
  if (count == 0) return;
  using Item = decltype(read(size_t{0}));
  auto start = [&read](size_t i) { return std::async(std::launch::async, read, i); };
  std::future<Item> next = start(0);
  for (size_t i = 0; i < count; ++i) {
    Item item = next.get();  // a read's failure is thrown here, in its turn
    if (i + 1 < count) next = start(i + 1);
    try {
      use(i, std::move(item));
    } catch (...) {
      if (next.valid()) next.wait();  // the read ahead finishes before the failure goes on
      throw;
    }
  }
}

}  // namespace outcrop
