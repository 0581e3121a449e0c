// binq call SERVICE CODE [ARG...]: one raw transaction and its reply.
#pragma once

#include "cli/CommandOutcome.h"

namespace binq {

CommandOutcome runCall(int argc, char* const argv[], const sp<IServiceManager>& manager);

}  // namespace binq
