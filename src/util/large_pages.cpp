#include "util/large_pages.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/core/mat.hpp>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace outcrop {
namespace {

// OpenCV's own allocator, which also frees what it gave (a buffer records the allocator that
// made it), with the hint added to each large buffer before anything is written into it.
class LargePageAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    cv::UMatData* u = Std()->allocate(dims, sizes, type, data, step, flags, usage);
    if (u && !data && u->size >= kLargeBuffer) AdviseLargePages(u->data, u->size);
    return u;
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return Std()->allocate(u, flags, usage);
  }
  void deallocate(cv::UMatData* u) const override { Std()->deallocate(u); }

 private:
  static cv::MatAllocator* Std() { return cv::Mat::getStdAllocator(); }
};

}  // namespace

bool AdviseLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
  std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  return end > begin && madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) == 0;
#else
  return false;
#endif
}

void PrepareMemoryForPictures() {
  static LargePageAllocator allocator;  // lives as long as any matrix it made
  cv::Mat::setDefaultAllocator(&allocator);
#if defined(__GLIBC__)
  // The C library gives each new thread a heap of its own, up to eight per core, and a heap keeps
  // what is freed in it. Connection threads and a batch's file threads come and go, so a batch of 12 MP files
  // run beside status polls left some 50 MiB more resident than the two pictures it holds. One
  // heap serves this program's few busy threads as fast (decoded pictures are mapped on their own
  // and come back to the system when freed).
  mallopt(M_ARENA_MAX, 1);
#endif
}

MapLargeBlocks::MapLargeBlocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer));
#endif
}

MapLargeBlocks::~MapLargeBlocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapBlocksUpTo));
#endif
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace outcrop
