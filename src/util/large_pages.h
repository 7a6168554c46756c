// Memory for pictures: large pixel buffers on huge pages, where the system hands them out on
// request, and one heap for freed memory to linger in. A fresh 12 MP colour buffer is 36 MB: in
// 4 KiB pages that is about 9000 page faults on its first write, which on a small virtual machine
// costs 130 ms or more, longer than the step that fills it. Decoding a file always makes such a
// buffer, so every load and every file of a batch paid it.
#pragma once

#include <cstddef>

namespace outcrop {

// Buffers from this size up are asked to be backed by huge pages.
constexpr std::size_t kLargeBuffer = std::size_t(4) << 20;

// Makes every OpenCV matrix allocated from now on ask for huge pages when it is kLargeBuffer or
// larger (only a hint: where the system has none to give, or on Windows, pages are as before),
// and with the GNU C library keeps one heap for freed memory to linger in.
void PrepareMemoryForPictures();

// While one lives, blocks from kLargeBuffer up are mapped on their own and go back to the system
// as they are freed (with the GNU C library; elsewhere nothing changes). By default the C library
// raises the size from which it maps blocks once such a block is freed, up to 32 MiB, after which
// every 12 MP grayscale, threshold and encoded picture of a batch came from the heap, which kept
// what two files at once freed in between: 10-20 MiB more at a batch's peak. Only for a batch:
// the tuning steps reuse their heap blocks from one request to the next, where a block mapped
// anew costs its page faults every time. Afterwards blocks up to 32 MiB come from the heap again.
class MapLargeBlocks {
 public:
  MapLargeBlocks();
  ~MapLargeBlocks();
  MapLargeBlocks(const MapLargeBlocks&) = delete;
  MapLargeBlocks& operator=(const MapLargeBlocks&) = delete;

 private:
  static constexpr std::size_t kHeapBlocksUpTo = std::size_t(32) << 20;
};

// Gives the memory freed since back to the system, where the C library keeps it otherwise: after
// a batch, so that one run's leftovers do not add to the next run's peak.
void ReturnFreedMemory();

// Asks for huge pages for the whole 2 MiB pages inside [data, data + size); false when the system
// refused or there is no such page inside.
bool AdviseLargePages(void* data, std::size_t size);

}  // namespace outcrop
