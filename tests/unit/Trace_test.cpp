// The transaction trace as the driver feeds it: one line per call once it
// has ended, in either form, with the times of a clock the test sets; and a
// traced driver keeps every call to itself.
#include "driver/Trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "tests/support/DriverFrames.h"

namespace binq::driver {
namespace {

// 2001-09-09T01:46:40.123456789Z, and any monotonic start.
constexpr int64_t kWall = 1000000000LL * 1000000000LL + 123456789;
// The calls' times print relative to the clock at the trace's start, so a call made before later()
// moves the clock starts at 0.000.
constexpr int64_t kStart = 5000000;
// The one instant testClock hands the Trace; startTrace resets it and later() moves only its
// monotonic part, so every line keeps the same wall time.
Trace::Instant gNow{kWall, kStart};
Trace::Instant testClock() { return gNow; }
// The command names of the test's processes; 300's cannot be read.
std::string testNames(pid_t pid) {
    // Pid 300 gets an empty name, which the trace writes as null; pid 400's name holds quotes so
    // their escaping is checked.
    return pid == 100 ? "svcmgr" : pid == 400 ? "counter \"service\"" : "";
}

class TraceTest : public testing::Test {
protected:
    // Connection ids for the context manager (pid 100), the client (pid 300, euid 2000) and the
    // server (pid 400), as startTrace connects them.
    static constexpr ClientId kManager = 1, kClient = 3, kServer = 4;

    void SetUp() override { startTrace(Trace::Form::kJson); }

    // Can be called again after endTrace to trace in another form; it resets the clock, so a
    // restarted trace also begins at kStart.
    void startTrace(Trace::Form form) {
        UniqueFd writeEnd;
        ASSERT_EQ(makePipe(&mRead, &writeEnd), 0);
        // The read end is non-blocking so written() takes what is there and returns instead of
        // waiting for more.
        ASSERT_EQ(::fcntl(mRead.get(), F_SETFL, O_NONBLOCK), 0);
        gNow = {kWall, kStart};
        trace = std::make_unique<Trace>(std::move(writeEnd), form, testClock, testNames);
        driver.setObserver(trace.get());
        driver.onConnect(kManager, 100, 0);
        ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdBecomeContextManager).put(uint64_t{50}).bytes));
        driver.onConnect(kClient, 300, 2000);
        driver.onConnect(kServer, 400, 0);
        // The setup's own frames to the processes are dropped so each test sees only what its
        // calls cause.
        sink.frames.clear();
    }

    // Everything written so far.
    std::string written() {
        std::string text;
        char buffer[4096];
        // Reading stops once the pipe is empty, where the non-blocking read fails, or closed.
        ssize_t n;
        while ((n = ::read(mRead.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    // Durations come from the monotonic part: later(153211) before a reply makes that call last
    // 153.211 us.
    void later(int64_t ns) { gNow.monotonicNs += ns; }
    void endTrace() {
        // The observer is cleared before the Trace is destroyed so the driver is left pointing at
        // no destroyed Trace; the destruction writes the calls still waiting.
        driver.setObserver(nullptr);
        trace.reset();
    }

    // The server registers its object localId under name; the manager
    // answers with stored, as the service manager's add does.
    void add(const std::u16string& name, uint64_t localId, int32_t stored) {
        std::vector<uint8_t> data;
        wire::ByteWriter in(&data);
        // The name goes as a 32-bit count of UTF-16 units, the units, and a zero unit.
        in.put(static_cast<int32_t>(name.size()));
        for (const char16_t unit : name) in.put(unit);
        in.put(char16_t{0});
        // For "demo.a", 4 + 6 × 2 + 2 = 18 bytes get one more zero unit, so the object record
        // starts at offset 20, a multiple of 4.
        if (data.size() % 4 != 0) in.put(char16_t{0});
        const uint32_t offset = static_cast<uint32_t>(data.size());
        // The server's object, with localId in both id fields; the offsets list below gives where
        // it lies in data.
        in.put(ObjectRecord{kObjectBinder, 0, localId, localId});
        TransactionRecord call{};
        // A zeroed record carrying code 2, sent by the server; the reply after it comes from the
        // manager.
        call.code = 2;
        Frame frame;
        wire::ByteWriter out(&frame.bytes);
        wire::putTransaction(out, kCmdTransaction, call, data, std::vector<uint32_t>{offset});
        ASSERT_TRUE(driver.onFrame(kServer, frame.bytes));
        std::vector<uint8_t> answer;
        // The manager's answer holds only stored; the names test shows 0 lets the name hold and -1
        // does not.
        wire::ByteWriter(&answer).put(stored);
        Frame reply;
        wire::ByteWriter replyOut(&reply.bytes);
        wire::putTransaction(replyOut, kCmdReply, TransactionRecord{}, answer, std::vector<uint32_t>{});
        ASSERT_TRUE(driver.onFrame(kManager, reply.bytes));
    }

    RecordingSink sink;
    Driver driver{sink};
    std::unique_ptr<Trace> trace;

private:
    UniqueFd mRead;
};

TEST_F(TraceTest, AnsweredCallIsOneLineWrittenWhenItsReplyComes) {
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 42, {}, 0x10).bytes));
    EXPECT_EQ(written(), "") << "a line before the call has ended";
    // 153211 ns later, duration_us and answered_us read 153.211, while time keeps the call's wall
    // time cut to microseconds.
    later(153211);
    const ObjectRecord null{kObjectBinder, 0, 0, 0};
    // The reply holds two object records, counted as reply_objects 2; the call's flags 0x10 print
    // as 16.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0, {null, null}).bytes));
    EXPECT_EQ(written(),
              "{\"time\":\"2001-09-09T01:46:40.123456Z\",\"sender_pid\":300,\"sender_euid\":2000,\"receiver_pid\":100,"
              "\"handle\":0,\"code\":42,\"flags\":16,\"data_size\":4,\"objects\":0,\"status\":0,\"reply_size\":52,"
              "\"reply_objects\":2,\"duration_us\":153.211,\"route\":\"driver\",\"sender_name\":null,"
              "\"receiver_name\":\"svcmgr\",\"services\":null,\"start_us\":0.000,\"delivered_us\":0.000,"
              "\"answered_us\":153.211}\n");
    // The caller still gets its reply as ever.
    EXPECT_EQ(codeOf(sink.next(kClient)), kRetReply);
}

// Lines appear in the order the calls ended, and every time reads 0.000 since the clock never
// moves.
TEST_F(TraceTest, CallsWithoutAReplySayHowTheyEnded) {
    // A failed reply: the receiver's status, and no data.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 1).bytes));
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0, {}, 0, kUnknownTransaction).bytes));
    // One-way: passed on, no reply to wait for.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 2, {}, kFlagOneway).bytes));
    // A handle that names nothing: no receiver.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 9, 3).bytes));
    // Refused by the driver: an object record of an unknown type.
    const ObjectRecord bogus{0x12345678, 0, 1, 1};
    // The refused call counts its record in data_size 28 and objects 1, and like the call to
    // handle 9 has no delivered_us since it reached no receiver.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 4, {bogus}).bytes));
    // The receiver dies with the call.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 5).bytes));
    // Only this disconnect ends the fifth call, so its line, status -32 but with delivered_us
    // kept, comes last.
    driver.onDisconnect(kManager);
    // The part every line shares, since the client makes all five calls at the same wall time.
    const std::string head = "{\"time\":\"2001-09-09T01:46:40.123456Z\",\"sender_pid\":300,\"sender_euid\":2000,";
    EXPECT_EQ(written(),
              head + "\"receiver_pid\":100,\"handle\":0,\"code\":1,\"flags\":0,\"data_size\":4,\"objects\":0,"
                     "\"status\":-56,\"reply_size\":0,\"reply_objects\":0,\"duration_us\":0.000,"
                     "\"route\":\"driver\",\"sender_name\":null,\"receiver_name\":\"svcmgr\",\"services\":null,"
                     "\"start_us\":0.000,\"delivered_us\":0.000,\"answered_us\":0.000}\n" +
                  head + "\"receiver_pid\":100,\"handle\":0,\"code\":2,\"flags\":1,\"data_size\":4,\"objects\":0,"
                         "\"status\":0,\"reply_size\":null,\"reply_objects\":null,\"duration_us\":0.000,"
                         "\"route\":\"driver\",\"sender_name\":null,\"receiver_name\":\"svcmgr\",\"services\":null,"
                         "\"start_us\":0.000,\"delivered_us\":0.000,\"answered_us\":null}\n" +
                  head + "\"receiver_pid\":null,\"handle\":9,\"code\":3,\"flags\":0,\"data_size\":4,\"objects\":0,"
                         "\"status\":-32,\"reply_size\":null,\"reply_objects\":null,\"duration_us\":0.000,"
                         "\"route\":\"driver\",\"sender_name\":null,\"receiver_name\":null,\"services\":null,"
                         "\"start_us\":0.000,\"delivered_us\":null,\"answered_us\":null}\n" +
                  head + "\"receiver_pid\":100,\"handle\":0,\"code\":4,\"flags\":0,\"data_size\":28,\"objects\":1,"
                         "\"status\":-22,\"reply_size\":null,\"reply_objects\":null,\"duration_us\":0.000,"
                         "\"route\":\"driver\",\"sender_name\":null,\"receiver_name\":\"svcmgr\",\"services\":null,"
                         "\"start_us\":0.000,\"delivered_us\":null,\"answered_us\":null}\n" +
                  head + "\"receiver_pid\":100,\"handle\":0,\"code\":5,\"flags\":0,\"data_size\":4,\"objects\":0,"
                         "\"status\":-32,\"reply_size\":null,\"reply_objects\":null,\"duration_us\":0.000,"
                         "\"route\":\"driver\",\"sender_name\":null,\"receiver_name\":\"svcmgr\",\"services\":null,"
                         "\"start_us\":0.000,\"delivered_us\":0.000,\"answered_us\":null}\n");
}

TEST_F(TraceTest, CallsStillWaitingAreWrittenWhenTheTraceEnds) {
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 7).bytes));
    EXPECT_EQ(written(), "");
    // Destroying the trace writes the waiting call with status, reply sizes and duration null.
    endTrace();
    EXPECT_EQ(written(),
              "{\"time\":\"2001-09-09T01:46:40.123456Z\",\"sender_pid\":300,\"sender_euid\":2000,\"receiver_pid\":100,"
              "\"handle\":0,\"code\":7,\"flags\":0,\"data_size\":4,\"objects\":0,\"status\":null,\"reply_size\":null,"
              "\"reply_objects\":null,\"duration_us\":null,\"route\":\"driver\",\"sender_name\":null,"
              "\"receiver_name\":\"svcmgr\",\"services\":null,\"start_us\":0.000,\"delivered_us\":0.000,"
              "\"answered_us\":null}\n");
}

TEST_F(TraceTest, TextFormIsOneShortLineACall) {
    endTrace();
    startTrace(Trace::Form::kText);
    // In the text form the large code prints in hex and small ones in decimal; the call to handle
    // 9 reads dead object with receiver nobody, and the one still waiting at endTrace reads never
    // answered.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 0x5F4E5446).bytes));
    // 42500 ns later the answered call shows 42.500 us.
    later(42500);
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdReply, 0, 0).bytes));
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 2, {}, kFlagOneway).bytes));
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 9, 3).bytes));
    ASSERT_TRUE(driver.onFrame(kClient, Frame().transaction(kCmdTransaction, 0, 4).bytes));
    endTrace();
    EXPECT_EQ(written(),
              "01:46:40.123456 pid 300 -> handle 0 (svcmgr[100]) code 0x5f4e5446 flags 0x0, 4 bytes 0 objects"
              " -> ok, reply 4 bytes 0 objects, 42.500 us (driver)\n"
              "01:46:40.123456 pid 300 -> handle 0 (svcmgr[100]) code 2 flags 0x1, 4 bytes 0 objects"
              " -> passed on, one-way, 0.000 us (driver)\n"
              "01:46:40.123456 pid 300 -> handle 9 (nobody) code 3 flags 0x0, 4 bytes 0 objects"
              " -> dead object, 0.000 us (driver)\n"
              "01:46:40.123456 pid 300 -> handle 0 (svcmgr[100]) code 4 flags 0x0, 4 bytes 0 objects"
              " -> never answered (driver)\n");
}

TEST_F(TraceTest, CallsNameTheProcessesAndTheServicesTheyReach) {
    // demo.a and demo.b both name object 7, so calls to it list both.
    add(u"demo.a", 7, 0);
    add(u"demo.b", 7, 0);
    add(u"demo.c", 8, -1);  // refused: no name
    add(u"demo.d", 8, 0);
    add(u"demo.d", 9, 0);   // given again: the name moves
    (void)written();
    // The manager holds handles 1 to 3 for objects 7, 8 and 9.
    for (uint32_t handle = 1; handle <= 3; ++handle)
        ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdTransaction, handle, 5, {}, kFlagOneway).bytes));
    driver.onDisconnect(kServer);  // the objects die, and their names with them
    // Handle 1 again after its object died: receiver and services are now null.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdTransaction, 1, 5, {}, kFlagOneway).bytes));
    std::string names;
    // Captures sender, receiver and services; each match is rewritten as sender -> services
    // receiver.
    const std::regex field("\"sender_name\":(.*),\"receiver_name\":(.*),\"services\":(.*),\"start_us\"");
    const std::string text = written();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it)
        names += (*it)[1].str() + " -> " + (*it)[3].str() + " " + (*it)[2].str() + "\n";
    EXPECT_EQ(names,
              "\"svcmgr\" -> [\"demo.a\",\"demo.b\"] \"counter \\\"service\\\"\"\n"
              "\"svcmgr\" -> null \"counter \\\"service\\\"\"\n"
              "\"svcmgr\" -> [\"demo.d\"] \"counter \\\"service\\\"\"\n"
              "\"svcmgr\" -> null null\n");
}

TEST_F(TraceTest, NamesAreJsonStrings) {
    // Quote, backslash and newline must come out escaped, while é passes through as its UTF-8
    // bytes.
    add(u"q\"\\\n\u00e9", 7, 0);
    (void)written();
    ASSERT_TRUE(driver.onFrame(kManager, Frame().transaction(kCmdTransaction, 1, 5, {}, kFlagOneway).bytes));
    const std::string line = written();
    EXPECT_NE(line.find(",\"sender_name\":\"svcmgr\",\"receiver_name\":\"counter \\\"service\\\"\","
                        "\"services\":[\"q\\\"\\\\\\n\u00e9\"],"),
              std::string::npos)
        << line;
}

TEST_F(TraceTest, TracedDriverOpensNoDirectPaths) {
    // A server that offers paths gets none while the driver traces, so the
    // calls its callers make stay where the trace sees them.
    ASSERT_TRUE(driver.onFrame(kManager, Frame().put(kCmdServePaths).put(uint32_t{0}).bytes));
    // Asked for a path to the manager, which offered paths, the client gets a PathRecord with a
    // failing status and no descriptor.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().put(kCmdOpenPath).put(uint32_t{0}).put(uint32_t{0}).bytes));
    const PathRecord answer = payloadOf<PathRecord>(sink.next(kClient));
    EXPECT_NE(answer.status, kOk);
    EXPECT_FALSE(sink.lastFd.valid());
    EXPECT_TRUE(sink.idle(kManager)) << "the server was told of a path";
    // Untraced, the same request gets a path.
    endTrace();
    // With the observer cleared by endTrace, the same request succeeds and a descriptor goes with
    // the answer.
    ASSERT_TRUE(driver.onFrame(kClient, Frame().put(kCmdOpenPath).put(uint32_t{0}).put(uint32_t{0}).bytes));
    EXPECT_EQ(payloadOf<PathRecord>(sink.next(kClient)).status, kOk);
    EXPECT_TRUE(sink.lastFd.valid());
}

}  // namespace
}  // namespace binq::driver
