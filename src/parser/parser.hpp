#pragma once
// The recursive-descent parser: a token list in, a Program (or the first
// syntax error) out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lexer/result.hpp"
#include "lexer/token.hpp"
#include "parser/ast.hpp"

namespace morlix {

// The first syntax error: its message and the index of the offending token
// in the token list (the list length when the tokens ran out).
struct ParseError {
    std::string message;
    std::size_t index = 0;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// `ParseError { message: "unexpected eof", index: 3 }`.
std::string debug_string(const ParseError& e);

using ParseResult = Result<Program, ParseError>;

class Parser {
public:
    // Deepest nesting accepted: parentheses, blocks, arrays, chained
    // assignments and returns, nested method definitions, and the links of
    // unary and binary send chains (which nest in the tree) all count.  It
    // bounds the recursion of the parser and of everything that walks the
    // tree (debug printing, copying, the compiler).
    static constexpr std::size_t kMaxDepth = 1000;

    // A parser over `tokens`, positioned at the first one.
    explicit Parser(std::vector<Token> tokens);

    // Parses the whole token list.  Use once: the tokens' texts are moved
    // into the tree.
    ParseResult parse_program();

private:
    template <class T>
    using R = Result<T, ParseError>;

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;

    bool at_end() const { return pos_ >= tokens_.size(); }
    bool check(TokenKind::Kind k) const;
    bool check_at(std::size_t i, TokenKind::Kind k) const;
    bool check_text(TokenKind::Kind k, const char* text) const;
    ParseError error(std::string message) const { return ParseError{std::move(message), pos_}; }
    // "None" at the end of the list, else "Some(<kind>)".
    std::string found() const;
    std::optional<ParseError> enter();
    std::optional<ParseError> deepen(std::size_t levels);

    R<Span> expect_kind(TokenKind::Kind k);
    bool is_method_def_start() const;
    R<Expr> parse_method_def();
    R<std::vector<std::string>> parse_temporaries();
    R<std::optional<uint16_t>> try_parse_primitive_pragma();
    R<std::vector<Expr>> parse_statements_until(std::optional<TokenKind::Kind> terminator);
    R<Expr> parse_assignment();
    R<Expr> parse_expression();
    R<Message> parse_cascade_message();
    R<Message> parse_keyword_message();
    R<Expr> parse_binary();
    R<Expr> parse_unary();
    R<Expr> parse_primary();
    R<Expr> parse_parenthesized();
    R<Expr> parse_block();
    R<Expr> parse_braces(bool dict);
    R<Expr> parse_literal_array(std::size_t start);
    R<Expr> parse_array_literal_element();
    R<Expr> expand_shell_literal();
};

}  // namespace morlix
