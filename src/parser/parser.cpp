/*
 * Turns a token vector into a Program by recursive descent, filling the syntax tree nodes in
 * place. Control runs from parse_program through the statement loop to parse_assignment, then down
 * through parse_expression, parse_binary, parse_unary and parse_primary, which climbs back up for
 * the contents of parentheses, blocks and braces. The functions share the cursor pos_, the nesting
 * count depth_ and the single error_; one that returns false has recorded an error, and its
 * callers pass the false straight up. Text is moved out of the tokens as they are consumed, so
 * choices are made by looking ahead and the cursor never goes back.
 */
#include "parser/parser.hpp"

#include "lexer/debug_format.hpp"

namespace morlix {

namespace {

using K = TokenKind::Kind;

// Restores the parser's depth when a nesting construct ends, on every path.
class DepthScope {
public:
    // Must be constructed before deepen is called: it saves the count as it stood on entry, so the
    // destructor also undoes a deepen that failed after adding its levels.
    explicit DepthScope(std::size_t& depth) : depth_(depth), saved_(depth) {}
    ~DepthScope() { depth_ = saved_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    std::size_t& depth_;
    std::size_t saved_;
};

// Node builders.  They are kept out of line so that their temporaries live
// in their own short-lived frames, not in the frames of the recursive parse
// functions that call them.

[[gnu::noinline]] Box<Expr> new_box() {
    // The value-initialised node is an Integer, the first alternative of ExprKind, and only holds
    // the place until a parse function emplaces the real kind and sets the span.
    return Box<Expr>(Expr{});
}

// Appends a node to `list` and answers it, to be filled by a parse function.
// Only the caller's frame touches `list` meanwhile, so the reference stays valid.
[[gnu::noinline]] Expr& new_slot(std::vector<Expr>& list) {
    return list.emplace_back();
}

// The returned argument lies inside m.parts and may move when another part is added;
// parse_keyword_message finishes each argument before it asks for the next.
[[gnu::noinline]] Expr& new_part(ast::KeywordMessage& m, std::string&& keyword) {
    return m.parts.emplace_back(std::move(keyword), Expr{}).second;
}

// The fresh message is a UnaryMessage until parse_cascade_message picks its kind. It has to be
// filled before the next one is appended, which may move the whole list.
[[gnu::noinline]] Message& new_message(std::vector<Message>& list) {
    return list.emplace_back();
}

// Replaces `e` by the send of `message` to the old `e`.
[[gnu::noinline]] void wrap_send(Expr& e, Message&& message) {
    // In `3 + 4` the receiver spans 0..1 and the message 2..5, so the send spans 0..5. The old
    // node has to be in its own box before the emplace below destroys what e.kind holds.
    const Span span{e.span.start, message.span.end};
    Box<Expr> receiver(std::move(e));
    e.kind.emplace<ast::MessageSend>(ast::MessageSend{std::move(receiver), std::move(message)});
    e.span = span;
}

// Empties the selector token's text. The message's span is that token alone; wrap_send adds the
// receiver's start for the send.
[[gnu::noinline]] void wrap_unary(Expr& e, Token& selector) {
    wrap_send(e, Message{ast::UnaryMessage{std::move(selector.kind.text)}, selector.span});
}

[[gnu::noinline]] void wrap_binary(Expr& e, std::string&& selector, Span op, Box<Expr>&& arg) {
    // Read before arg is moved into the message, because a moved-from box is empty. The message
    // covers the operator through the end of its argument, without the receiver.
    const Span span{op.start, arg->span.end};
    wrap_send(e, Message{ast::BinaryMessage{std::move(selector), std::move(arg)}, span});
}

// Turns the send `e` into a cascade whose first message is the send's message.
[[gnu::noinline]] std::vector<Message>& start_cascade(Expr& e) {
    // Requires e to hold a MessageSend, which parse_expression checks first; std::get would throw
    // otherwise. `a foo: 1` becomes the receiver a with the one message foo: 1. The list returned
    // lives inside e, and e.span is left for the caller to extend.
    ast::MessageSend send = std::move(std::get<ast::MessageSend>(e.kind));
    ast::Cascade cascade;
    cascade.receiver = std::move(send.receiver);
    cascade.messages.push_back(std::move(send.message));
    return e.kind.emplace<ast::Cascade>(std::move(cascade)).messages;
}

[[gnu::noinline]] void set_return(Expr& out, Span caret, Box<Expr>&& value) {
    // The span needs the value's end, so it is set before the value is moved away; set_assign
    // keeps the same order.
    out.span = Span{caret.start, value->span.end};
    out.kind.emplace<ast::Return>(ast::Return{std::move(value)});
}

[[gnu::noinline]] void set_assign(Expr& out, std::string&& name, Span start, Box<Expr>&& value) {
    out.span = Span{start.start, value->span.end};
    out.kind.emplace<ast::Assign>(ast::Assign{std::move(name), std::move(value)});
}

[[gnu::noinline]] void set_parenthesized(Expr& out, Span span, Box<Expr>&& inner) {
    out.span = span;
    out.kind.emplace<ast::Parenthesized>(ast::Parenthesized{std::move(inner)});
}

// A literal token as its node.
[[gnu::noinline]] void set_literal(Expr& out, Token& t) {
    out.span = t.span;
    // The token gives up its text or big value here, so it must not be rendered in an error
    // message afterwards.
    switch (t.kind.kind) {
        case K::Integer:
            out.kind.emplace<ast::Integer>(ast::Integer{t.kind.int_value});
            break;
        case K::LargeInteger:
            out.kind.emplace<ast::LargeInteger>(ast::LargeInteger{std::move(t.kind.big_value)});
            break;
        case K::Float:
            out.kind.emplace<ast::Float>(ast::Float{t.kind.float_value});
            break;
        case K::String:
            out.kind.emplace<ast::String>(ast::String{std::move(t.kind.text)});
            break;
        case K::Symbol:
            out.kind.emplace<ast::Symbol>(ast::Symbol{std::move(t.kind.text)});
            break;
        case K::Character:
            out.kind.emplace<ast::Character>(ast::Character{t.kind.char_value});
            break;
        default:  // Identifier
            out.kind.emplace<ast::Identifier>(ast::Identifier{std::move(t.kind.text)});
            break;
    }
}

[[gnu::noinline]] void add_nil_assigns(std::vector<Expr>& out, std::vector<std::string>&& names, Span span) {
    // `| a b |` yields two statements, a := nil and b := nil, in that order and on the same span;
    // an empty declaration adds nothing.
    for (auto& name : names) {
        Box<Expr> nil(Expr{ast::Identifier{"nil"}, span});
        out.push_back(Expr{ast::Assign{std::move(name), std::move(nil)}, span});
    }
}

bool starts_upper(const std::string& s) {
    // Only the ASCII letters A to Z count; an empty name or one starting with any other byte is
    // not capitalised.
    return !s.empty() && s[0] >= 'A' && s[0] <= 'Z';
}

}  // namespace

std::string debug_string(const ParseError& e) {
    return debug_error_record("ParseError", e.message, e.index);
}

Parser::Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

// False at the end of the tokens, so a true answer also proves that tokens_[pos_] may be read. The
// parse functions rely on this when they index right after a check.
bool Parser::check(K k) const {
    return pos_ < tokens_.size() && tokens_[pos_].kind.kind == k;
}

bool Parser::check_at(std::size_t i, K k) const {
    return i < tokens_.size() && tokens_[i].kind.kind == k;
}

bool Parser::check_text(K k, const char* text) const {
    return check(k) && tokens_[pos_].kind.text == text;
}

[[gnu::noinline, gnu::cold]] bool Parser::fail(std::string message) {
    // The index is a position in the token vector, not a byte offset. The constant false lets
    // callers write `return fail(...)`.
    error_ = ParseError{std::move(message), pos_};
    return false;
}

[[gnu::noinline, gnu::cold]] bool Parser::fail_found(const char* prefix) {
    // Describes the token at pos_, so it has to be called before stepping past the offending token
    // or moving its text out.
    std::string message = prefix;
    if (at_end()) {
        message += "None";
    } else {
        message += "Some(";
        append_debug(message, tokens_[pos_].kind);
        message += ')';
    }
    return fail(std::move(message));
}

// Adds `levels` to the nesting depth of what is being parsed; the caller's
// DepthScope takes them off again.
bool Parser::deepen(std::size_t levels) {
    // A depth of exactly kMaxDepth is accepted, one more fails, which bounds the recursion and so
    // the stack. Chains of unary and binary sends are built in loops and add no levels.
    depth_ += levels;
    if (depth_ > kMaxDepth) {
        return fail("nesting too deep (more than " + std::to_string(kMaxDepth) + " levels)");
    }
    return true;
}

bool Parser::expect_kind(K k, Span& span) {
    if (at_end()) {
        return fail("unexpected eof");
    }
    if (tokens_[pos_].kind.kind != k) {
        return fail("expected " + debug_string(TokenKind::make(k)) + ", got " + debug_string(tokens_[pos_].kind));
    }
    // The token is consumed and `span` written only on success; after a mismatch pos_ still points
    // at the wrong token, which the error index then names.
    span = tokens_[pos_++].span;
    return true;
}

ParseResult Parser::parse_program() {
    // Clears the error but not the cursor, and the tokens lose their text while being parsed, so a
    // Parser is good for one run over its tokens.
    error_.reset();
    Program program;
    // Only a declaration at the very start fills program.temporaries. With no terminator the
    // statements run to the end of the tokens. A false from either call has set error_, which
    // makes the dereference below valid.
    if (!parse_temporaries(program.temporaries) || !parse_statements_until(std::nullopt, program.statements)) {
        return std::move(*error_);
    }
    return program;
}

bool Parser::parse_statements_until(std::optional<K> terminator, std::vector<Expr>& out) {
    // Stops in front of the terminator without consuming it, and also succeeds when the tokens run
    // out, so a caller that passes a terminator must follow up with expect_kind.
    while (!at_end() && !(terminator && check(*terminator))) {
        // Extra periods are skipped, so `a.. b` gives two statements.
        if (check(K::Period)) {
            ++pos_;
            continue;
        }
        // A bar declares names only at the start of a statement; after an expression, as in `a |
        // b`, parse_binary has already taken it as a selector.
        if (check(K::Pipe)) {
            // A declaration after the start: each name is set to nil here.
            std::vector<std::string> names;
            if (!parse_temporaries(names)) {
                return false;
            }
            // parse_temporaries has moved past the closing bar, so the assignments take the span
            // of the token after it; with no token left there is none to take, hence 0..0.
            add_nil_assigns(out, std::move(names), at_end() ? Span{0, 0} : tokens_[pos_].span);
            continue;
        }
        Expr& statement = new_slot(out);
        // The definition is tested first because `Foo >> bar` would also parse as a binary send.
        // Only statements get this test, so `(a >> b)` is a send.
        if (!(is_method_def_start() ? parse_method_def(statement) : parse_assignment(statement))) {
            return false;
        }
        // The period is optional: `3 4` gives two statements.
        if (check(K::Period)) {
            ++pos_;
        }
    }
    return true;
}

bool Parser::parse_temporaries(std::vector<std::string>& names) {
    if (!check(K::Pipe)) {
        // No bar means no declaration, which counts as success and leaves `names` as it was.
        return true;
    }
    ++pos_;
    while (!at_end()) {
        Token& t = tokens_[pos_];
        if (t.kind.kind == K::Identifier) {
            names.push_back(std::move(t.kind.text));
            ++pos_;
        } else if (t.kind.kind == K::Pipe) {
            ++pos_;
            return true;
        } else {
            return fail("unexpected token in temporaries: " + debug_string(t.kind));
        }
    }
    // Out of tokens before the closing bar: the names so far stand.
    return true;
}

bool Parser::is_method_def_start() const {
    // Matches `Foo >>` and `Foo class >>` without consuming anything, so that `Foo class name` can
    // still be parsed as an expression. The size tests come first because the tokens after pos_
    // are indexed directly.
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

bool Parser::parse_method_def(Expr& out) {
    DepthScope scope(depth_);
    if (!deepen(1)) {
        return false;
    }
    if (!check(K::Identifier)) {
        return fail_found("expected class name for method def, got ");
    }
    const Span start = tokens_[pos_].span;
    // The definition sits in its own heap allocation owned by `out`, so this reference holds while
    // the body is parsed, as long as out.kind is not replaced.
    auto& def = *out.kind.emplace<Box<ast::MethodDef>>(ast::MethodDef{});
    def.class_name = std::move(tokens_[pos_++].kind.text);
    if (check_text(K::Identifier, "class")) {
        def.is_class_method = true;
        ++pos_;
    }
    if (!check_text(K::BinarySelector, ">>")) {
        return fail_found("expected '>>', got ");
    }
    ++pos_;

    if (check(K::Identifier)) {
        def.header = ast::UnaryHeader{std::move(tokens_[pos_++].kind.text)};
    } else if (check(K::BinarySelector)) {
        auto& header = def.header.emplace<ast::BinaryHeader>();
        header.selector = std::move(tokens_[pos_++].kind.text);
        if (!check(K::Identifier)) {
            return fail_found("expected binary method arg name, got ");
        }
        header.arg = std::move(tokens_[pos_++].kind.text);
    } else if (check(K::Keyword)) {
        // `Foo >> at: i put: v` gives the parts (at:, i) and (put:, v); each keyword must be
        // followed by a name.
        auto& header = def.header.emplace<ast::KeywordHeader>();
        while (check(K::Keyword)) {
            std::string keyword = std::move(tokens_[pos_++].kind.text);
            if (!check(K::Identifier)) {
                return fail_found("expected keyword method arg name, got ");
            }
            header.parts.emplace_back(std::move(keyword), std::move(tokens_[pos_++].kind.text));
        }
    } else {
        return fail_found("unexpected token in method header: ");
    }

    Span end;
    if (!(parse_temporaries(def.temporaries) && try_parse_primitive_pragma(def.primitive_id) &&
          parse_statements_until(K::Bang, def.statements) && expect_kind(K::Bang, end))) {
        return false;
    }
    out.span = Span{start.start, end.end};
    return true;
}

bool Parser::try_parse_primitive_pragma(std::optional<uint16_t>& id) {
    if (!check_text(K::BinarySelector, "<")) {
        return true;
    }
    ++pos_;
    if (!check_text(K::Keyword, "primitive:")) {
        return fail("expected 'primitive:' after '<'");
    }
    ++pos_;
    if (!check(K::Integer)) {
        return fail("expected integer after 'primitive:'");
    }
    const int64_t value = tokens_[pos_++].kind.int_value;
    // The bounds are tested on the 64-bit value, before the cast to uint16_t could cut it: 255
    // passes, 256 fails.
    if (value < 0 || value > 255) {
        return fail("primitive ID must be 0-255, got " + std::to_string(value));
    }
    if (!check_text(K::BinarySelector, ">")) {
        return fail("expected '>' after primitive id");
    }
    ++pos_;
    id = static_cast<uint16_t>(value);
    return true;
}

bool Parser::parse_assignment(Expr& out) {
    DepthScope scope(depth_);
    // Parentheses, blocks and braces need no deepen of their own, because their contents come back
    // through here or, for a definition, through parse_method_def.
    if (!deepen(1)) {
        return false;
    }
    // Recursion groups to the right: `^ a := b := 3` is a Return of an Assign whose value is
    // another Assign, and it takes four levels, one for each call down to the 3.
    if (check(K::Caret)) {
        const Span caret = tokens_[pos_++].span;
        Box<Expr> value = new_box();
        if (!parse_assignment(*value)) {
            return false;
        }
        set_return(out, caret, std::move(value));
        return true;
    }
    // Both tokens are examined before either is consumed, since a name alone may just as well
    // begin an expression.
    if (check(K::Identifier) && check_at(pos_ + 1, K::Assign)) {
        const Span start = tokens_[pos_].span;
        std::string name = std::move(tokens_[pos_].kind.text);
        pos_ += 2;
        Box<Expr> value = new_box();
        if (!parse_assignment(*value)) {
            return false;
        }
        set_assign(out, std::move(name), start, std::move(value));
        return true;
    }
    return parse_expression(out);
}

// A keyword send or a binary expression, then an optional cascade.
bool Parser::parse_expression(Expr& out) {
    if (!parse_binary(out)) {
        return false;
    }
    // Keyword messages bind loosest: `3 + 4 max: 5` sends max: to the result of 3 + 4.
    if (check(K::Keyword)) {
        Message message;
        if (!parse_keyword_message(message)) {
            return false;
        }
        wrap_send(out, std::move(message));
    }
    if (!check(K::Semicolon)) {
        return true;
    }
    // The cascade goes to the receiver of the outermost send: `a foo + 1; bar` sends + 1 and then
    // bar to `a foo`. Both `a; bar` and `(a foo); bar` are refused, the second because a
    // Parenthesized node is not a MessageSend.
    if (!out.is<ast::MessageSend>()) {
        return fail("cascade requires a message send before ';'");
    }
    std::vector<Message>& messages = start_cascade(out);
    // Runs at least once, because the check above found a semicolon, and this is what gives a
    // finished Cascade its two messages or more.
    while (check(K::Semicolon)) {
        ++pos_;
        if (!parse_cascade_message(new_message(messages))) {
            return false;
        }
    }
    // The start is still right from the original send; only the end moves out to the last message.
    out.span.end = messages.back().span.end;
    return true;
}

bool Parser::parse_keyword_message(Message& out) {
    // The arguments nest one level below the send.
    DepthScope scope(depth_);
    if (!deepen(1)) {
        return false;
    }
    // pos_ must be on a Keyword token, as both callers check; otherwise the parts would be empty
    // when back() is read below.
    auto& message = out.kind.emplace<ast::KeywordMessage>();
    message.parts.reserve(2);  // most keyword messages have one or two parts
    const std::size_t start = tokens_[pos_].span.start;
    while (check(K::Keyword)) {
        Expr& arg = new_part(message, std::move(tokens_[pos_++].kind.text));
        // parse_binary stops at the next keyword, so `at: i + 1 put: x` has the arguments i + 1
        // and x. A keyword send as an argument needs parentheses.
        if (!parse_binary(arg)) {
            return false;
        }
    }
    out.span = Span{start, message.parts.back().second.span.end};
    return true;
}

bool Parser::parse_cascade_message(Message& out) {
    if (check(K::Identifier)) {
        out.span = tokens_[pos_].span;
        out.kind.emplace<ast::UnaryMessage>(ast::UnaryMessage{std::move(tokens_[pos_++].kind.text)});
        return true;
    }
    if (check(K::BinarySelector)) {
        const std::size_t start = tokens_[pos_].span.start;
        auto& message = out.kind.emplace<ast::BinaryMessage>();
        message.selector = std::move(tokens_[pos_++].kind.text);
        message.arg = new_box();
        // The argument takes unary sends but no further operator, as in parse_binary: in `a foo; +
        // b bar` it is `b bar`.
        if (!parse_unary(*message.arg)) {
            return false;
        }
        out.span = Span{start, message.arg->span.end};
        return true;
    }
    if (check(K::Keyword)) {
        return parse_keyword_message(out);
    }
    return fail_found("unexpected token in cascade message: ");
}

bool Parser::parse_binary(Expr& out) {
    if (!parse_unary(out)) {
        return false;
    }
    // All operators rank alike and group to the left, so `1 + 2 * 3` is (1 + 2) * 3. Each round
    // makes the send built so far the receiver of the next.
    while (check(K::BinarySelector) || check(K::Pipe)) {
        const Span op = tokens_[pos_].span;
        // The bar has its own token kind, so its selector is written out here instead of being
        // taken from the token's text.
        std::string selector = check(K::Pipe) ? std::string("|") : std::move(tokens_[pos_].kind.text);
        ++pos_;
        Box<Expr> arg = new_box();
        if (!parse_unary(*arg)) {
            return false;
        }
        wrap_binary(out, std::move(selector), op, std::move(arg));
    }
    return true;
}

bool Parser::parse_unary(Expr& out) {
    if (!parse_primary(out)) {
        return false;
    }
    // `x foo bar` becomes (x foo) bar. Every name that follows is taken as a selector, so a period
    // is needed before a next statement that begins with a name.
    while (check(K::Identifier)) {
        wrap_unary(out, tokens_[pos_++]);
    }
    return true;
}

bool Parser::parse_primary(Expr& out) {
    if (at_end()) {
        return fail("unexpected token: None");
    }
    // This reference outlives the changes to pos_ below, because parsing never adds or removes
    // tokens.
    Token& t = tokens_[pos_];
    switch (t.kind.kind) {
        case K::Integer:
        case K::LargeInteger:
        case K::Float:
        case K::String:
        case K::Symbol:
        case K::Character:
            ++pos_;
            set_literal(out, t);
            return true;
        case K::Identifier:
            // Module.Name: two capitalised names joined by a period with no
            // white space around it; `Foo. Bar baz` is two statements.
            if (starts_upper(t.kind.text) && check_at(pos_ + 1, K::Period) && check_at(pos_ + 2, K::Identifier) &&
                starts_upper(tokens_[pos_ + 2].kind.text) && tokens_[pos_ + 1].span.start == t.span.end &&
                tokens_[pos_ + 2].span.start == tokens_[pos_ + 1].span.end) {
                // `Foo.Bar` has the spans 0..3, 3..4 and 4..7, each starting where the one before
                // ends. In `Foo. Bar` the second name starts at 5, so only Foo is taken here and
                // the period is left to the caller.
                Token& last = tokens_[pos_ + 2];
                pos_ += 3;
                out.span = Span{t.span.start, last.span.end};
                out.kind.emplace<ast::QualifiedName>(
                    ast::QualifiedName{std::move(t.kind.text), std::move(last.kind.text)});
                return true;
            }
            ++pos_;
            set_literal(out, t);
            return true;
        case K::LParen:
            return parse_parenthesized(out);
        case K::LBracket:
            return parse_block(out);
        case K::LBrace:
            return parse_braces(false, out);
        case K::DictStart:
            return parse_braces(true, out);
        case K::ArrayStart:
            // The opener is consumed here because parse_literal_array is also reached from a bare
            // `(` inside an array; the other bracket parsers step over their own opener.
            ++pos_;
            return parse_literal_array(t.span.start, out);
        case K::ShellLiteral:
            return expand_shell_literal(out);
        default:
            return fail_found("unexpected token: ");
    }
}

bool Parser::parse_parenthesized(Expr& out) {
    const std::size_t start = tokens_[pos_++].span.start;
    Box<Expr> inner = new_box();
    Span end;
    // Exactly one expression, which may be an assignment or a return; a period inside makes
    // expect_kind fail.
    if (!parse_assignment(*inner) || !expect_kind(K::RParen, end)) {
        return false;
    }
    set_parenthesized(out, Span{start, end.end}, std::move(inner));
    return true;
}

bool Parser::parse_block(Expr& out) {
    const std::size_t start = tokens_[pos_++].span.start;
    auto& block = out.kind.emplace<ast::Block>();
    while (check(K::Colon)) {
        ++pos_;
        if (!check(K::Identifier)) {
            return fail("expected block arg name");
        }
        block.args.push_back(std::move(tokens_[pos_++].kind.text));
    }
    // With parameters the bar is required even before an empty body: `[:a |]` is accepted, `[:a]`
    // is not. A second bar opens the temporaries, as in `[:a | | t | t]`. Without parameters a
    // leading bar is read as temporaries only if a name follows; otherwise the statement loop
    // deals with it.
    if (!block.args.empty()) {
        if (!check(K::Pipe)) {
            return fail("expected '|' after block args");
        }
        ++pos_;
        if (check(K::Pipe) && !parse_temporaries(block.temporaries)) {
            return false;
        }
    } else if (check(K::Pipe) && check_at(pos_ + 1, K::Identifier) && !parse_temporaries(block.temporaries)) {
        return false;
    }
    Span end;
    // If the tokens run out inside the block the statement loop still succeeds, and expect_kind
    // then reports the missing bracket.
    if (!parse_statements_until(K::RBracket, block.statements) || !expect_kind(K::RBracket, end)) {
        return false;
    }
    out.span = Span{start, end.end};
    return true;
}

// "{ ... }" (a dynamic array) or "#{ ... }" (a dictionary literal): full
// expressions, each optionally followed by a period.
bool Parser::parse_braces(bool dict, Expr& out) {
    const std::size_t start = tokens_[pos_++].span.start;
    std::vector<Expr>& elements =
        dict ? out.kind.emplace<ast::DictLiteral>().elements : out.kind.emplace<ast::DynamicArray>().elements;
    // Ends only on the closing brace or a failure: when the tokens run out, parse_assignment
    // fails. An element may be followed by one period, but `{1.. 2}` is refused, because the
    // second period reaches parse_primary.
    while (!check(K::RBrace)) {
        if (!parse_assignment(new_slot(elements))) {
            return false;
        }
        if (check(K::Period)) {
            ++pos_;
        }
    }
    Span end;
    if (!expect_kind(K::RBrace, end)) {
        return false;
    }
    out.span = Span{start, end.end};
    return true;
}

// The elements of a literal array up to its ")", the opening "#(" or "("
// (starting at byte `start`) already consumed.
bool Parser::parse_literal_array(std::size_t start, Expr& out) {
    DepthScope scope(depth_);
    // Nested arrays recurse through parse_array_literal_element without passing parse_assignment,
    // so each array has to count its own level.
    if (!deepen(1)) {
        return false;
    }
    std::vector<Expr>& elements = out.kind.emplace<ast::ArrayLiteral>().elements;
    while (!check(K::RParen)) {
        if (!parse_array_literal_element(new_slot(elements))) {
            return false;
        }
    }
    Span end;
    if (!expect_kind(K::RParen, end)) {
        return false;
    }
    out.span = Span{start, end.end};
    return true;
}

bool Parser::parse_array_literal_element(Expr& out) {
    if (at_end()) {
        return fail("unsupported array literal element: None");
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
            return parse_primary(out);
        case K::Identifier:
            ++pos_;
            // Bare names are symbols, except the three constants.
            if (t.kind.text != "true" && t.kind.text != "false" && t.kind.text != "nil") {
                // Relabelling the token makes set_literal build a Symbol from it: `#(foo nil)`
                // holds the Symbol foo and the Identifier nil.
                t.kind.kind = K::Symbol;
            }
            set_literal(out, t);
            return true;
        case K::LParen:
            ++pos_;
            return parse_literal_array(t.span.start, out);
        default:
            return fail_found("unsupported array literal element: ");
    }
}

// `ls ${dir}` becomes  Sh output: 'ls ' , dir asString  with every node on
// the literal's span.
bool Parser::expand_shell_literal(Expr& out) {
    Token& t = tokens_[pos_];
    const Span span = t.span;
    std::vector<ShellPart>& parts = t.kind.parts;
    // The joined pieces form a chain of "," sends: no nesting.
    ++pos_;
    // Remains the argument only when the literal has no parts; otherwise the first piece replaces
    // it.
    Expr joined{ast::String{""}, span};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        ShellPart& part = parts[i];
        Expr piece{ast::String{std::move(part.text)}, span};
        if (part.kind == ShellPart::Kind::Var) {
            // The name is copied out of the String before the assignment destroys that String.
            piece.kind = ast::Identifier{std::get<ast::String>(piece.kind).value};
            wrap_send(piece, Message{ast::UnaryMessage{"asString"}, span});
        }
        if (i == 0) {
            joined = std::move(piece);
        } else {
            // Pieces p0, p1 and p2 become (p0 , p1) , p2, with each variable already wrapped in
            // its own asString send. As receiver and message share one span, wrap_send yields that
            // same span again.
            wrap_send(joined, Message{ast::BinaryMessage{",", Box<Expr>(std::move(piece))}, span});
        }
    }
    ast::KeywordMessage output;
    output.parts.emplace_back("output:", std::move(joined));
    out = Expr{ast::Identifier{"Sh"}, span};
    wrap_send(out, Message{std::move(output), span});
    return true;
}

}  // namespace morlix
