// binq check SERVICE: is a service registered under this name?
#pragma once

#include "cli/CommandOutcome.h"

namespace binq {

CommandOutcome runCheck(int argc, char* const argv[], const sp<IServiceManager>& manager);

}  // namespace binq
