// The floor the benchmarks are set against: a message the size of a small
// transaction frame, echoed by a second process over a Unix stream socket.
// Every benchmark that times it uses this one, so the floors agree.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"

namespace binq::bench {

// Length, header and a few words: what a small call puts on the wire.
constexpr size_t kMessageBytes = 4 + 4 + 48 + 16;

[[nodiscard]] bool makeSocketPair(UniqueFd* a, UniqueFd* b);

// Forks a child that echoes what it reads on fd until end-of-file. The
// child lets go of the descriptors in others first, so that the end-of-file
// can come.
[[nodiscard]] int startEcho(ChildProcess* echo, const UniqueFd& fd, std::initializer_list<UniqueFd*> others);

// Writes one message on fd and reads all of it back. False when the far end
// failed or went away, so that a broken floor is never timed as a fast one.
// With spinFirst it waits for the echo as the platform's callers wait for a
// reply, looking without sleeping for a short while first: the floor that
// shows how much of a call's speed is that wait and how much the path.
[[nodiscard]] bool roundTrip(int fd, bool spinFirst = false);

// A socket whose far end is an echoing child. The child is told to go by
// end-of-file and reaped when the peer goes.
class EchoPeer {
public:
    EchoPeer() = default;
    ~EchoPeer();
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    [[nodiscard]] bool start();
    int fd() const { return mNear.get(); }

private:
    UniqueFd mNear;
    ChildProcess mEcho;
};

// Many echoing children, one socket each, for the cost of waking a process
// that has slept since its last turn. Each child holds its own socket only,
// so that closing one end brings that child its end-of-file, whatever the
// order in which they go.
class EchoFan {
public:
    EchoFan() = default;
    ~EchoFan();
    EchoFan(const EchoFan&) = delete;
    EchoFan& operator=(const EchoFan&) = delete;

    [[nodiscard]] bool start(size_t count);
    size_t size() const { return mNear.size(); }
    int fd(size_t i) const { return mNear[i].get(); }

private:
    std::vector<UniqueFd> mNear;
    std::vector<ChildProcess> mEchoes;
};

}  // namespace binq::bench
