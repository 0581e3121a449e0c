// driver_frames: the driver's routing core driven by four clients (root, the
// service manager's uid, and two processes of one other uid) through
// fuzzer-chosen frames, disconnects and reconnects.
//
// Input: pieces, each a header byte (low 2 bits: the client; next 2 bits:
// a raw frame, a frame built from compact commands, a disconnect, a
// reconnect) and its payload: a raw frame is a u16 size and the bytes; a
// built frame a command count and, per command, a selector and small
// arguments (see appendCommand). Commands include the direct-path ones:
// asking for a path, announcing a pool, and answering a path's call with a
// reply the driver must translate, under a ticket that is the caller's own
// or made up; and, with no frame, the builder's await word set to a call
// of its own on a path, as its library sets it while the call waits, or
// that call claimed, as its library claims a reply the driver kept.
//
// Invariants, besides those CheckingSink checks on every frame sent: a frame
// from a client that is not connected is refused; the driver knows exactly
// the clients that are connected; nothing crashes or leaks.
#include <array>
#include <cstdint>
#include <vector>

#include "DriverChecks.h"
#include "InputLayouts.h"
#include "support/Check.h"
#include "support/FuzzInput.h"
#include "wire/Records.h"

namespace binq::fuzz {
namespace {

using namespace protocol;

// A small range of handles and local ids, so the commands keep meeting the
// objects earlier commands made.
uint32_t smallHandle(FuzzInput& in) { return in.byte() % 6; }
uint64_t smallLocal(FuzzInput& in) { return in.byte() % 4 + 1; }

ObjectRecord makeObject(FuzzInput& in) {
    ObjectRecord object{};
    switch (in.byte() % kDriverObjectCount) {
    case kNullObject: object.type = kObjectBinder; break;
    case kLocalObject: object.type = kObjectBinder, object.value = smallLocal(in); break;
    case kHandleObject: object.type = kObjectHandle, object.value = smallHandle(in); break;
    case kWideHandle: object.type = kObjectHandle, object.value = uint64_t{UINT32_MAX} + 1 + in.byte(); break;
    default: object.type = in.value<uint32_t>(), object.value = in.byte(); break;
    }
    return object;
}

// Who is building a frame, so that a path's reply can carry a ticket the
// driver must take: one made with the key the caller was given.
struct Builder {
    CheckingSink& sink;
    driver::ClientId sender;
};

// A path reply's ticket: a small seq, tagged as the caller would tag it, or
// with a tag of the fuzzer's choosing.
PathTicket makeTicket(FuzzInput& in, const Builder& builder, driver::ClientId caller) {
    const uint8_t choice = in.byte();
    const uint64_t seq = in.byte() % 8;
    if (choice & 1) return {seq, wire::ticketTag(builder.sink.ticketKey(caller, builder.sender), seq)};
    return {seq, in.value<uint64_t>()};
}

// A transaction or reply whose data is a marker word, the object records
// and a few spare bytes; one offset in four is skewed by a fuzzer-chosen
// amount. A path's reply names its caller's client id, a small number as
// the seats' ids are, and carries a ticket.
void appendTransaction(FuzzInput& in, uint32_t command, wire::ByteWriter& out, const Builder& builder) {
    TransactionRecord record{};
    record.target = smallHandle(in);
    record.code = in.byte();
    record.flags = in.byte() & 3;
    const bool reply = command == kCmdReply || command == kCmdPathReply;
    record.status = reply && (in.byte() & 1) ? -static_cast<int32_t>(in.byte()) : 0;
    PathTicket ticket{};
    if (command == kCmdPathReply) {
        record.node = in.byte() % 8;
        ticket = makeTicket(in, builder, record.node);
    }
    std::vector<uint8_t> data;
    std::vector<uint32_t> offsets;
    wire::ByteWriter(&data).put(uint32_t{0xAABBCCDD});
    for (size_t n = in.byte() % 4; n > 0; --n) {
        const uint8_t skew = in.byte();
        offsets.push_back(static_cast<uint32_t>(data.size()) + ((skew & 3) == 3 ? skew >> 2 : 0));
        wire::ByteWriter(&data).put(makeObject(in));
    }
    data.resize(data.size() + in.byte() % 8);
    if (command == kCmdPathReply) wire::putTransaction(out, command, ticket, record, data, offsets);
    else wire::putTransaction(out, command, record, data, offsets);
}

// Appends one command; false when it must end the frame.
bool appendCommand(FuzzInput& in, wire::ByteWriter& out, const Builder& builder) {
    switch (in.byte() % kDriverCommandCount) {
    case kSendTransaction: appendTransaction(in, kCmdTransaction, out, builder); break;
    case kSendReply: appendTransaction(in, kCmdReply, out, builder); break;
    case kAcquire: wire::putRecord(out, kCmdAcquire, smallHandle(in)); break;
    case kRelease: wire::putRecord(out, kCmdRelease, smallHandle(in)); break;
    case kFreeBuffer: wire::putRecord(out, kCmdFreeBuffer, static_cast<uint64_t>(in.byte() % 8)); break;
    case kRequestDeath: wire::putRecord(out, kCmdRequestDeath, DeathRecord{smallHandle(in), 0, in.byte()}); break;
    case kClearDeath: wire::putRecord(out, kCmdClearDeath, DeathRecord{smallHandle(in), 0, in.byte()}); break;
    case kBecomeManager: wire::putRecord(out, kCmdBecomeContextManager, static_cast<uint64_t>(in.byte() % 3)); break;
    case kOpenPath: wire::putRecord(out, kCmdOpenPath, std::array<uint32_t, 2>{smallHandle(in), 0}); break;
    case kServePaths: wire::putRecord(out, kCmdServePaths, uint32_t{in.byte()}); break;
    case kSendPathReply: appendTransaction(in, kCmdPathReply, out, builder); break;
    case kTakePaths: wire::putRecord(out, kCmdTakePaths, uint32_t{in.byte() & 1u}); break;
    case kAwaitPathCall: {
        const driver::ClientId server = in.byte() % 8;
        builder.sink.awaitCall(builder.sender, server, in.byte() % 8);
        break;
    }
    case kClaimPathReply: {
        // A caller claims only the call it waits on, as its library does.
        const driver::ClientId server = in.byte() % 8;
        const uint64_t seq = in.byte() % 8;
        builder.sink.awaitCall(builder.sender, server, seq);
        wire::putRecord(out, kCmdClaimPathReply, HeldReplyRecord{seq, server});
        // It sends the claim at once and waits on that call: nothing it
        // sends after could change which call waits before the reply goes.
        return false;
    }
    }
    return true;
}

std::vector<uint8_t> frameFrom(FuzzInput& in, bool built, const Builder& builder) {
    std::vector<uint8_t> frame;
    if (!built) {
        const std::span<const uint8_t> raw = in.bytes(in.value<uint16_t>() % 4096);
        return std::vector<uint8_t>(raw.begin(), raw.end());
    }
    wire::ByteWriter out(&frame);
    for (size_t n = in.byte() % 8; n > 0 && appendCommand(in, out, builder); --n) {
    }
    return frame;
}

class Harness {
public:
    Harness() : mSink(mSeats), mDriver(mSink, kManagerUid) {
        mSink.attach(mDriver);
        const std::array<uid_t, 4> euids = {0, kManagerUid, 2000, 2000};
        for (size_t i = 0; i < mSeats.size(); ++i) {
            mSeats[i].pid = static_cast<pid_t>(100 + i);
            mSeats[i].euid = euids[i];
            connect(mSeats[i]);
        }
    }
    ~Harness() {
        for (Seat& seat : mSeats) disconnect(seat);
        FUZZ_CHECK(mDriver.clientCount() == 0 && mDriver.nodeCount() == 0);
    }

    void piece(FuzzInput& in) {
        const uint8_t header = in.byte();
        Seat& seat = mSeats[header & 3];
        switch ((header >> 2) & 3) {
        case kRawFrame:
        case kBuiltFrame:
            deliver(seat, frameFrom(in, ((header >> 2) & 3) == kBuiltFrame, Builder{mSink, seat.id}));
            break;
        case kDisconnect: disconnect(seat); break;
        case kReconnect: if (!seat.connected) connect(seat); break;
        }
        size_t connected = 0;
        for (const Seat& s : mSeats) connected += s.connected ? 1 : 0;
        FUZZ_CHECK(mDriver.clientCount() == connected);
    }

private:
    void connect(Seat& seat) {
        seat = Seat{mNextId++, seat.pid, seat.euid, true, {}};
        mDriver.onConnect(seat.id, seat.pid, seat.euid);
    }
    void disconnect(Seat& seat) {
        if (!seat.connected) return;
        // Marked first: nothing may be sent to a client that is leaving.
        seat.connected = false;
        mDriver.onDisconnect(seat.id);
    }
    void deliver(Seat& seat, const std::vector<uint8_t>& frame) {
        const bool accepted = mDriver.onFrame(seat.id, frame);
        mSink.settled();
        if (!seat.connected) FUZZ_CHECK(!accepted);
        // As the server does: a client that broke the protocol is dropped.
        if (!accepted) disconnect(seat);
    }

    std::array<Seat, 4> mSeats;
    CheckingSink mSink;
    driver::Driver mDriver;
    driver::ClientId mNextId = 1;
};

}  // namespace
}  // namespace binq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    binq::fuzz::FuzzInput in(data, size);
    binq::fuzz::Harness harness;
    while (!in.atEnd()) harness.piece(in);
    return 0;
}
