/*
 * Opens the trace destination. For "-" it is a close-on-exec duplicate of standard error in the
 * text form; otherwise it is the named file, created or truncated with mode 0644, in JSON form.
 */
#include "sandbox/TraceOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace binq::sandbox {

bool openTraceOutput(const std::string& where, TraceOutput* out, std::string* error) {
    const bool toStderr = where == "-";
    UniqueFd fd(toStderr ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)
                         : ::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        *error = "cannot open the trace " + (toStderr ? std::string("on standard error") : where) + ": " +
                 std::strerror(errno);
        return false;
    }
    // *out is written only on success.
    out->fd = std::move(fd);
    out->text = toStderr;
    return true;
}

}  // namespace binq::sandbox
