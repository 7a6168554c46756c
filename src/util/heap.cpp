#include "util/heap.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace outcrop {

#if defined(__GLIBC__)

// glibc raises its mmap threshold after every large free, up to 32 MiB, and lets the heap keep
// free memory up to twice that: a run over large pictures would leave buffers of that size on the
// heap for good. Fixed thresholds keep what is freed within bounds. Buffers above 8 MiB (a
// decoded 1080p picture is 5.9 MiB) get their own mapping and go back when freed; the pools keep
// the few that are worth keeping warm. Up to 32 MiB of free heap is kept, enough for a step's
// short-lived buffers to come back without fresh page faults.
constexpr int kMmapThreshold = 8 << 20;
constexpr int kTrimThreshold = 32 << 20;

void GiveLargeBuffersBack() {
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

#else

// Other heaps (Windows' among them) give large blocks their own mapping already.
void GiveLargeBuffersBack() {}

#endif

}  // namespace outcrop
