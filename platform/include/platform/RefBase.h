// Intrusive reference counting for platform objects, and the strong pointer
// that is the only code allowed to touch the counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace binq {

class RefBase {
public:
    void incStrong() const { mStrong.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the object when the last strong reference goes.
    void decStrong() const {
        if (mStrong.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    int32_t strongCount() const { return mStrong.load(std::memory_order_relaxed); }
    // Adds a strong reference unless the last one has already gone (the
    // object is being destroyed on another thread); false then.
    bool tryIncStrong() const {
        int32_t count = mStrong.load(std::memory_order_relaxed);
        while (count > 0) {
            if (mStrong.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
        }
        return false;
    }

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

protected:
    RefBase() = default;
    virtual ~RefBase() = default;

private:
    mutable std::atomic<int32_t> mStrong{0};
};

template <typename T>
class sp {
public:
    sp() = default;
    sp(std::nullptr_t) {}
    sp(T* object) : mPtr(object) {
        if (mPtr) mPtr->incStrong();
    }
    sp(const sp& other) : sp(other.mPtr) {}
    template <typename U>
    sp(const sp<U>& other) : sp(other.get()) {}
    sp(sp&& other) noexcept : mPtr(std::exchange(other.mPtr, nullptr)) {}
    ~sp() { clear(); }

    sp& operator=(sp other) noexcept {
        std::swap(mPtr, other.mPtr);
        return *this;
    }
    void clear() {
        if (T* p = std::exchange(mPtr, nullptr)) p->decStrong();
    }

    T* get() const { return mPtr; }
    T* operator->() const { return mPtr; }
    T& operator*() const { return *mPtr; }
    explicit operator bool() const { return mPtr != nullptr; }
    bool operator==(std::nullptr_t) const { return mPtr == nullptr; }
    template <typename U>
    bool operator==(const sp<U>& other) const { return mPtr == other.get(); }

private:
    T* mPtr = nullptr;
};

template <typename T, typename... Args>
sp<T> makeStrong(Args&&... args) {
    return sp<T>(new T(std::forward<Args>(args)...));
}

}  // namespace binq
