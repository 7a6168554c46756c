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
// and with the GNU C library keeps one heap for freed memory to linger in and maps blocks from
// kLargeBuffer up on their own, so that they go back to the system as they are freed.
void PrepareMemoryForPictures();

// Gives the memory freed since back to the system, where the C library keeps it otherwise: after
// a batch, so that one run's leftovers do not add to the next run's peak.
void ReturnFreedMemory();

// Asks for huge pages for the whole 2 MiB pages inside [data, data + size); false when the system
// refused or there is no such page inside.
bool AdviseLargePages(void* data, std::size_t size);

}  // namespace outcrop
