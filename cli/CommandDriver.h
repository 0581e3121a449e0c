// The tool's run from start to exit: takes the service manager, reads the
// options, dispatches the command and turns the outcome into the status.
#pragma once

namespace binq {

// Returns the exit status: 0, 10 or 20.
int runBinq(int argc, char* argv[]);

}  // namespace binq
