// binq list: every registered service with the interface name it reports.
#pragma once

#include "cli/CommandOutcome.h"

namespace binq {

CommandOutcome runList(int argc, char* const argv[], const sp<IServiceManager>& manager);

}  // namespace binq
