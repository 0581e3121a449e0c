/*
 * Turns binq-decode's argv into DecodeOptions in one pass. A word that starts with '-' and is
 * longer than one character is looked up in a fixed option table until "--" is seen. Every other
 * word must name a value type, and the types are appended to the signature in command-line order.
 * An unknown option or type stops the reading with the quoted word in *error.
 */
#include "decoder/CommandLine.h"

#include <string_view>

#include "decoder/DecodeTexts.h"

namespace binq {

namespace {

enum class OptionAction { kJson, kHelp, kEndOfOptions };

struct OptionWord {
    const char* word;
    OptionAction action;
};

constexpr OptionWord kOptions[] = {
    {"--json", OptionAction::kJson},
    {"-h", OptionAction::kHelp},
    {"--help", OptionAction::kHelp},
    {"--", OptionAction::kEndOfOptions},
};

const OptionWord* findOption(std::string_view word) {
    for (const OptionWord& option : kOptions)
        if (word == option.word) return &option;
    return nullptr;
}

}  // namespace

bool parseCommandLine(int argc, const char* const argv[], DecodeOptions* out, std::string* error) {
    *out = DecodeOptions{};
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // A lone "-" fails the size test, so it goes to the type lookup. After "--", even "--json"
        // is read as a type word.
        if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            const OptionWord* option = findOption(word);
            if (!option) {
                *error = std::string(decode_texts::kUnknownOption) + "'" + std::string(word) + "'";
                return false;
            }
            // Help returns at once, so later words, bad ones included, are never checked.
            if (option->action == OptionAction::kHelp) {
                out->help = true;
                return true;
            }
            if (option->action == OptionAction::kJson) out->format = OutputFormat::kJson;
            else optionsEnded = true;
            continue;
        }
        const std::optional<ValueType> type = valueTypeFromWord(word);
        if (!type) {
            *error = std::string(decode_texts::kUnknownType) + "'" + std::string(word) + "'";
            return false;
        }
        out->signature.push_back(*type);
    }
    return true;
}

}  // namespace binq
