// A file descriptor with one owner: closed when the owner goes, handed on
// only by moving. Every descriptor the project opens lives in one of these.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace binq {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    [[nodiscard]] int release() { return std::exchange(mFd, -1); }

    // Closes what is held, if anything, and takes fd. errno is kept, so a
    // failure path can close and still report the error that led there.
    void reset(int fd = -1) {
        const int old = std::exchange(mFd, fd);
        if (old < 0) return;
        const int saved = errno;
        ::close(old);
        errno = saved;
    }

private:
    int mFd = -1;
};

// A pipe with both ends close-on-exec. Returns 0 or a negative errno.
[[nodiscard]] int makePipe(UniqueFd* readEnd, UniqueFd* writeEnd);

}  // namespace binq
