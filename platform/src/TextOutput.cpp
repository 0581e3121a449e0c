#include "platform/TextOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace binq {

// Constant-initialised, so they exist before any other static constructor runs
// and are destroyed (flushed) after ordinary program code has finished.
constinit TextOutput aout(STDOUT_FILENO);
constinit TextOutput aerr(STDERR_FILENO);

void TextOutput::writeToFd(const char* bytes, size_t count) {
    while (count > 0 && !mFailed) {
        const ssize_t n = ::write(mFd, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            mFailed = true;
            break;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void TextOutput::flush() {
    if (mUsed == 0) return;
    const size_t used = mUsed;
    mUsed = 0;
    writeToFd(mBuffer, used);
}

void TextOutput::write(const char* bytes, size_t count) {
    // Keep the two streams in the order written when both go to one file.
    TextOutput& other = (this == &aout) ? aerr : aout;
    if (this != &other) other.flush();
    if (count > kBufferSize - mUsed) {
        flush();
        if (count >= kBufferSize) {
            writeToFd(bytes, count);
            return;
        }
    }
    std::memcpy(mBuffer + mUsed, bytes, count);
    mUsed += count;
}

TextOutput& TextOutput::operator<<(const char* text) {
    write(text, std::strlen(text));
    return *this;
}

TextOutput& TextOutput::operator<<(unsigned value) {
    char digits[16];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    write(digits + at, sizeof digits - at);
    return *this;
}

void TextOutput::flushAll() {
    aout.flush();
    aerr.flush();
}

}  // namespace binq
