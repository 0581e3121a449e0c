/*
 * Parses binq-trace's arguments into TraceOptions. Words that do not look like options are
 * gathered in order, the first naming the command from a fixed table and the second the trace;
 * options are recognised anywhere before "--". Help returns at once, while an unknown option or
 * command, --json with a command not taking it, or a missing or extra word returns false with a
 * message.
 */
#include "tracetool/CommandLine.h"

#include <string_view>
#include <vector>

#include "tracetool/TraceTexts.h"

namespace binq::trace {

namespace {

struct VerbWord {
    const char* word;
    Verb verb;
    bool takesJson;
};

constexpr VerbWord kVerbs[] = {
    {"timeline", Verb::kTimeline, false},
    {"summary", Verb::kSummary, true},
};

std::string quotedWord(std::string_view word) { return "'" + std::string(word) + "'"; }

}  // namespace

bool parseCommandLine(int argc, const char* const argv[], TraceOptions* out, std::string* error) {
    *out = TraceOptions{};
    bool optionsEnded = false;
    std::vector<std::string_view> words;
    std::string_view jsonWord;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // A lone "-" is too short to be an option, so it reads as a word and can name standard
        // input.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            words.push_back(word);
        } else if (word == "-h" || word == "--help") {
            out->help = true;
            return true;
        } else if (word == "--json") {
            out->json = true;
            jsonWord = word;
        } else if (word == "--") {
            optionsEnded = true;
        } else {
            *error = texts::kUnknownOption + quotedWord(word);
            return false;
        }
    }
    if (words.empty()) return *error = texts::kNoVerb, false;
    const VerbWord* verb = nullptr;
    for (const VerbWord& v : kVerbs)
        if (words[0] == v.word) verb = &v;
    if (verb == nullptr) return *error = texts::kUnknownVerb + quotedWord(words[0]), false;
    out->verb = verb->verb;
    // --json is judged only once the command is known, so it may come before it; the message
    // quotes the option as given.
    if (out->json && !verb->takesJson) return *error = texts::kUnknownOption + quotedWord(jsonWord), false;
    if (words.size() < 2) return *error = texts::kNoTrace, false;
    if (words.size() > 2) return *error = texts::kExtraWord + quotedWord(words[2]), false;
    out->trace = std::string(words[1]);
    return true;
}

}  // namespace binq::trace
