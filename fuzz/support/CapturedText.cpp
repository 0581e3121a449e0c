/*
 * Backs CapturedText with an anonymous in-memory file and lets StderrCapture point descriptor 2 at
 * it. take rewinds, reads everything, then empties and rewinds the file. StderrCapture flushes
 * aerr at both ends so buffered text reaches the right descriptor.
 */
#include "support/CapturedText.h"

#include <sys/mman.h>
#include <unistd.h>

#include "platform/TextOutput.h"
#include "support/Check.h"

namespace binq::fuzz {

CapturedText::CapturedText() : mFd(::memfd_create("fuzz-text", MFD_CLOEXEC)) { FUZZ_CHECK(mFd.valid()); }

std::string CapturedText::take() {
    std::string text;
    char chunk[4096];
    FUZZ_CHECK(::lseek(mFd.get(), 0, SEEK_SET) == 0);
    for (;;) {
        const ssize_t n = ::read(mFd.get(), chunk, sizeof chunk);
        FUZZ_CHECK(n >= 0);
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    // Standard error shares this file's offset through dup2, so without the second rewind the next
    // message would land past the new end, after a gap of zero bytes.
    FUZZ_CHECK(::ftruncate(mFd.get(), 0) == 0 && ::lseek(mFd.get(), 0, SEEK_SET) == 0);
    return text;
}

StderrCapture::StderrCapture(const CapturedText& into) : mSaved(::dup(STDERR_FILENO)) {
    // What aerr holds from before belongs to the real standard error.
    aerr.flush();
    FUZZ_CHECK(mSaved.valid() && ::dup2(into.fd(), STDERR_FILENO) == STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    aerr.flush();
    (void)::dup2(mSaved.get(), STDERR_FILENO);
}

}  // namespace binq::fuzz
