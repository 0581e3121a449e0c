#include "tests/support/FixtureProcess.h"

#include "tests/support/Subprocess.h"

namespace binq::test {

namespace {
// Generous: a sanitized fixture registering thousands of services is slow.
constexpr int kReadyTimeoutMs = 120000;
}  // namespace

bool FixtureProcess::start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {binDir() + "/fixture-host"};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.readyPipe = true;
    return mProcess.spawn(argv, options) == 0 && mProcess.awaitReady(kReadyTimeoutMs);
}

}  // namespace binq::test
