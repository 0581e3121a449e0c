// The driver_frames target's view of the clients it plays, and the sink that
// checks every frame the driver sends them.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/SharedWord.h"
#include "driver/Driver.h"
#include "wire/Records.h"
#include "wire/SipHash.h"

namespace binq::fuzz {

struct Seat {
    driver::ClientId id = 0;
    pid_t pid = 0;
    uid_t euid = 0;
    bool connected = false;
    std::set<uint64_t> buffers;  // every buffer id delivered to this client
};

// The uid the driver gives the context manager's seat to, besides root.
inline constexpr uid_t kManagerUid = 1000;

// Checks each frame as it is sent: it goes to a connected client, is well
// framed, and parses completely as known returns; a descriptor comes with
// exactly the one record that says so; a delivered transaction or reply
// carries a buffer id never delivered to that client before (not always a
// larger one: an answer held until its call is innermost keeps the id it
// was given when it came), the sender's credentials, and object
// records that name only what the receiver may hold. A path's end names the
// process at the other end with that process's own credentials, and the
// caller's ticket key is never the server's grant key; a grant a caller is
// given to carry names a handle it holds (or handle 0 of the context
// manager) and an object of the server, tagged under the key that server
// was given for the path. A caller is handed one await word at most, before
// the driver first tells it of a path reply it keeps, and is told only of
// replies from a process it has a path to; a path reply reaches only a
// caller with a path to the replier, with a zero tag, for the call it last
// said it waits on, by its word or a claim, once. What is kept for callers
// is charged to the repliers, and never more is given back than was
// charged.
class CheckingSink : public driver::Sink {
public:
    explicit CheckingSink(std::array<Seat, 4>& seats) : mSeats(seats) {}
    void attach(const driver::Driver& driver) { mDriver = &driver; }
    void send(driver::ClientId client, std::vector<uint8_t> frame) override;
    void send(driver::ClientId client, std::vector<uint8_t> frame, UniqueFd fd) override;
    // The ticket key the caller was given for its path to server, for
    // building replies that the driver must take; a zero key when none.
    wire::SipKey ticketKey(driver::ClientId caller, driver::ClientId server) const;
    // The caller waits on its call seq on its path to server: its await
    // word, if it has one, is set to that call.
    void awaitCall(driver::ClientId caller, driver::ClientId server, uint64_t seq);
    void chargeSender(driver::ClientId sender, size_t bytes) override { mKeptFor[sender] += bytes; }
    void refundSender(driver::ClientId sender, size_t bytes) override;
    // Checks what must hold once the driver has handled a frame.
    void settled() const;

private:
    Seat& seatOf(driver::ClientId client);
    void check(driver::ClientId client, const std::vector<uint8_t>& frame, UniqueFd* fd);
    // Counts the records that say a descriptor comes with them.
    void checkPath(const Seat& seat, uint32_t code, wire::ByteReader& in, int* carryingFd);
    void checkGrantToken(const Seat& seat, wire::ByteReader& in);
    void checkPathReply(Seat& seat, wire::ByteReader& in);
    void checkTransaction(Seat& seat, uint32_t code, wire::ByteReader& in);
    void checkDelivered(Seat& seat, uint32_t code, const wire::TransactionView& view);
    void checkObjects(const Seat& seat, const wire::TransactionView& view);

    std::array<Seat, 4>& mSeats;
    const driver::Driver* mDriver = nullptr;
    // The key each path's server was given, by server and caller.
    std::map<std::pair<driver::ClientId, driver::ClientId>, wire::SipKey> mKeys;
    // The ticket key each path's caller was given, by caller and server.
    std::map<std::pair<driver::ClientId, driver::ClientId>, wire::SipKey> mTickets;
    // Each caller's await word, and the call (server, seq) it was last set
    // to, by caller.
    std::map<driver::ClientId, SharedWord> mWords;
    std::map<driver::ClientId, std::pair<driver::ClientId, uint64_t>> mAwaited;
    // What is kept for callers on each replier's behalf.
    std::map<driver::ClientId, size_t> mKeptFor;
    // Paths whose caller has its end and whose server is yet to hear of
    // them, by server and caller; and the grants given for them meanwhile.
    std::set<std::pair<driver::ClientId, driver::ClientId>> mUnannounced;
    std::vector<std::pair<std::pair<driver::ClientId, driver::ClientId>, protocol::GrantRecord>> mEarlyGrants;
};

}  // namespace binq::fuzz
