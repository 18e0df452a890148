#pragma once
// The lexer of the grammar notation: rule and terminal names, literals,
// patterns, captures, directives, punctuation and line feeds.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "grammar/grammar_error.hpp"

namespace morlix::grammar::lexer {

enum class TokenKind : uint8_t {
    RuleName,
    TerminalName,
    Literal,
    RegexPattern,
    Capture,
    Colon,
    Pipe,
    LParen,
    RParen,
    LBracket,
    RBracket,
    Question,
    Star,
    Plus,
    Directive,
    Newline,
    Eof,
};

struct Token {
    TokenKind kind = TokenKind::Eof;
    std::string text;  // payload of RuleName, TerminalName, Literal, RegexPattern, Capture, Directive
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t line = 0;
};

// The name of a kind ("Colon").
std::string_view kind_name(TokenKind kind);
// The debug text of a kind and its payload: Colon, or RuleName("expr").
std::string debug_text(TokenKind kind, std::string_view payload);
inline std::string debug_text(const Token& t) { return debug_text(t.kind, t.text); }

class GrammarLexer {
public:
    explicit GrammarLexer(std::string_view text) : text_(text) {}
    // Every token of the text, ending with one Eof token.
    std::variant<std::vector<Token>, GrammarError> tokenize();
    // The longest run of identifier characters at the current position.
    std::variant<std::string, GrammarError> read_identifier();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    uint64_t line_ = 1;
};

}  // namespace morlix::grammar::lexer
