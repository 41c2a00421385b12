// Clang's thread-safety analysis (-Wthread-safety): attributes that name
// which lock guards a member and which locks a function needs, takes or
// gives back, and mutex types that carry them (libstdc++'s do not). Under
// another compiler the attributes are empty and the types are plain
// wrappers of the standard ones, with the same behaviour.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define TVR_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TVR_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) TVR_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY TVR_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) TVR_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) TVR_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TVR_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define REQUIRES(...) TVR_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TVR_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) TVR_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TVR_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TVR_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TVR_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) TVR_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TVR_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) TVR_THREAD_ATTRIBUTE(lock_returned(x))
#define TRY_ACQUIRE(...) TVR_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) TVR_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))

// std::mutex as a capability. The lower-case pair lets
// std::condition_variable_any wait on it.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the caller holds the mutex through a scoped
  // holder it cannot follow (one made in another function); checks nothing.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mutex_;
};

// std::shared_mutex as a capability: exclusive or shared.
class CAPABILITY("shared mutex") SharedMutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void ReaderLock() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void ReaderUnlock() RELEASE_SHARED() { mutex_.unlock_shared(); }
  bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  bool TryReaderLock() TRY_ACQUIRE_SHARED(true) { return mutex_.try_lock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.ReaderLock();
  }
  ~ReaderLock() RELEASE() { mutex_.ReaderUnlock(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex alone for its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~WriterLock() RELEASE() { mutex_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};
