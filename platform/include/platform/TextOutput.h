// Buffered text streams on a file descriptor: aout (standard output) and aerr
// (standard error).
//
// What is written reaches the descriptor in the order written, across both
// streams: writing to one stream first drains the other. Everything pending is
// written out at process exit; a writer that is about to make a call that may
// hang flushes first, so a hung peer never hides what was already printed.
#pragma once

#include <cstddef>

namespace binq {

class TextOutput {
public:
    static constexpr size_t kBufferSize = 8192;

    constexpr explicit TextOutput(int fd) : mFd(fd) {}
    ~TextOutput() { flush(); }
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;

    void write(const char* bytes, size_t count);
    void flush();
    // True once a write to the descriptor has failed; the bytes are dropped.
    bool failed() const { return mFailed; }

    TextOutput& operator<<(const char* text);
    TextOutput& operator<<(unsigned value);

    // Writes out whatever any stream holds.
    static void flushAll();

private:
    void writeToFd(const char* bytes, size_t count);

    int mFd;
    bool mFailed = false;
    size_t mUsed = 0;
    char mBuffer[kBufferSize] = {};
};

extern TextOutput aout;
extern TextOutput aerr;

}  // namespace binq
