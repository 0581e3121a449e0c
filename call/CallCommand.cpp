#include "call/CallCommand.h"

#include <unistd.h>

#include "call/ArgEncoder.h"
#include "call/LenientInt.h"
#include "cli/Texts.h"
#include "platform/Parcel.h"
#include "platform/TextOutput.h"
#include "registry/InterfaceName.h"

namespace binq {

CommandOutcome runCall(int argc, char* const argv[], const sp<IServiceManager>& manager) {
    ++optind;  // past "call"
    if (optind >= argc) {
        aerr << texts::kNoServiceForCall << texts::kNewline;
        return {true, true};
    }
    if (optind + 1 >= argc) {
        aerr << texts::kNoCodeForCall << texts::kNewline;
        return {true, true};
    }
    const char* name = argv[optind++];
    const sp<IBinder> service = manager->lookupService(String16(name));
    const String16 interface = queryInterfaceName(service);
    // Parsed before the existence test, so a bad code is never what fails.
    const uint32_t code = static_cast<uint32_t>(parseLenientInt32(argv[optind++]));
    if (service == nullptr || interface.empty()) {
        aerr << texts::kServiceMissingPrefix << name << texts::kServiceMissingSuffix << texts::kNewline;
        return {true, false};
    }

    Parcel data;
    Parcel reply;
    (void)data.writeInterfaceToken(interface);
    const bool encoded = encodeCallArguments(argc, argv, data);
    // A faulty argument still sends what was encoded before it; the status
    // is not examined because the reply's rendering shows any failure.
    (void)service->sendTransaction(code, data, &reply, 0);
    aout << texts::kResultPrefix;
    reply.print(aout, 0);
    aout << texts::kNewline;
    return {!encoded, !encoded};
}

}  // namespace binq
