// Looking at a sandbox's platform from a test running inside it: its
// processes, their descriptors and memory, and a raw client that speaks the
// driver protocol itself, for playing a careless or hostile process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "base/SharedWord.h"
#include "base/UniqueFd.h"
#include "platform/IBinder.h"
#include "platform/RefBase.h"
#include "wire/Framing.h"
#include "wire/Protocol.h"

namespace binq::test {

// The driver's pid, from the kernel's view of a connection to it.
pid_t driverPid();
// The pid of the first process of this sandbox running program; -1 if none.
pid_t findProcess(const std::string& program);
// Open descriptors of a process; -1 when it cannot be read.
int openFds(pid_t pid);
// What each descriptor of a process names, for a failure's message.
std::string describeFds(pid_t pid);
// Waits a bounded while for a process's descriptors to fall to expected, as
// closes reach the driver asynchronously; returns the last count.
int settledFds(pid_t pid, int expected);
// Resident memory of a process in KiB; -1 when it cannot be read.
long residentKb(pid_t pid);

// A whole frame holding one transaction to handle, with data and no objects.
std::vector<uint8_t> transactionFrame(uint32_t handle, uint32_t code, std::span<const uint8_t> data);
// What a call on a path carries besides its code and data: the records in
// front of it, in the order a caller sends them, and fields of its record.
struct PathCallParts {
    std::span<const uint32_t> revokes;
    std::span<const protocol::GrantRecord> grants;
    protocol::PathTicket ticket{1, 0};
    uint32_t flags = 0;
    int32_t senderPid = 0;
    uint32_t senderEuid = 0;
    bool last = false;  // the caller lets go of the path once answered
};
// A whole frame holding one call to handle on a path.
std::vector<uint8_t> pathCallFrame(uint32_t handle, uint32_t code, std::span<const uint8_t> data,
                                   const PathCallParts& parts = {});
// Sends one whole frame on a direct path and returns the code of the answer;
// 0 when the path broke or nothing came within ten seconds.
uint32_t answerOnPath(int path, std::span<const uint8_t> frame);
// A call of code 1 with four bytes of data on a raw path socket, with sender
// fields of the caller's choosing and the grants it carries in front; the
// code of its answer, 0 if the path closed.
uint32_t callOnPath(int path, uint32_t handle, int32_t senderPid, uint32_t senderEuid,
                    std::span<const protocol::GrantRecord> grants = {});

// Calls code 1 of service with value, and whether an echo gave it back.
bool echoes(const sp<IBinder>& service, int32_t value);
// The service registered under name, looked up through the library; null
// when there is none or no platform.
sp<IBinder> lookup(const std::string& name);

// A connection to the driver that sends and reads frames as they are, with
// no library in between.
class RawClient {
public:
    // Connects and reads the greeting; valid() tells whether both worked.
    RawClient();
    bool valid() const { return mGreeted; }
    int fd() const { return mSocket.get(); }

    // Sends one transaction to handle, with data and no objects.
    [[nodiscard]] bool sendTransaction(uint32_t handle, uint32_t code, std::span<const uint8_t> data);
    // Looks name up with the service manager and returns the handle the
    // driver gave us for it, or 0. The handle is held by the reply's buffer,
    // whose id goes to *buffer when asked for.
    uint32_t lookup(const std::string& name, uint64_t* buffer = nullptr);
    // Sends one command with its payload.
    template <typename T>
    [[nodiscard]] bool sendCommand(uint32_t command, const T& payload) {
        wire::FrameBuilder frame;
        frame.writer().put(command).put(payload);
        return wire::writeAll(mSocket.get(), frame.finish()) == 0;
    }
    // Asks for a direct path to handle's process; the driver's answer goes
    // to *record and a new path's socket to *path. Grants the driver gives
    // us to carry there on the way join grants().
    [[nodiscard]] bool openPath(uint32_t handle, protocol::PathRecord* record, UniqueFd* path);
    // Reads the next frame; 0 or a negative errno.
    int read(std::vector<uint8_t>* frame, int timeoutMs);
    // The oldest descriptor that came with a frame read and not yet taken.
    UniqueFd takeFd() { return mReader.takeFd(); }
    // The grants the driver gave us to carry, as lookups and new paths met
    // them.
    const std::vector<protocol::GrantRecord>& grants() const { return mGrants; }
    // The same as they travel on a path, which names no process.
    std::vector<protocol::GrantRecord> carried() const;
    // A path the driver handed us unasked, with a lookup's reply.
    struct OfferedPath {
        protocol::PathRecord record;
        UniqueFd socket;
    };
    std::vector<OfferedPath>& offered() { return mOffered; }
    // The word the driver gave us with the first path reply it kept for
    // us, which says which path call of ours waits; read() maps it as it
    // comes.
    SharedWord& awaitWord() { return mAwaitWord; }

private:
    UniqueFd mSocket;
    wire::FrameReader mReader;
    std::vector<protocol::GrantRecord> mGrants;
    std::vector<OfferedPath> mOffered;
    // A frame read while looking for grants, for the next read().
    std::deque<std::vector<uint8_t>> mHeld;
    SharedWord mAwaitWord;
    bool mGreeted = false;
};

}  // namespace binq::test
