#include "registry/ListCommand.h"

#include <unistd.h>

#include "cli/Texts.h"
#include "platform/TextOutput.h"
#include "registry/InterfaceName.h"

namespace binq {

CommandOutcome runList(int, char* const[], const sp<IServiceManager>& manager) {
    ++optind;  // past "list"; any further words are ignored
    const Vector<String16> names = manager->listServiceNames();
    aout << texts::kFoundPrefix << static_cast<unsigned>(names.size()) << texts::kServicesSuffix
         << texts::kNewline;
    for (size_t i = 0; i < names.size(); ++i) {
        const String16 name = names[i];
        const sp<IBinder> service = manager->lookupService(name);
        // The start of the line goes out before the query, so a service that
        // hangs is seen by name.
        aout << static_cast<unsigned>(i) << texts::kListSeparator << narrowToAscii(name).c_str()
             << texts::kInterfaceOpen;
        aout.flush();
        aout << narrowToAscii(queryInterfaceName(service)).c_str() << texts::kInterfaceClose << texts::kNewline;
    }
    return {};
}

}  // namespace binq
