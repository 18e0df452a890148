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
    // Deepest nesting accepted: parentheses, blocks, arrays, keyword
    // arguments, chained assignments and returns and nested method
    // definitions count.  It bounds the recursion of the parser and of
    // everything that walks the tree (debug printing, copying, the compiler).
    // A chain of sends or cascades is no nesting, whatever its length: the
    // parser builds it in a loop and the walks take it in one (see
    // walk_send_chain).  Deeper input fails with "nesting too deep (more
    // than 1000 levels)".
    static constexpr std::size_t kMaxDepth = 1000;

    // A parser over `tokens`, positioned at the first one.
    explicit Parser(std::vector<Token> tokens);

    // Parses the whole token list.  Use once: the tokens' texts are moved
    // into the tree.
    ParseResult parse_program();

private:
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::optional<ParseError> error_;

    // The parse functions answer false after recording the first error in
    // error_, and otherwise fill the node they are given.  The recursive ones
    // keep their frames small (nodes are built in place or by out-of-line
    // helpers) so that the deepest accepted nesting fits any thread's stack.
    bool at_end() const { return pos_ >= tokens_.size(); }
    bool check(TokenKind::Kind k) const;
    bool check_at(std::size_t i, TokenKind::Kind k) const;
    bool check_text(TokenKind::Kind k, const char* text) const;
    bool fail(std::string message);
    // Fails with `prefix` followed by "None" at the end of the list, else by
    // "Some(<kind>)".
    bool fail_found(const char* prefix);
    bool deepen(std::size_t levels);

    bool expect_kind(TokenKind::Kind k, Span& span);
    bool is_method_def_start() const;
    bool parse_method_def(Expr& out);
    bool parse_temporaries(std::vector<std::string>& names);
    bool try_parse_primitive_pragma(std::optional<uint16_t>& id);
    bool parse_statements_until(std::optional<TokenKind::Kind> terminator, std::vector<Expr>& out);
    bool parse_assignment(Expr& out);
    bool parse_expression(Expr& out);
    bool parse_keyword_message(Message& out);
    bool parse_cascade_message(Message& out);
    bool parse_binary(Expr& out);
    bool parse_unary(Expr& out);
    bool parse_primary(Expr& out);
    bool parse_parenthesized(Expr& out);
    bool parse_block(Expr& out);
    bool parse_braces(bool dict, Expr& out);
    bool parse_literal_array(std::size_t start, Expr& out);
    bool parse_array_literal_element(Expr& out);
    bool expand_shell_literal(Expr& out);
};

}  // namespace morlix
