// The system's part of a sink: what every sink does alike, with the calls
// the routing core keeps out of its own code.
#include "driver/Sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>

namespace binq::driver {

status_t Sink::makePathParts(PathParts* parts) {
    // Under 256 bytes a draw is never cut short by a signal.
    if (::getrandom(parts->keys, sizeof parts->keys, 0) != static_cast<ssize_t>(sizeof parts->keys)) return kNoMemory;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return kNoMemory;
    parts->serverEnd.reset(ends[0]);
    parts->callerEnd.reset(ends[1]);
    parts->kept.reset(::fcntl(parts->callerEnd.get(), F_DUPFD_CLOEXEC, 0));
    return parts->kept.valid() ? kOk : kNoMemory;
}

void Sink::cutPath(int hold) { (void)::shutdown(hold, SHUT_RDWR); }

bool Sink::findEnded(std::span<const int> holds, std::vector<bool>* ended) {
    // Our hold is the caller's end itself: a shutdown by the caller shows
    // there, and so does the server closing or shutting its end.
    std::vector<pollfd> ends;
    ends.reserve(holds.size());
    for (const int hold : holds) ends.push_back(pollfd{hold, POLLRDHUP, 0});
    ended->assign(holds.size(), false);
    if (::poll(ends.data(), ends.size(), 0) <= 0) return false;
    for (size_t i = 0; i < ends.size(); ++i)
        (*ended)[i] = (ends[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    return true;
}

int Sink::makeAwaitWord(SharedWord* word, UniqueFd* handed) { return SharedWord::create(word, handed); }

}  // namespace binq::driver
