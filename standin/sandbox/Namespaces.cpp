/*
 * Moves the calling process into new network, pid and mount namespaces, first by a direct unshare
 * and, only when the kernel refuses that with EPERM, through a new user namespace created in the
 * same call. On the user-namespace path the effective uid and gid are each mapped to themselves,
 * one id apiece. mountPrivateProc belongs to the first child in the new pid namespace, once
 * enterNamespaces has succeeded.
 */
#include "sandbox/Namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/UniqueFd.h"

namespace binq::sandbox {

namespace {

// Succeeds only when the whole text goes out in one write; a short write counts as failure.
bool writeFile(const char* path, const std::string& text) {
    const UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd.valid() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

bool enterNamespaces() {
    constexpr int kFlags = CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWNS;
    if (::unshare(kFlags) == 0) return true;
    if (errno != EPERM) {
        std::fprintf(stderr, "binq-sandbox: cannot create namespaces: %s\n", std::strerror(errno));
        return false;
    }
    // Read before the second unshare, because inside the new user namespace the ids stay unmapped
    // until the maps are written. setgroups is denied before gid_map, since an unprivileged
    // process may not write gid_map otherwise.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | kFlags) != 0) {
        std::fprintf(stderr,
                     "binq-sandbox: cannot create private namespaces (%s). Run as root, or allow unprivileged "
                     "user namespaces (sysctl kernel.unprivileged_userns_clone=1 and "
                     "user.max_user_namespaces > 0).\n",
                     std::strerror(errno));
        return false;
    }
    // Keep our own ids inside, so processes see the uid they run as.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        std::fprintf(stderr, "binq-sandbox: cannot map ids into the user namespace: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

void mountPrivateProc() {
    // Making every mount under / private first keeps the new /proc mount from propagating back to
    // the host; if that fails, /proc is left as it was.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        (void)::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
}

}  // namespace binq::sandbox
