// Large pixel buffers on huge pages, where the system hands them out on request. A fresh 12 MP
// colour buffer is 36 MB: in 4 KiB pages that is about 9000 page faults on its first write, which
// on a small virtual machine costs 130 ms or more, longer than the step that fills it. Decoding
// a file always makes such a buffer, so every load and every file of a batch paid it.
#pragma once

#include <cstddef>

namespace outcrop {

// Buffers from this size up are asked to be backed by huge pages.
constexpr std::size_t kLargeBuffer = std::size_t(4) << 20;

// Makes every OpenCV matrix allocated from now on ask for huge pages when it is kLargeBuffer or
// larger. Only a hint: where the system has none to give (or on Windows) pages are as before.
void UseLargePagesForPictures();

// Asks for huge pages for the whole 2 MiB pages inside [data, data + size); false when the system
// refused or there is no such page inside.
bool AdviseLargePages(void* data, std::size_t size);

}  // namespace outcrop
