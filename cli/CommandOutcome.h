// What a command handler tells the driver when it returns.
#pragma once

#include "platform/IServiceManager.h"
#include "platform/RefBase.h"

namespace binq {

struct CommandOutcome {
    bool failed = false;      // the exit status becomes 10
    bool wantsUsage = false;  // the usage text follows the command's output
};

// A handler reads its operands from argv at libc's optind, which stands on
// the command word when it is called, and moves optind past what it reads.
using CommandHandler = CommandOutcome (*)(int argc, char* const argv[], const sp<IServiceManager>& manager);

}  // namespace binq
