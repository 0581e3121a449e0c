#include "registry/CheckCommand.h"

#include <unistd.h>

#include "cli/Texts.h"
#include "platform/TextOutput.h"

namespace binq {

CommandOutcome runCheck(int argc, char* const argv[], const sp<IServiceManager>& manager) {
    ++optind;  // past "check"
    if (optind >= argc) {
        aerr << texts::kNoServiceForCheck << texts::kNewline;
        return {true, true};
    }
    const char* name = argv[optind++];
    const sp<IBinder> service = manager->lookupService(String16(name));
    // The name is echoed as typed, not as the service manager stores it.
    aout << texts::kServicePrefix << name << (service != nullptr ? texts::kFound : texts::kNotFound)
         << texts::kNewline;
    return {};
}

}  // namespace binq
