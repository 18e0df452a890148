#include "parser/parser.hpp"

#include "lexer/debug_format.hpp"

// Evaluates `expr` (a Result); returns its error from the enclosing function,
// or moves its value into a new variable `var`.
#define MORLIX_TRY(var, expr)                 \
    auto var##_result = (expr);               \
    if (!var##_result) {                      \
        return std::move(var##_result).error(); \
    }                                         \
    auto var = std::move(var##_result).value()

namespace morlix {

namespace {

using K = TokenKind::Kind;

// Restores the parser's depth when a nesting construct ends, on every path.
class DepthScope {
public:
    explicit DepthScope(std::size_t& depth) : depth_(depth), saved_(depth) {}
    ~DepthScope() { depth_ = saved_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    std::size_t& depth_;
    std::size_t saved_;
};

Expr make_expr(ExprKind kind, Span span) {
    return Expr{std::move(kind), span};
}

Span join(Span a, Span b) {
    return Span{a.start, b.end};
}

Expr send(Expr receiver, MessageKind kind, Span message_span) {
    const Span span = join(receiver.span, message_span);
    return make_expr(ast::MessageSend{Box<Expr>(std::move(receiver)), Message{std::move(kind), message_span}},
                     span);
}

bool starts_upper(const std::string& s) {
    return !s.empty() && s[0] >= 'A' && s[0] <= 'Z';
}

}  // namespace

std::string debug_string(const ParseError& e) {
    return debug_error_record("ParseError", e.message, e.index);
}

Parser::Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

bool Parser::check(K k) const {
    return pos_ < tokens_.size() && tokens_[pos_].kind.kind == k;
}

bool Parser::check_at(std::size_t i, K k) const {
    return i < tokens_.size() && tokens_[i].kind.kind == k;
}

bool Parser::check_text(K k, const char* text) const {
    return check(k) && tokens_[pos_].kind.text == text;
}

std::string Parser::found() const {
    if (at_end()) {
        return "None";
    }
    std::string out = "Some(";
    append_debug(out, tokens_[pos_].kind);
    out += ')';
    return out;
}

// Adds `levels` to the nesting depth of what is being parsed; the caller's
// DepthScope takes them off again.
std::optional<ParseError> Parser::deepen(std::size_t levels) {
    depth_ += levels;
    if (depth_ > kMaxDepth) {
        return error("nesting too deep (more than " + std::to_string(kMaxDepth) + " levels)");
    }
    return std::nullopt;
}

Parser::R<Span> Parser::expect_kind(K k) {
    if (at_end()) {
        return error("unexpected eof");
    }
    if (tokens_[pos_].kind.kind != k) {
        return error("expected " + debug_string(TokenKind::make(k)) + ", got " +
                     debug_string(tokens_[pos_].kind));
    }
    return tokens_[pos_++].span;
}

ParseResult Parser::parse_program() {
    Program program;
    MORLIX_TRY(temporaries, parse_temporaries());
    MORLIX_TRY(statements, parse_statements_until(std::nullopt));
    program.temporaries = std::move(temporaries);
    program.statements = std::move(statements);
    return program;
}

Parser::R<std::vector<Expr>> Parser::parse_statements_until(std::optional<K> terminator) {
    std::vector<Expr> statements;
    while (!at_end() && !(terminator && check(*terminator))) {
        if (check(K::Period)) {
            ++pos_;
            continue;
        }
        if (check(K::Pipe)) {
            // A declaration after the start: each name is set to nil here.
            MORLIX_TRY(names, parse_temporaries());
            const Span span = at_end() ? Span{0, 0} : tokens_[pos_].span;
            for (auto& name : names) {
                Expr nil = make_expr(ast::Identifier{"nil"}, span);
                statements.push_back(make_expr(ast::Assign{std::move(name), Box<Expr>(std::move(nil))}, span));
            }
            continue;
        }
        if (is_method_def_start()) {
            MORLIX_TRY(method, parse_method_def());
            statements.push_back(std::move(method));
        } else {
            MORLIX_TRY(expr, parse_assignment());
            statements.push_back(std::move(expr));
        }
        if (check(K::Period)) {
            ++pos_;
        }
    }
    return statements;
}

Parser::R<std::vector<std::string>> Parser::parse_temporaries() {
    std::vector<std::string> names;
    if (!check(K::Pipe)) {
        return names;
    }
    ++pos_;
    while (!at_end()) {
        Token& t = tokens_[pos_];
        if (t.kind.kind == K::Identifier) {
            names.push_back(std::move(t.kind.text));
            ++pos_;
        } else if (t.kind.kind == K::Pipe) {
            ++pos_;
            return names;
        } else {
            return error("unexpected token in temporaries: " + debug_string(t.kind));
        }
    }
    // Out of tokens before the closing bar: the names so far stand.
    return names;
}

bool Parser::is_method_def_start() const {
    if (pos_ + 1 >= tokens_.size() || !check(K::Identifier)) {
        return false;
    }
    const TokenKind& next = tokens_[pos_ + 1].kind;
    if (next.kind == K::BinarySelector && next.text == ">>") {
        return true;
    }
    if (next.kind == K::Identifier && next.text == "class" && pos_ + 2 < tokens_.size()) {
        const TokenKind& third = tokens_[pos_ + 2].kind;
        return third.kind == K::BinarySelector && third.text == ">>";
    }
    return false;
}

Parser::R<Expr> Parser::parse_method_def() {
    DepthScope scope(depth_);
    if (auto err = deepen(1)) {
        return std::move(*err);
    }
    if (!check(K::Identifier)) {
        return error("expected class name for method def, got " + found());
    }
    const Span start = tokens_[pos_].span;
    ast::MethodDef def;
    def.class_name = std::move(tokens_[pos_].kind.text);
    ++pos_;
    if (check_text(K::Identifier, "class")) {
        def.is_class_method = true;
        ++pos_;
    }
    if (!check_text(K::BinarySelector, ">>")) {
        return error("expected '>>', got " + found());
    }
    ++pos_;

    if (check(K::Identifier)) {
        def.header = ast::UnaryHeader{std::move(tokens_[pos_++].kind.text)};
    } else if (check(K::BinarySelector)) {
        std::string selector = std::move(tokens_[pos_++].kind.text);
        if (!check(K::Identifier)) {
            return error("expected binary method arg name, got " + found());
        }
        def.header = ast::BinaryHeader{std::move(selector), std::move(tokens_[pos_++].kind.text)};
    } else if (check(K::Keyword)) {
        ast::KeywordHeader header;
        while (check(K::Keyword)) {
            std::string keyword = std::move(tokens_[pos_++].kind.text);
            if (!check(K::Identifier)) {
                return error("expected keyword method arg name, got " + found());
            }
            header.parts.emplace_back(std::move(keyword), std::move(tokens_[pos_++].kind.text));
        }
        def.header = std::move(header);
    } else {
        return error("unexpected token in method header: " + found());
    }

    if (check(K::Pipe)) {
        MORLIX_TRY(temporaries, parse_temporaries());
        def.temporaries = std::move(temporaries);
    }
    MORLIX_TRY(primitive, try_parse_primitive_pragma());
    def.primitive_id = primitive;
    MORLIX_TRY(statements, parse_statements_until(K::Bang));
    def.statements = std::move(statements);
    MORLIX_TRY(end, expect_kind(K::Bang));
    return make_expr(std::move(def), join(start, end));
}

Parser::R<std::optional<uint16_t>> Parser::try_parse_primitive_pragma() {
    if (!check_text(K::BinarySelector, "<")) {
        return std::optional<uint16_t>();
    }
    ++pos_;
    if (!check_text(K::Keyword, "primitive:")) {
        return error("expected 'primitive:' after '<'");
    }
    ++pos_;
    if (!check(K::Integer)) {
        return error("expected integer after 'primitive:'");
    }
    const int64_t id = tokens_[pos_++].kind.int_value;
    if (id < 0 || id > 255) {
        return error("primitive ID must be 0-255, got " + std::to_string(id));
    }
    if (!check_text(K::BinarySelector, ">")) {
        return error("expected '>' after primitive id");
    }
    ++pos_;
    return std::optional<uint16_t>(static_cast<uint16_t>(id));
}

Parser::R<Expr> Parser::parse_assignment() {
    DepthScope scope(depth_);
    if (auto err = deepen(1)) {
        return std::move(*err);
    }
    if (check(K::Caret)) {
        const Span start = tokens_[pos_++].span;
        MORLIX_TRY(value, parse_assignment());
        const Span span = join(start, value.span);
        return make_expr(ast::Return{Box<Expr>(std::move(value))}, span);
    }
    if (check(K::Identifier) && check_at(pos_ + 1, K::Assign)) {
        const Span start = tokens_[pos_].span;
        std::string name = std::move(tokens_[pos_].kind.text);
        pos_ += 2;
        MORLIX_TRY(value, parse_assignment());
        const Span span = join(start, value.span);
        return make_expr(ast::Assign{std::move(name), Box<Expr>(std::move(value))}, span);
    }
    return parse_expression();
}

// A keyword send or a binary expression, then an optional cascade.
Parser::R<Expr> Parser::parse_expression() {
    MORLIX_TRY(expr, parse_binary());
    if (check(K::Keyword)) {
        MORLIX_TRY(message, parse_keyword_message());
        const Span span = join(expr.span, message.span);
        expr = make_expr(ast::MessageSend{Box<Expr>(std::move(expr)), std::move(message)}, span);
    }
    if (!check(K::Semicolon)) {
        return expr;
    }
    auto* first = expr.as<ast::MessageSend>();
    if (first == nullptr) {
        return error("cascade requires a message send before ';'");
    }
    ast::Cascade cascade;
    cascade.receiver = std::move(first->receiver);
    cascade.messages.push_back(std::move(first->message));
    while (check(K::Semicolon)) {
        ++pos_;
        MORLIX_TRY(message, parse_cascade_message());
        cascade.messages.push_back(std::move(message));
    }
    const Span span = join(expr.span, cascade.messages.back().span);
    return make_expr(std::move(cascade), span);
}

Parser::R<Message> Parser::parse_keyword_message() {
    ast::KeywordMessage message;
    const Span start = tokens_[pos_].span;
    Span end = start;
    while (check(K::Keyword)) {
        std::string keyword = std::move(tokens_[pos_++].kind.text);
        MORLIX_TRY(arg, parse_binary());
        end = arg.span;
        message.parts.emplace_back(std::move(keyword), std::move(arg));
    }
    return Message{std::move(message), join(start, end)};
}

Parser::R<Message> Parser::parse_cascade_message() {
    if (check(K::Identifier)) {
        const Span span = tokens_[pos_].span;
        return Message{ast::UnaryMessage{std::move(tokens_[pos_++].kind.text)}, span};
    }
    if (check(K::BinarySelector)) {
        const Span start = tokens_[pos_].span;
        std::string selector = std::move(tokens_[pos_++].kind.text);
        MORLIX_TRY(arg, parse_unary());
        const Span span = join(start, arg.span);
        return Message{ast::BinaryMessage{std::move(selector), Box<Expr>(std::move(arg))}, span};
    }
    if (check(K::Keyword)) {
        return parse_keyword_message();
    }
    return error("unexpected token in cascade message: " + found());
}

Parser::R<Expr> Parser::parse_binary() {
    DepthScope scope(depth_);
    MORLIX_TRY(expr, parse_unary());
    while (check(K::BinarySelector) || check(K::Pipe)) {
        // Each link of the chain nests the expression so far one level deeper.
        if (auto err = deepen(1)) {
            return std::move(*err);
        }
        const Span op = tokens_[pos_].span;
        std::string selector = check(K::Pipe) ? std::string("|") : std::move(tokens_[pos_].kind.text);
        ++pos_;
        MORLIX_TRY(arg, parse_unary());
        const Span message_span = join(op, arg.span);
        expr = send(std::move(expr), ast::BinaryMessage{std::move(selector), Box<Expr>(std::move(arg))},
                    message_span);
    }
    return expr;
}

Parser::R<Expr> Parser::parse_unary() {
    DepthScope scope(depth_);
    MORLIX_TRY(expr, parse_primary());
    while (check(K::Identifier)) {
        if (auto err = deepen(1)) {
            return std::move(*err);
        }
        const Span span = tokens_[pos_].span;
        expr = send(std::move(expr), ast::UnaryMessage{std::move(tokens_[pos_++].kind.text)}, span);
    }
    return expr;
}

Parser::R<Expr> Parser::parse_primary() {
    if (at_end()) {
        return error("unexpected token: None");
    }
    Token& t = tokens_[pos_];
    switch (t.kind.kind) {
        case K::Integer:
            ++pos_;
            return make_expr(ast::Integer{t.kind.int_value}, t.span);
        case K::LargeInteger:
            ++pos_;
            return make_expr(ast::LargeInteger{std::move(t.kind.big_value)}, t.span);
        case K::Float:
            ++pos_;
            return make_expr(ast::Float{t.kind.float_value}, t.span);
        case K::String:
            ++pos_;
            return make_expr(ast::String{std::move(t.kind.text)}, t.span);
        case K::Symbol:
            ++pos_;
            return make_expr(ast::Symbol{std::move(t.kind.text)}, t.span);
        case K::Character:
            ++pos_;
            return make_expr(ast::Character{t.kind.char_value}, t.span);
        case K::Identifier:
            // Module.Name: two capitalised names joined by a period token.
            if (starts_upper(t.kind.text) && check_at(pos_ + 1, K::Period) &&
                check_at(pos_ + 2, K::Identifier) && starts_upper(tokens_[pos_ + 2].kind.text)) {
                Token& last = tokens_[pos_ + 2];
                pos_ += 3;
                return make_expr(ast::QualifiedName{std::move(t.kind.text), std::move(last.kind.text)},
                                 join(t.span, last.span));
            }
            ++pos_;
            return make_expr(ast::Identifier{std::move(t.kind.text)}, t.span);
        case K::LParen:
            return parse_parenthesized();
        case K::LBracket:
            return parse_block();
        case K::LBrace:
            return parse_braces(false);
        case K::DictStart:
            return parse_braces(true);
        case K::ArrayStart:
            ++pos_;
            return parse_literal_array(t.span.start);
        case K::ShellLiteral:
            return expand_shell_literal();
        default:
            return error("unexpected token: " + found());
    }
}

Parser::R<Expr> Parser::parse_parenthesized() {
    const Span start = tokens_[pos_++].span;
    MORLIX_TRY(inner, parse_assignment());
    MORLIX_TRY(end, expect_kind(K::RParen));
    return make_expr(ast::Parenthesized{Box<Expr>(std::move(inner))}, join(start, end));
}

Parser::R<Expr> Parser::parse_block() {
    const Span start = tokens_[pos_++].span;
    ast::Block block;
    while (check(K::Colon)) {
        ++pos_;
        if (!check(K::Identifier)) {
            return error("expected block arg name");
        }
        block.args.push_back(std::move(tokens_[pos_++].kind.text));
    }
    if (!block.args.empty()) {
        if (!check(K::Pipe)) {
            return error("expected '|' after block args");
        }
        ++pos_;
        if (check(K::Pipe)) {
            MORLIX_TRY(temporaries, parse_temporaries());
            block.temporaries = std::move(temporaries);
        }
    } else if (check(K::Pipe) && check_at(pos_ + 1, K::Identifier)) {
        MORLIX_TRY(temporaries, parse_temporaries());
        block.temporaries = std::move(temporaries);
    }
    MORLIX_TRY(statements, parse_statements_until(K::RBracket));
    block.statements = std::move(statements);
    MORLIX_TRY(end, expect_kind(K::RBracket));
    return make_expr(std::move(block), join(start, end));
}

// "{ ... }" (a dynamic array) or "#{ ... }" (a dictionary literal): full
// expressions, each optionally followed by a period.
Parser::R<Expr> Parser::parse_braces(bool dict) {
    const Span start = tokens_[pos_++].span;
    std::vector<Expr> elements;
    while (!check(K::RBrace)) {
        MORLIX_TRY(element, parse_assignment());
        elements.push_back(std::move(element));
        if (check(K::Period)) {
            ++pos_;
        }
    }
    MORLIX_TRY(end, expect_kind(K::RBrace));
    if (dict) {
        return make_expr(ast::DictLiteral{std::move(elements)}, join(start, end));
    }
    return make_expr(ast::DynamicArray{std::move(elements)}, join(start, end));
}

// The elements of a literal array up to its ")", the opening "#(" or "("
// (starting at byte `start`) already consumed.
Parser::R<Expr> Parser::parse_literal_array(std::size_t start) {
    DepthScope scope(depth_);
    if (auto err = deepen(1)) {
        return std::move(*err);
    }
    std::vector<Expr> elements;
    while (!check(K::RParen)) {
        MORLIX_TRY(element, parse_array_literal_element());
        elements.push_back(std::move(element));
    }
    MORLIX_TRY(end, expect_kind(K::RParen));
    return make_expr(ast::ArrayLiteral{std::move(elements)}, Span{start, end.end});
}

Parser::R<Expr> Parser::parse_array_literal_element() {
    if (at_end()) {
        return error("unsupported array literal element: None");
    }
    Token& t = tokens_[pos_];
    switch (t.kind.kind) {
        case K::Integer:
        case K::LargeInteger:
        case K::Float:
        case K::String:
        case K::Symbol:
        case K::Character:
        case K::ArrayStart:
            return parse_primary();
        case K::Identifier: {
            ++pos_;
            std::string& name = t.kind.text;
            if (name == "true" || name == "false" || name == "nil") {
                return make_expr(ast::Identifier{std::move(name)}, t.span);
            }
            return make_expr(ast::Symbol{std::move(name)}, t.span);
        }
        case K::LParen:
            ++pos_;
            return parse_literal_array(t.span.start);
        default:
            return error("unsupported array literal element: " + found());
    }
}

// `ls ${dir}` becomes  Sh output: 'ls ' , dir asString  with every node on
// the literal's span.
Parser::R<Expr> Parser::expand_shell_literal() {
    Token& t = tokens_[pos_];
    const Span span = t.span;
    std::vector<ShellPart>& parts = t.kind.parts;
    // The joined pieces form a left-nested chain of "," sends.
    DepthScope scope(depth_);
    if (auto err = deepen(parts.size())) {
        return std::move(*err);
    }
    ++pos_;
    std::optional<Expr> joined;
    for (ShellPart& part : parts) {
        Expr piece = part.kind == ShellPart::Kind::Text
                         ? make_expr(ast::String{std::move(part.text)}, span)
                         : send(make_expr(ast::Identifier{std::move(part.text)}, span),
                                ast::UnaryMessage{"asString"}, span);
        if (!joined) {
            joined = std::move(piece);
        } else {
            joined = send(std::move(*joined), ast::BinaryMessage{",", Box<Expr>(std::move(piece))}, span);
        }
    }
    if (!joined) {
        joined = make_expr(ast::String{""}, span);
    }
    ast::KeywordMessage output;
    output.parts.emplace_back("output:", std::move(*joined));
    return send(make_expr(ast::Identifier{"Sh"}, span), std::move(output), span);
}

}  // namespace morlix

#undef MORLIX_TRY
