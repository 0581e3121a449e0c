// The driver's address, fixed at build time: an abstract Unix socket name,
// so every network namespace has a driver of its own.
#pragma once

#include "base/UniqueFd.h"

namespace binq::wire {

// A connected stream socket to the driver, kept above descriptors 0 to 2;
// invalid with errno set when no driver listens.
UniqueFd connectToDriver();
// The driver's listening socket, non-blocking; invalid with errno set.
UniqueFd listenAsDriver();

}  // namespace binq::wire
