#pragma once
// The lexer: one source text in, its complete token list (or the first
// lexical error) out.  Pure: no global state, no I/O.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexer/result.hpp"
#include "lexer/token.hpp"

namespace morlix {

// The first lexical error: its message and the byte offset (counted like
// token spans) at which it was found.
struct LexError {
    std::string message;
    std::size_t index = 0;
    friend bool operator==(const LexError&, const LexError&) = default;
};

// `LexError { message: "unterminated string", index: 0 }`.
std::string debug_string(const LexError& e);

using LexResult = Result<std::vector<Token>, LexError>;

// Bytes of the "#!" first line the lexer drops (its line feed included, all
// of the text when it has none); 0 for a text without one.
std::size_t shebang_length(std::string_view text);

class Lexer {
public:
    // Takes the text to scan.  A text that starts with "#!" loses its first
    // line (through the first line feed, or all of it when there is none);
    // every offset then counts from the byte after that line.
    explicit Lexer(std::string text);
    static Lexer create(std::string text) { return Lexer(std::move(text)); }

    // Scans the whole (remaining) text: the tokens in source order, with no
    // end marker, or the first error.  An empty or blank text gives no tokens.
    LexResult tokenize();

    // The n-th character from the current position without consuming it
    // (n = 1 is the next one); none past the end.
    std::optional<char32_t> peek_nth_char(std::size_t n) const;

    // Consumes the next character, which must be `c`: "unexpected eof" at the
    // end, "expected 'c', got 'x'" at the offset of a different one.
    std::optional<LexError> expect_char(char32_t c);

    // Reads a quoted text at the current position: String with the quotes
    // removed and doubled quotes undoubled, or "unterminated string".
    Result<TokenKind, LexError> scan_string();

    // Reads a name at the current position: Identifier, or Keyword when a
    // colon follows (the colon is consumed and kept in the text).
    Result<TokenKind, LexError> scan_identifier_or_keyword();

    // Byte offset of the next unconsumed character (the text length at the end).
    std::size_t position() const { return pos_; }

    // The text being scanned, "#!" line already removed.
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::size_t pos_ = 0;
    LexError error_;

    // The scanners fill a token kind in place (tokens are built directly in
    // the list, never moved) and answer false after recording the error.
    bool fail(std::string message, std::size_t index);
    bool scan_token(TokenKind& out);
    bool scan_string_into(std::string& out);
    bool scan_name_into(TokenKind& out);
    bool scan_number(TokenKind& out);
    bool scan_radix(std::size_t start, bool negative, std::string_view digits, TokenKind& out);
    bool scan_symbol(TokenKind& out);
    bool scan_shell(TokenKind& out);
};

}  // namespace morlix
