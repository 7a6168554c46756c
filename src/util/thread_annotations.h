// Which lock guards which member, said in code so that clang (-Wthread-safety) checks every access
// a reader would otherwise have to trust; other compilers see plain mutexes and no attributes.
#pragma once

#include <mutex>

#if defined(__clang__)
#define OUTCROP_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define OUTCROP_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) OUTCROP_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY OUTCROP_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) OUTCROP_THREAD_ATTRIBUTE(guarded_by(x))
#define ACQUIRE(...) OUTCROP_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OUTCROP_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define REQUIRES(...) OUTCROP_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) OUTCROP_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

namespace outcrop {

// std::mutex with the attributes the analysis needs; the standard library's carries none.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope, as std::lock_guard does, in a form the analysis follows.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace outcrop
