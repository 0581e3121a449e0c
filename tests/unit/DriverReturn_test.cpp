// Reading the driver's returns into typed values: every kind the driver
// sends, and frames cut short or naming what no driver sends.
#include <gtest/gtest.h>

#include <vector>

#include "DriverReturn.h"
#include "wire/Records.h"

namespace binq {
namespace {

using namespace protocol;
using Kind = DriverReturn::Kind;

// Decodes returns one at a time with takeReturn until the reader reaches the end. On the first
// return that fails to decode, it clears *intact and stops, keeping only the returns read before
// it. An empty frame gives no returns, with *intact true.
std::vector<DriverReturn> readAll(const std::vector<uint8_t>& frame, bool* intact) {
    std::vector<DriverReturn> returns;
    wire::ByteReader in(frame);
    *intact = true;
    while (!in.atEnd()) {
        DriverReturn r;
        if (!takeReturn(in, &r)) {
            *intact = false;
            break;
        }
        returns.push_back(std::move(r));
    }
    return returns;
}

TEST(DriverReturn, EveryKindIsReadWithWhatItCarriesAndOneFrameMayHoldMany) {
    TransactionRecord call{};
    call.code = 7;
    call.flags = 0x11;
    call.buffer = 3;
    const uint8_t data[4] = {1, 2, 3, 4};
    const uint32_t offsets[1] = {0};
    TransactionRecord failed{};
    failed.status = kPermissionDenied;
    PathRecord path{};
    path.path = 4;
    path.flags = kPathCarriesFd;
    std::vector<uint8_t> frame;
    wire::ByteWriter w(&frame);
    // Four data bytes and no offsets, so this transaction carries no objects.
    wire::putTransaction(w, kRetTransaction, call, data, {});
    wire::putTransaction(w, kRetReply, failed, {}, {});
    // A path reply: its code, the ticket, then the record as in any reply.
    std::vector<uint8_t> reply;
    wire::ByteWriter r(&reply);
    wire::putTransaction(r, kRetPathReply, TransactionRecord{}, std::vector<uint8_t>(24, 0), offsets);
    w.put(kRetPathReply).put(PathTicket{9, 0});
    // Skips the leading uint32 code that putTransaction wrote into reply, so the transaction
    // record follows the ticket directly.
    w.putBytes(reply.data() + sizeof(uint32_t), reply.size() - sizeof(uint32_t));
    wire::putCode(w, kRetDeadReply);
    wire::putRecord(w, kRetFailedReply, status_t{kTooLarge});
    wire::putRecord(w, kRetDeadBinder, uint64_t{0x55});
    // A command status carries the command it answers and then that command's status.
    w.put(kRetCommandStatus).put(uint32_t{kCmdBecomeContextManager}).put(status_t{kPermissionDenied});
    wire::putRecord(w, kRetPath, path);
    wire::putRecord(w, kRetPathOpened, PathRecord{});
    wire::putRecord(w, kRetGrant, PathRecord{});
    wire::putRecord(w, kRetGrantToken, GrantRecord{4, 5, 6, 0, 7});
    wire::putRecord(w, kRetPathIntake, uint32_t{0});
    bool intact = false;
    const auto returns = readAll(frame, &intact);
    ASSERT_TRUE(intact);
    // Twelve returns with intact true means every record was consumed exactly and none spilled
    // into the next.
    ASSERT_EQ(returns.size(), 12u);
    const Kind kinds[] = {Kind::kTransaction, Kind::kReply,      Kind::kPathReply,     Kind::kDeadReply,
                          Kind::kFailedReply, Kind::kDeadBinder, Kind::kCommandStatus, Kind::kPath,
                          Kind::kPathOpened,  Kind::kGrant,      Kind::kGrantToken,    Kind::kPathIntake};
    for (size_t i = 0; i < returns.size(); ++i) EXPECT_EQ(returns[i].kind, kinds[i]) << "return " << i;
    EXPECT_EQ(returns[0].transaction.record.flags, 0x11u);
    EXPECT_EQ(returns[0].transaction.data.size(), 4u);
    // An incoming transaction is a new call, not an answer, while the reply at index 1 answers one
    // even though it reports a failure.
    EXPECT_FALSE(returns[0].answersCall());
    EXPECT_EQ(returns[1].status, kPermissionDenied);
    EXPECT_TRUE(returns[1].answersCall());
    EXPECT_EQ(returns[2].ticket.seq, 9u);
    EXPECT_EQ(returns[2].transaction.objectCount(), 1u);
    EXPECT_FALSE(returns[2].answersCall()) << "a path reply answers a path call, not one through the driver";
    EXPECT_EQ(returns[3].status, kDeadObject);
    EXPECT_EQ(returns[4].status, kTooLarge);
    EXPECT_EQ(returns[5].cookie, 0x55u);
    EXPECT_EQ(returns[6].command, uint32_t{kCmdBecomeContextManager});
    EXPECT_EQ(returns[6].status, kPermissionDenied);
    EXPECT_TRUE(returns[7].carriesFd());
    EXPECT_FALSE(returns[8].carriesFd());
    EXPECT_EQ(returns[10].grant.tag, 7u);
    EXPECT_TRUE(returns[11].carriesFd()) << "an intake always comes with its socket";
}

TEST(DriverReturn, ARefusalThatSaysAllIsWellIsStillAFailure) {
    std::vector<uint8_t> frame;
    wire::ByteWriter out(&frame);
    // A failed reply whose status is 0 must still read as a failure, so the reader substitutes
    // kFailedTransaction.
    wire::putRecord(out, kRetFailedReply, int32_t{0});
    bool intact = false;
    const auto returns = readAll(frame, &intact);
    ASSERT_TRUE(intact);
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_EQ(returns[0].status, kFailedTransaction);
}

TEST(DriverReturn, AnUnknownCodeOrARecordCutShortStopsTheFrameAtThatReturn) {
    std::vector<uint8_t> whole;
    wire::ByteWriter out(&whole);
    wire::putRecord(out, kRetDeadBinder, uint64_t{1});
    wire::putRecord(out, kRetPath, PathRecord{});
    // Every cut inside the second record leaves the first readable alone.
    for (size_t cut = 12 + 1; cut < whole.size(); ++cut) {
        bool intact = true;
        const auto returns = readAll(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), &intact);
        EXPECT_FALSE(intact) << "cut at " << cut;
        EXPECT_EQ(returns.size(), 1u) << "cut at " << cut;
    }
    std::vector<uint8_t> unknown;
    wire::ByteWriter w(&unknown);
    // A code outside the known set fails at the first return, even with a well-formed record after
    // it.
    wire::putRecord(w, uint32_t{0x52549999}, uint64_t{0});
    bool intact = true;
    EXPECT_TRUE(readAll(unknown, &intact).empty());
    EXPECT_FALSE(intact);
    // A transaction whose sizes run past the frame.
    std::vector<uint8_t> runs;
    wire::ByteWriter t(&runs);
    TransactionRecord r{};
    r.dataSize = 100;
    // The record claims 100 data bytes, but the frame ends right after the record.
    t.put(kRetTransaction).put(r);
    // readAll resets intact to true before reading, so the false seen here comes from this frame
    // alone.
    EXPECT_TRUE(readAll(runs, &intact).empty());
    EXPECT_FALSE(intact);
}

}  // namespace
}  // namespace binq
