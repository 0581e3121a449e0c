// binq: lists, checks and calls the services registered with the service
// manager. Usage: cli/Texts.h.

#include "cli/CommandDriver.h"

int main(int argc, char* argv[]) { return binq::runBinq(argc, argv); }
