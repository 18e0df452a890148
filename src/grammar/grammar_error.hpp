#pragma once
// The error of the grammar reader: a lexical error (with the byte offset it
// concerns) or a syntax error.
#include <cstdint>
#include <string>

namespace morlix::grammar {

struct GrammarError {
    enum class Kind : uint8_t { Lex, Parse };
    Kind kind = Kind::Parse;
    std::string message;
    uint64_t line = 0;
    uint64_t pos = 0;  // Lex only
};

}  // namespace morlix::grammar
