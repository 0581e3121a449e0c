#include "cli/CommandDriver.h"

#include <unistd.h>

#include <cstring>

#include "call/CallCommand.h"
#include "cli/CommandOutcome.h"
#include "cli/Texts.h"
#include "platform/IServiceManager.h"
#include "platform/TextOutput.h"
#include "registry/CheckCommand.h"
#include "registry/ListCommand.h"

namespace binq {

namespace {

struct CommandEntry {
    const char* word;
    CommandHandler handler;
};

// The commands; the usage text in cli/Texts.h describes exactly these.
constexpr CommandEntry kCommands[] = {
    {"check", runCheck},
    {"list", runList},
    {"call", runCall},
};

CommandHandler findCommand(const char* word) {
    for (const CommandEntry& entry : kCommands) {
        if (std::strcmp(entry.word, word) == 0) return entry.handler;
    }
    return nullptr;
}

// Reads -h and -? (and any other option letter, after libc's diagnostic).
// The leading '+' stops at the first operand: arguments are never permuted,
// so everything after the command word stays an operand.
bool readOptions(int argc, char* argv[]) {
    bool wantsUsage = false;
    optind = 1;
    while (getopt(argc, argv, "+h?") != -1) wantsUsage = true;
    return wantsUsage;
}

}  // namespace

int runBinq(int argc, char* argv[]) {
    sp<IServiceManager> manager = defaultServiceManager();
    if (manager == nullptr) {
        aerr << texts::kNoServiceManager << texts::kNewline;
        return texts::kExitNoServiceManager;
    }

    int status = texts::kExitOk;
    bool wantsUsage = readOptions(argc, argv);
    if (!wantsUsage && optind < argc) {
        const char* word = argv[optind];
        CommandHandler handler = findCommand(word);
        if (handler == nullptr) {
            aerr << texts::kUnknownCommand << word << texts::kNewline;
            status = texts::kExitFailure;
            wantsUsage = true;
        } else {
            const CommandOutcome outcome = handler(argc, argv, manager);
            if (outcome.failed) status = texts::kExitFailure;
            wantsUsage = outcome.wantsUsage;
        }
    } else {
        wantsUsage = true;
    }
    if (wantsUsage) aout << texts::kUsage;

    // Output that never arrived must not pass for success.
    aout.flush();
    if (aout.failed()) {
        aerr << texts::kStdoutFailed << texts::kNewline;
        status = texts::kExitFailure;
    }
    manager.clear();
    return status;
}

}  // namespace binq
