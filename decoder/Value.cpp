/*
 * One table maps each ValueType to its signature word and is searched linearly in both directions.
 * A type missing from the table prints as "?", and a word that matches no entry exactly yields
 * nullopt.
 */
#include "decoder/Value.h"

namespace binq {

namespace {

struct TypeWord {
    ValueType type;
    const char* word;
};

constexpr TypeWord kTypeWords[] = {
    {ValueType::kInt32, "i32"},   {ValueType::kString16, "s16"}, {ValueType::kNull, "null"},
    {ValueType::kBinder, "binder"}, {ValueType::kIntent, "intent"},
};

}  // namespace

const char* valueTypeWord(ValueType type) {
    for (const TypeWord& entry : kTypeWords)
        if (entry.type == type) return entry.word;
    return "?";
}

std::optional<ValueType> valueTypeFromWord(std::string_view word) {
    for (const TypeWord& entry : kTypeWords)
        if (word == entry.word) return entry.type;
    return std::nullopt;
}

}  // namespace binq
