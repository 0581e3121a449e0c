/*
 * Static entry points for a serving process: registering a service with the service manager,
 * claiming the context-manager role on the connection, and running the serve loop. Each returns
 * kNoInit when no manager or connection can be had. joinLoop turns SIGTERM and SIGINT into a
 * descriptor that serve can watch, then takes the pending signal and puts the old mask back.
 */
#include "platform/service/ServiceHost.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/IServiceManager.h"
#include "platform/internal/Connection.h"

namespace binq {

status_t ServiceHost::addService(const String16& name, const sp<LocalBinder>& service,
                                 const std::vector<uid_t>& allowedUids) {
    sp<IServiceManager> manager = defaultServiceManager();
    if (manager == nullptr) return kNoInit;
    return manager->addService(name, sp<IBinder>(service), allowedUids);
}

status_t ServiceHost::becomeContextManager(const sp<LocalBinder>& manager) {
    Connection* connection = Connection::self();
    if (connection == nullptr) return kNoInit;
    return connection->becomeContextManager(manager);
}

status_t ServiceHost::joinLoop() {
    Connection* connection = Connection::self();
    if (connection == nullptr) return kNoInit;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigset_t previous;
    // A signalfd sees only blocked signals, so if blocking fails, serve runs with no stop
    // descriptor.
    if (::sigprocmask(SIG_BLOCK, &signals, &previous) != 0) return connection->serve(-1);
    const int stopFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    const status_t status = connection->serve(stopFd);
    if (stopFd >= 0) {
        // Take the signal, so that restoring the mask does not deliver it.
        signalfd_siginfo info;
        (void)!::read(stopFd, &info, sizeof info);
        ::close(stopFd);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return status;
}

}  // namespace binq
