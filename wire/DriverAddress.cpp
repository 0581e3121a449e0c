#include "wire/DriverAddress.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#ifndef BINQ_DRIVER_ADDRESS
#error "BINQ_DRIVER_ADDRESS must be set by the build"
#endif

namespace binq::wire {

namespace {

// Room for a burst of clients connecting at once, say a thousand-entry list
// run beside other tools.
constexpr int kBacklog = 512;

socklen_t fillAddress(sockaddr_un* address) {
    static constexpr char kName[] = BINQ_DRIVER_ADDRESS;
    static_assert(sizeof kName <= sizeof address->sun_path, "driver address too long");
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // A leading NUL byte puts the name in the abstract namespace.
    std::memcpy(address->sun_path + 1, kName, sizeof kName - 1);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof kName - 1);
}

// A process started with standard input, output or error closed would get
// the socket as descriptor 0, 1 or 2, and text meant for the terminal would
// go into the driver's protocol stream. Keep the socket above them.
UniqueFd aboveStandardDescriptors(UniqueFd fd) {
    if (!fd.valid() || fd.get() > STDERR_FILENO) return fd;
    return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

}  // namespace

UniqueFd connectToDriver() {
    UniqueFd fd = aboveStandardDescriptors(UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    if (!fd.valid()) return fd;
    sockaddr_un address;
    const socklen_t length = fillAddress(&address);
    while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        if (errno != EINTR) return UniqueFd();
    }
    return fd;
}

UniqueFd listenAsDriver() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return fd;
    sockaddr_un address;
    const socklen_t length = fillAddress(&address);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd.get(), kBacklog) != 0)
        return UniqueFd();
    return fd;
}

}  // namespace binq::wire
