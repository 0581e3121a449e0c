/*
 * Makes a uniquely named log file in $TMPDIR, falling back to /tmp, and keeps its descriptor and
 * path until remove unlinks the file.
 */
#include "sandbox/PlatformLog.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace binq::sandbox {

bool PlatformLog::create() {
    constexpr char kName[] = "/binq-sandbox.XXXXXX.log";
    // mkostemps needs the suffix length to find the six X's sitting before ".log".
    constexpr int kSuffixLength = 4;  // ".log"
    const char* tmpdir = std::getenv("TMPDIR");
    int error = 0;
    for (const char* folder : {tmpdir, "/tmp"}) {
        if (folder == nullptr || *folder == '\0') continue;
        std::string path = std::string(folder) + kName;
        mFd.reset(::mkostemps(path.data(), kSuffixLength, O_CLOEXEC | O_APPEND));
        if (mFd.valid()) {
            mPath = path;
            return true;
        }
        // When both folders fail, only the last folder's errno is reported.
        error = errno;
    }
    std::fprintf(stderr, "binq-sandbox: cannot create a log file in $TMPDIR or /tmp: %s\n", std::strerror(error));
    return false;
}

void PlatformLog::remove() {
    // Unlinks the file but leaves mFd open; clearing the path makes a second call do nothing.
    if (!mPath.empty()) ::unlink(mPath.c_str());
    mPath.clear();
}

}  // namespace binq::sandbox
