/*
 * Gives tests a view of a process through /proc (its pid, descriptors and memory) and a RawClient
 * that writes and reads driver frames with no library in between. The free functions build
 * transaction and path-call frames and send them on a path socket. RawClient reads its greeting
 * when constructed. lookup() and openPath() collect the grant tokens and paths the driver sends
 * around their answers. read() hands back any frame kept aside by openPath() before reading the
 * socket again, and it maps the await word whenever that word arrives.
 */
#include "tests/support/PlatformProbe.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/IServiceManager.h"
#include "platform/Parcel.h"
#include "tests/support/Subprocess.h"
#include "wire/DriverAddress.h"
#include "wire/Records.h"
#include "wire/ServiceManagerCodes.h"

namespace binq::test {

using namespace protocol;

pid_t driverPid() {
    const UniqueFd fd = wire::connectToDriver();
    ucred cred{};
    socklen_t length = sizeof cred;
    // SO_PEERCRED reports the credentials of the process at the other end of a connected Unix
    // socket, which here is the driver.
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return -1;
    return cred.pid;
}

pid_t findProcess(const std::string& program) {
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    // Entries that are not numbers (such as "self" or ".") give 0 from atoi and are skipped. The
    // kernel cuts comm to 15 characters, so a longer program name never matches.
    while (dirent* entry = proc == nullptr ? nullptr : readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid > 0 && readFile("/proc/" + std::to_string(pid) + "/comm") == program + "\n") {
            found = pid;
            break;
        }
    }
    if (proc != nullptr) closedir(proc);
    return found;
}

int openFds(pid_t pid) {
    int count = 0;
    // Every entry under fd is named by a number, so the only names starting with '.' are "." and
    // "..", and neither is counted.
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) count += e->d_name[0] != '.';
    closedir(dir);
    return count;
}

std::string describeFds(pid_t pid) {
    std::string out;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // readlink does not write a terminating NUL. The zeroed array and the size minus one keep
        // the target terminated; a longer target is cut short.
        char target[128] = {};
        (void)!readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
        out += std::string(e->d_name) + "->" + target + " ";
    }
    closedir(dir);
    return out;
}

int settledFds(pid_t pid, int expected) {
    int now = openFds(pid);
    // Checks every 10 ms, at most 500 times, so about five seconds. A -1 from openFds also ends
    // the wait whenever expected is not negative.
    for (int i = 0; i < 500 && now > expected; ++i) {
        usleep(10000);
        now = openFds(pid);
    }
    return now;
}

long residentKb(pid_t pid) {
    for (const std::string& line : readLines("/proc/" + std::to_string(pid) + "/status")) {
        // A line such as "VmRSS:    1234 kB" gives 1234: atol skips the spaces after the
        // six-character prefix and stops at the space before "kB".
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

RawClient::RawClient() : mSocket(wire::connectToDriver()), mReader(kMaxFrameSize) {
    std::vector<uint8_t> hello;
    // The greeting must be the first frame; an await word before it is mapped by read() and not
    // counted as that frame.
    mGreeted = mSocket.valid() && read(&hello, 2000) == 0;
}

std::vector<uint8_t> transactionFrame(uint32_t handle, uint32_t code, std::span<const uint8_t> data) {
    TransactionRecord r{};
    r.target = handle;
    r.code = code;
    wire::FrameBuilder frame;
    auto out = frame.writer();
    wire::putTransaction(out, kCmdTransaction, r, data, {});
    return frame.finish();
}

uint32_t answerOnPath(int path, std::span<const uint8_t> frame) {
    std::vector<uint8_t> answer;
    wire::FrameReader reader(kMaxFrameSize);
    // A code of 0 stands for every failure, so an answer whose own code is 0 looks the same as a
    // broken path.
    if (wire::writeAll(path, frame) != 0 || reader.next(path, &answer, 10000) != 0) return 0;
    uint32_t code = 0;
    return wire::ByteReader(answer).take(&code) ? code : 0;
}

std::vector<uint8_t> pathCallFrame(uint32_t handle, uint32_t code, std::span<const uint8_t> data,
                                   const PathCallParts& parts) {
    TransactionRecord record{};
    record.target = handle;
    record.code = code;
    record.flags = parts.flags;
    record.senderPid = parts.senderPid;
    record.senderEuid = parts.senderEuid;
    wire::FrameBuilder frame;
    auto out = frame.writer();
    // Records go in this order: revokes, grants, the last marker, the ticket, then the call. Each
    // revoke is a handle followed by a zero word.
    for (const uint32_t revoked : parts.revokes) out.put(kCmdPathRevoke).put(revoked).put(uint32_t{0});
    for (const GrantRecord& grant : parts.grants) wire::putRecord(out, kCmdPathGrant, grant);
    if (parts.last) wire::putRecord(out, kCmdPathLast, uint32_t{0});
    wire::putRecord(out, kCmdPathTicket, parts.ticket);
    wire::putTransaction(out, kCmdTransaction, record, data, {});
    return frame.finish();
}

uint32_t callOnPath(int path, uint32_t handle, int32_t senderPid, uint32_t senderEuid,
                    std::span<const GrantRecord> grants) {
    const uint8_t data[4] = {9, 8, 7, 6};
    PathCallParts parts;
    parts.grants = grants;
    parts.senderPid = senderPid;
    parts.senderEuid = senderEuid;
    return answerOnPath(path, pathCallFrame(handle, 1, data, parts));
}

bool echoes(const sp<IBinder>& service, int32_t value) {
    Parcel data;
    Parcel reply;
    int32_t back = 0;
    return data.writeInt32(value) == kOk && service->sendTransaction(1, data, &reply, 0) == kOk &&
           reply.readInt32(&back) == kOk && back == value;
}

sp<IBinder> lookup(const std::string& name) {
    const sp<IServiceManager> manager = defaultServiceManager();
    return manager == nullptr ? nullptr : manager->lookupService(String16(name.c_str()));
}

bool RawClient::sendTransaction(uint32_t handle, uint32_t code, std::span<const uint8_t> data) {
    return wire::writeAll(mSocket.get(), transactionFrame(handle, code, data)) == 0;
}

uint32_t RawClient::lookup(const std::string& name, uint64_t* buffer) {
    Parcel request;
    if (request.writeString16(String16(name.c_str())) != kOk) return 0;
    if (!sendTransaction(kContextManagerHandle, servicemanager::kLookup, {request.data(), request.dataSize()}))
        return 0;
    std::vector<uint8_t> reply;
    uint32_t code = 0;
    // In front of the reply may come a path to the object's process, and
    // the grants to carry there.
    for (;;) {
        if (read(&reply, 10000) != 0) return 0;
        wire::ByteReader ahead(reply);
        if (!ahead.take(&code)) return 0;
        // Grant and path frames pile up in mGrants and mOffered. The first frame of any other code
        // ends the loop and is parsed as the reply.
        if (GrantRecord grant{}; code == kRetGrantToken && ahead.take(&grant)) {
            mGrants.push_back(grant);
        } else if (PathRecord path{}; code == kRetPath && ahead.take(&path)) {
            // The path's socket is taken from the reader only when the record says one came with
            // it; otherwise the path is kept with an empty socket.
            UniqueFd socket = (path.flags & kPathCarriesFd) != 0 ? mReader.takeFd() : UniqueFd();
            mOffered.push_back({path, std::move(socket)});
        } else {
            break;
        }
    }
    wire::ByteReader in(reply);
    wire::TransactionView view;
    ObjectRecord object{};
    // The returned handle is the value of the object at data offset 0, so a reply without a handle
    // object there gives 0.
    if (!in.take(&code) || code != kRetReply || !wire::takeTransaction(in, &view) ||
        !wire::objectAt(view.data, 0, &object) || object.type != kObjectHandle)
        return 0;
    if (buffer != nullptr) *buffer = view.record.buffer;
    return static_cast<uint32_t>(object.value);
}

bool RawClient::openPath(uint32_t handle, PathRecord* record, UniqueFd* path) {
    const uint32_t payload[2] = {handle, 0};
    if (!sendCommand(kCmdOpenPath, payload)) return false;
    std::vector<uint8_t> frame;
    if (read(&frame, 2000) != 0) return false;
    wire::ByteReader in(frame);
    uint32_t code = 0;
    if (!in.take(&code) || code != kRetPath || !in.take(record)) return false;
    // A path that carries no descriptor leaves *path as it was.
    if ((record->flags & kPathCarriesFd) == 0) return true;
    *path = mReader.takeFd();
    // The grants to carry for what we hold of the server come right behind
    // a new path's end, in the same batch of the driver's returns.
    for (std::vector<uint8_t> next; read(&next, 50) == 0;) {
        wire::ByteReader grant(next);
        GrantRecord carried{};
        // The 50 ms wait ends the search when nothing more follows. A non-grant frame is put in
        // mHeld so the next read() returns it and it is not lost.
        if (!grant.take(&code) || code != kRetGrantToken || !grant.take(&carried)) {
            mHeld.push_back(std::move(next));
            break;
        }
        mGrants.push_back(carried);
    }
    return true;
}

std::vector<GrantRecord> RawClient::carried() const {
    std::vector<GrantRecord> grants = mGrants;
    // Clearing path gives the form a grant has on a path, as the header says.
    for (GrantRecord& grant : grants) grant.path = 0;
    return grants;
}

int RawClient::read(std::vector<uint8_t>* frame, int timeoutMs) {
    // Held frames come back at once, before the socket is read and without waiting.
    if (!mHeld.empty()) {
        *frame = std::move(mHeld.front());
        mHeld.pop_front();
        return 0;
    }
    for (;;) {
        if (const int read = mReader.next(mSocket.get(), frame, timeoutMs); read != 0) return read;
        uint32_t code = 0;
        // Await-word frames are never returned. The loop reads again with the full timeout, so one
        // such frame can make the wait last up to twice timeoutMs.
        if (!wire::ByteReader(*frame).take(&code) || code != kRetAwaitWord) return 0;
        if (SharedWord::map(mReader.takeFd(), &mAwaitWord) != 0) return -EPROTO;
    }
}

}  // namespace binq::test
