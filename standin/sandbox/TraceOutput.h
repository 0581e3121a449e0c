// Where --trace sends the driver's transaction trace. The sandbox opens it
// itself, before it enters its namespaces, so that a file is made with the
// caller's own rights and a relative name means what it meant to the
// caller; the descriptor is then handed to the driver.
#pragma once

#include <string>

#include "base/UniqueFd.h"

namespace binq::sandbox {

struct TraceOutput {
    UniqueFd fd;        // close-on-exec: only the driver is given it
    bool text = false;  // the short form for a terminal, not JSON lines
};

// "-" is our standard error, in the text form; anything else names a file,
// made or emptied, for JSON lines. False with *error set when it cannot be
// opened.
bool openTraceOutput(const std::string& where, TraceOutput* out, std::string* error);

}  // namespace binq::sandbox
