/*
 * Creates a pipe with both ends close-on-exec and hands each end to its own UniqueFd, which first
 * closes anything it held.
 */
#include "base/UniqueFd.h"

#include <fcntl.h>

namespace binq {

int makePipe(UniqueFd* readEnd, UniqueFd* writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -errno;
    readEnd->reset(fds[0]);
    writeEnd->reset(fds[1]);
    return 0;
}

}  // namespace binq
