// A mutex, its scoped holder and a condition variable that clang's
// -Wthread-safety can reason about: a field says which lock guards it
// (GUARDED_BY), a function which lock it needs (REQUIRES) or must not hold
// (EXCLUDES), and the compiler checks every access. Other compilers see
// plain std::mutex underneath and no annotations.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define BINQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define BINQ_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) BINQ_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY BINQ_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) BINQ_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) BINQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) BINQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) BINQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BINQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS BINQ_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace binq {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mMutex.lock(); }
    void unlock() RELEASE() { mMutex.unlock(); }

private:
    friend class ConditionVariable;
    std::mutex mMutex;
};

// Holds a Mutex for its scope; unlock() and lock() let it go for a while
// within the scope, as a caller that must not hold it across a call does.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mMutex(mutex) { mMutex.lock(); }
    ~MutexLock() RELEASE() {
        if (mHeld) mMutex.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() {
        mMutex.unlock();
        mHeld = false;
    }
    void lock() ACQUIRE() {
        mMutex.lock();
        mHeld = true;
    }

private:
    friend class ConditionVariable;
    Mutex& mMutex;
    bool mHeld = true;
};

// Waits release the lock while they sleep and hold it again on return, so
// to the analysis the lock is held throughout.
class ConditionVariable {
public:
    void wait(MutexLock& lock) NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock<std::mutex> inner(lock.mMutex.mMutex, std::adopt_lock);
        mCondition.wait(inner);
        inner.release();
    }
    void notifyAll() { mCondition.notify_all(); }

private:
    std::condition_variable mCondition;
};

}  // namespace binq
