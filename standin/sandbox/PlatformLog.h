// The file the platform processes write their output to: created under
// $TMPDIR (or /tmp), removed when the run went well, kept for reading when
// it did not.
#pragma once

#include <string>

#include "base/UniqueFd.h"

namespace binq::sandbox {

class PlatformLog {
public:
    PlatformLog() = default;
    PlatformLog(const PlatformLog&) = delete;
    PlatformLog& operator=(const PlatformLog&) = delete;

    // Creates binq-sandbox.XXXXXX.log, close-on-exec. Says why on stderr and
    // returns false when no folder would take it.
    bool create();
    int fd() const { return mFd.get(); }
    const std::string& path() const { return mPath; }
    void remove();

private:
    UniqueFd mFd;
    std::string mPath;
};

}  // namespace binq::sandbox
