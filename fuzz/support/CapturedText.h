// A file in memory for catching what a TextOutput writes, so a target can
// check the text itself rather than only that writing did not crash.
#pragma once

#include <string>

#include "base/UniqueFd.h"

namespace binq::fuzz {

class CapturedText {
public:
    CapturedText();
    bool valid() const { return mFd.valid(); }
    int fd() const { return mFd.get(); }
    // Everything written so far; the file is emptied for the next use.
    std::string take();

private:
    UniqueFd mFd;
};

// Points standard error at a CapturedText while it lives, so a message the
// code under test writes to aerr can be read back. A crash report in that
// window lands in the capture too: replay the input outside it to see one.
class StderrCapture {
public:
    explicit StderrCapture(const CapturedText& into);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

private:
    UniqueFd mSaved;
};

}  // namespace binq::fuzz
