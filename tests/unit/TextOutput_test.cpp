#include "platform/TextOutput.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/ChildProcess.h"
#include "base/UniqueFd.h"

namespace binq {
namespace {

// Runs body in a child whose stdout and stderr both go into one pipe, lets
// it end through exit(), and returns what arrived.
template <typename Body>
std::string captureBoth(Body body) {
    UniqueFd readEnd, writeEnd;
    EXPECT_EQ(makePipe(&readEnd, &writeEnd), 0);
    TextOutput::flushAll();  // the child must not inherit our pending output
    ChildProcess child;
    EXPECT_EQ(child.fork([&] {
        dup2(writeEnd.get(), STDOUT_FILENO);
        dup2(writeEnd.get(), STDERR_FILENO);
        readEnd.reset();
        writeEnd.reset();
        body();
        std::exit(0);  // through the exit path, where the streams are flushed
        return 0;
    }), 0);
    writeEnd.reset();
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(readEnd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(child.wait(), 0);
    return text;
}

TEST(TextOutput, StreamsKeepTheirOrderAndNothingIsLostAtExit) {
    const std::string text = captureBoth([] {
        aout << "out1 ";
        aerr << "err1 ";
        aout << "out" << 2u << " ";
        aout << "tail";
    });
    EXPECT_EQ(text, "out1 err1 out2 tail");
}

TEST(TextOutput, LargeWritesArriveWhole) {
    const std::string text = captureBoth([] {
        std::string big(3 * TextOutput::kBufferSize + 17, 'x');
        aout << "a";
        aout.write(big.data(), big.size());
        for (int i = 0; i < 5000; ++i) aout << "y";
        aerr << "z";
    });
    EXPECT_EQ(text, "a" + std::string(3 * TextOutput::kBufferSize + 17, 'x') + std::string(5000, 'y') + "z");
}

TEST(TextOutput, UnsignedDecimal) {
    const std::string text = captureBoth([] { aout << 0u << " " << 4294967295u; });
    EXPECT_EQ(text, "0 4294967295");
}

TEST(TextOutput, FailedDescriptorIsReported) {
    TextOutput closed(-1);
    closed << "lost";
    EXPECT_FALSE(closed.failed());  // still buffered
    closed.flush();
    EXPECT_TRUE(closed.failed());
}

}  // namespace
}  // namespace binq
