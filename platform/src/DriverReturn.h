// One return from the driver, parsed into a typed value before anything
// acts on it: a reader that meets a truncated or unknown record learns so
// before it has changed any state, and what it hands on says what it is.
#pragma once

#include <cstdint>

#include "base/UniqueFd.h"
#include "platform/Status.h"
#include "wire/ByteCursor.h"
#include "wire/Protocol.h"
#include "wire/Records.h"

namespace binq {

struct DriverReturn {
    enum class Kind {
        kTransaction,    // transaction: a call for one of our objects
        kReply,          // transaction: the answer to our call through the driver
        kDeadReply,      // our call's target has gone (status kDeadObject)
        kFailedReply,    // the driver refused our call (status)
        kDeadBinder,     // cookie: an object we watch has died
        kCommandStatus,  // command, status
        kPath,           // path: the answer to a request for a path
        kPathOpened,     // path: a new caller on a path to us
        kGrant,          // path: a caller's handle now names one of our objects
        kPathReply,      // ticket, transaction: a path call's reply with objects
        kGrantToken,     // grant: for us to carry to a path's server
        kPathIntake,     // fd: where the driver sends what our pool must know
        kAwaitWord,      // fd: the word that tells the driver which path call waits
        kPathHeld,       // held: a path call's reply waits in the driver for a claim
    };

    Kind kind = Kind::kDeadReply;
    // Points into the frame it was read from: valid while that frame is.
    wire::TransactionView transaction;
    protocol::PathTicket ticket{};
    protocol::PathRecord path{};
    protocol::GrantRecord grant{};
    protocol::HeldReplyRecord held{};
    uint64_t cookie = 0;
    uint32_t command = 0;
    status_t status = kOk;
    // kPath, kPathOpened: the path's end, when one travels beside it;
    // kPathIntake: the intake; kAwaitWord: the word's memory file.
    UniqueFd fd;

    // Whether it answers a call of ours through the driver.
    bool answersCall() const { return kind == Kind::kReply || kind == Kind::kDeadReply || kind == Kind::kFailedReply; }
    // Whether a descriptor travels beside it.
    bool carriesFd() const {
        return kind == Kind::kPathIntake || kind == Kind::kAwaitWord ||
               ((kind == Kind::kPath || kind == Kind::kPathOpened) && (path.flags & protocol::kPathCarriesFd) != 0);
    }
};

// Reads the return at in's position into *out and moves past it. False on an
// unknown code or a truncated record; in and *out are then not to be used.
[[nodiscard]] bool takeReturn(wire::ByteReader& in, DriverReturn* out);

}  // namespace binq
