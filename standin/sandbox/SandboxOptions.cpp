/*
 * Turns the sandbox's argv into an Options value, stopping at "--" and recording the index where
 * COMMAND starts. A fixture comes in one of two forms: a single string that /bin/sh -c splits, or
 * an argv list closed by ";". Both become a FixtureCommand carrying a label for reports.
 */
#include "sandbox/SandboxOptions.h"

#include <string_view>

namespace binq::sandbox {

const char kUsage[] =
    "usage: binq-sandbox [--no-manager | --no-driver] [--trace FILE]\n"
    "                    [--fixture 'FIXTURE-HOST ARGS' | --fixture-args PROGRAM [ARG]... ';']...\n"
    "                    -- COMMAND [ARG]...\n"
    "       binq-sandbox --help\n"
    "Runs COMMAND inside a fresh, private platform instance. Exit status: COMMAND's\n"
    "(128+N when a signal N ended it), 124 when the platform could not start, 125\n"
    "when a platform process crashed or failed a sanitizer check. --trace writes a\n"
    "JSON line for every transaction to FILE (- : a short text on standard error).\n";

namespace {

// The text form is a command line of its own: the shell splits it, and the
// readiness option the sandbox appends reaches the program through "$@".
FixtureCommand fromText(const std::string& text) {
    // "sh" becomes the shell's $0, so arguments appended after it land in "$@"; exec replaces the
    // shell with the program. Example: text "host a" gives sh -c 'exec host a "$@"' sh.
    return {{"/bin/sh", "-c", "exec " + text + " \"$@\"", "sh"}, "fixture '" + text + "'"};
}

FixtureCommand fromArgs(std::vector<std::string> args) {
    std::string label = "fixture '";
    // Joins with single spaces: {"host", "x"} gives the label "fixture 'host x'".
    for (size_t i = 0; i < args.size(); ++i) label += (i == 0 ? "" : " ") + args[i];
    return {std::move(args), label + "'"};
}

}  // namespace

bool parseOptions(int argc, char** argv, Options* out, std::string* error) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--help") {
            options.help = true;
        } else if (arg == "--no-manager") {
            options.withManager = false;
        } else if (arg == "--no-driver") {
            // Without a driver there can be no manager, so both are turned off.
            options.withDriver = options.withManager = false;
        } else if (arg == "--trace" && i + 1 < argc && argv[i + 1][0] != '\0') {
            options.trace = argv[++i];
        } else if (arg == "--fixture" && i + 1 < argc) {
            options.fixtures.push_back(fromText(argv[++i]));
        } else if (arg == "--fixture-args") {
            std::vector<std::string> args;
            while (++i < argc && std::string_view(argv[i]) != ";") args.emplace_back(argv[i]);
            if (i == argc || args.empty()) {
                *error = "--fixture-args needs a program and a closing ';'";
                return false;
            }
            options.fixtures.push_back(fromArgs(std::move(args)));
        } else {
            *error = "unknown option or missing value: " + std::string(arg);
            return false;
        }
    }
    // --help succeeds even when no "--" or COMMAND follows.
    if (options.help) {
        *out = std::move(options);
        return true;
    }
    // Fails both when "--" never appeared (i == argc) and when "--" is the last argument.
    if (i + 1 >= argc) {
        *error = "no COMMAND after --";
        return false;
    }
    options.commandAt = i + 1;
    *out = std::move(options);
    return true;
}

}  // namespace binq::sandbox
