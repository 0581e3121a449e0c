/*
 * Sends the descriptor query to a service and reads the name from its reply. It also reduces
 * UTF-16 names to 7-bit text for printing.
 */
#include "registry/InterfaceName.h"

#include "platform/Parcel.h"

namespace binq {

String16 queryInterfaceName(const sp<IBinder>& binder) {
    if (binder == nullptr) return String16();
    Parcel data;
    Parcel reply;
    if (binder->sendTransaction(IBinder::kDescriptorQuery, data, &reply, 0) != kOk) return String16();
    return reply.readString16();
}

String8 narrowToAscii(const String16& text) {
    String8 narrow;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Dropping zero units keeps c_str() output from ending early at an embedded NUL.
        if (unit == 0) continue;
        narrow.append(unit < 128 ? static_cast<char>(unit) : '?');
    }
    return narrow;
}

}  // namespace binq
