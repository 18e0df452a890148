#pragma once
// Tokens of the lexer: Span, ShellPart, TokenKind and Token.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gmpxx.h>

namespace morlix {

// A half-open byte range [start, end) of the lexed text.  When the lexer
// dropped a "#!" first line, offsets count from the byte after it.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// One piece of a shell literal: literal text, or a ${name} variable.
struct ShellPart {
    enum class Kind : uint8_t { Text = 0, Var = 1 };
    Kind kind = Kind::Text;
    std::string text;
    friend bool operator==(const ShellPart&, const ShellPart&) = default;
};

// The 25 token kinds, in discriminant order.  Only the fields that belong to
// the kind are meaningful.
struct TokenKind {
    enum class Kind : uint8_t {
        Integer = 0,
        LargeInteger,
        Float,
        String,
        Symbol,
        Character,
        Identifier,
        Keyword,
        BinarySelector,
        Assign,
        Colon,
        Period,
        Pipe,
        Caret,
        Semicolon,
        Bang,
        LParen,
        RParen,
        LBracket,
        RBracket,
        LBrace,
        RBrace,
        ArrayStart,
        DictStart,
        ShellLiteral,
    };
    Kind kind = Kind::Period;
    int64_t int_value = 0;            // Integer
    mpz_class big_value;              // LargeInteger
    double float_value = 0.0;         // Float
    std::string text;                 // String, Symbol, Identifier, Keyword, BinarySelector
    char32_t char_value = 0;          // Character
    std::vector<ShellPart> parts;     // ShellLiteral

    bool is(Kind k) const { return kind == k; }
    // Equal kinds with equal payloads (only the payload of the kind counts).
    friend bool operator==(const TokenKind& a, const TokenKind& b);

    // Constructors of the kinds, for the lexer and for tests.
    static TokenKind make(Kind k);  // a kind without payload
    static TokenKind make_integer(int64_t v);
    static TokenKind make_large_integer(mpz_class v);
    static TokenKind make_float(double v);
    // String, Symbol, Identifier, Keyword or BinarySelector with its text.
    static TokenKind make_text(Kind k, std::string text);
    static TokenKind make_character(char32_t c);
    static TokenKind make_shell(std::vector<ShellPart> parts);
};

struct Token {
    TokenKind kind;
    Span span;
    friend bool operator==(const Token&, const Token&) = default;
};

// The variant name of a kind, e.g. "Identifier", "RParen".
const char* kind_name(TokenKind::Kind k);

// The debug form of a token kind, e.g. `RParen`, `Identifier("x")`, `Float(3.0)`.
std::string debug_string(const TokenKind& kind);
// `Span { start: 0, end: 3 }`.
std::string debug_string(const Span& span);
// `Token { kind: Identifier("x"), span: Span { start: 0, end: 1 } }`.
std::string debug_string(const Token& token);
// Appending forms of the above, for renderers that build one string.
void append_debug(std::string& out, const TokenKind& kind);
void append_debug(std::string& out, const Span& span);

}  // namespace morlix
