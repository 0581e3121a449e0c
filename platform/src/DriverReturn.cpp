/*
 * Decodes one driver return from the reader's position. It reads a 32-bit code, then only the
 * fields that kind of return carries, into a local value. The local value is copied to *out only
 * when every read succeeded, so an unknown code or a short record reports false and leaves *out as
 * it was.
 */
#include "DriverReturn.h"

namespace binq {

using namespace protocol;

bool takeReturn(wire::ByteReader& in, DriverReturn* out) {
    using Kind = DriverReturn::Kind;
    uint32_t code = 0;
    if (!in.take(&code)) return false;
    DriverReturn r;
    bool ok = true;
    switch (code) {
    case kRetTransaction:
        r.kind = Kind::kTransaction;
        ok = wire::takeTransaction(in, &r.transaction);
        break;
    case kRetReply:
        r.kind = Kind::kReply;
        ok = wire::takeTransaction(in, &r.transaction);
        // A reply's status is the one its transaction record carries, so an error reply still
        // parses as kReply.
        r.status = r.transaction.record.status;
        break;
    case kRetPathReply:
        r.kind = Kind::kPathReply;
        // The ticket comes before the transaction in a path reply.
        ok = in.take(&r.ticket) && wire::takeTransaction(in, &r.transaction);
        r.status = r.transaction.record.status;
        break;
    case kRetDeadReply:
        // No payload follows; the status is fixed here rather than read.
        r.kind = Kind::kDeadReply;
        r.status = kDeadObject;
        break;
    case kRetFailedReply:
        r.kind = Kind::kFailedReply;
        ok = in.take(&r.status);
        // A refusal that says all is well would read as an empty reply.
        if (ok && r.status == kOk) r.status = kFailedTransaction;
        break;
    case kRetDeadBinder:
        r.kind = Kind::kDeadBinder;
        ok = in.take(&r.cookie);
        break;
    case kRetCommandStatus:
        r.kind = Kind::kCommandStatus;
        ok = in.take(&r.command) && in.take(&r.status);
        break;
    case kRetPath:
    case kRetPathOpened:
    case kRetGrant:
        r.kind = code == kRetPath         ? Kind::kPath
                 : code == kRetPathOpened ? Kind::kPathOpened
                                          : Kind::kGrant;
        ok = in.take(&r.path);
        break;
    case kRetPathHeld:
        r.kind = Kind::kPathHeld;
        ok = in.take(&r.held);
        break;
    case kRetGrantToken:
        r.kind = Kind::kGrantToken;
        ok = in.take(&r.grant);
        break;
    case kRetPathIntake:
    case kRetAwaitWord: {
        r.kind = code == kRetPathIntake ? Kind::kPathIntake : Kind::kAwaitWord;
        // One 32-bit word follows the code and is consumed here without being checked. The
        // descriptor itself travels beside the frame, and the reader takes it.
        uint32_t zero = 0;
        ok = in.take(&zero);
        break;
    }
    // Any code not listed fails the parse, as a truncated record does.
    default: ok = false;
    }
    if (ok) *out = std::move(r);
    return ok;
}

}  // namespace binq
