#include "bench/SocketEcho.h"

#include <sys/socket.h>
#include <unistd.h>

#include "ReplyWait.h"

namespace binq::bench {

bool makeSocketPair(UniqueFd* a, UniqueFd* b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    a->reset(fds[0]);
    b->reset(fds[1]);
    return true;
}

namespace {

// Blocks in read between messages: a child that echoes sleeps until the
// next one comes.
int echoUntilEnd(int fd) {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        if (write(fd, buffer, static_cast<size_t>(n)) != n) break;
    }
    return 0;
}

}  // namespace

int startEcho(ChildProcess* echo, const UniqueFd& fd, std::initializer_list<UniqueFd*> others) {
    return echo->fork([&] {
        for (UniqueFd* other : others) other->reset();
        return echoUntilEnd(fd.get());
    });
}

bool roundTrip(int fd, bool spinFirst) {
    static const char message[kMessageBytes] = {'x'};
    char back[kMessageBytes];
    // No SIGPIPE when the echo is gone: that is a false here, not the end
    // of the benchmark without a word.
    if (send(fd, message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message)) return false;
    if (spinFirst) {
        ReplyWait wait;
        pollfd echo{fd, POLLIN, 0};
        (void)wait.spin(&echo, 1);
    }
    for (size_t got = 0; got < sizeof back;) {
        const ssize_t n = read(fd, back + got, sizeof back - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

EchoPeer::~EchoPeer() {
    // End-of-file first: the child then exits on its own and is reaped,
    // rather than killed by the ChildProcess going out of scope.
    mNear.reset();
    if (mEcho.running()) (void)mEcho.wait();
}

bool EchoPeer::start() {
    UniqueFd far;
    if (!makeSocketPair(&mNear, &far) || startEcho(&mEcho, far, {&mNear}) != 0) return false;
    return true;
}

EchoFan::~EchoFan() {
    // Every end-of-file before any wait: a child waited for is never one
    // that has not yet been told to go.
    mNear.clear();
    for (ChildProcess& echo : mEchoes)
        if (echo.running()) (void)echo.wait();
}

bool EchoFan::start(size_t count) {
    mNear.reserve(mNear.size() + count);
    mEchoes.reserve(mEchoes.size() + count);
    for (size_t i = 0; i < count; ++i) {
        UniqueFd near, far;
        if (!makeSocketPair(&near, &far)) return false;
        ChildProcess echo;
        // The child inherits the near ends of the children before it; it
        // lets them go, or their end-of-file would wait for it.
        if (echo.fork([&] {
                mNear.clear();
                near.reset();
                return echoUntilEnd(far.get());
            }) != 0)
            return false;
        mNear.push_back(std::move(near));
        mEchoes.push_back(std::move(echo));
    }
    return true;
}

}  // namespace binq::bench
