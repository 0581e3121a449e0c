// binq: lists, checks and calls the services registered with the service
// manager. Usage: cli/Texts.h.

#include <cstdlib>

#include "cli/CommandDriver.h"
#include "platform/TextOutput.h"

int main(int argc, char* argv[]) {
    const int status = binq::runBinq(argc, argv);
#ifdef BINQ_QUICK_EXIT
    // Nothing binq holds needs taking down at exit: the kernel closes the
    // driver connection, and the driver lets go of what it held for us as for
    // any process that ends. Only buffered output must still go out; the
    // static destructors would only run cold code at the end of every command.
    binq::TextOutput::flushAll();
    std::_Exit(status);
#else
    // The checked builds take everything down, so that leak checkers see it go.
    return status;
#endif
}
