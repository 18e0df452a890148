// The reader of the grammar notation: statements (rules, terminals,
// directives), sequences, items and their postfix operators.
#include <fmt/format.h>

#include "grammar/grammar.hpp"
#include "grammar/lexer.hpp"

namespace morlix::grammar {

using lexer::Token;
using lexer::TokenKind;

// The single child sits behind a unique_ptr, so it is cloned rather than shared, and copying walks
// down the whole chain of wrapped items. The depth of that recursion follows the nesting of the
// grammar.
RuleItem& RuleItem::operator=(const RuleItem& o) {
    if (this == &o) return *this;
    kind = o.kind;
    text = o.text;
    regex = o.regex;
    item = o.item ? std::make_unique<RuleItem>(*o.item) : nullptr;
    items = o.items;
    return *this;
}

// For leaf kinds whose whole content is a text: rule references, terminal references and literals.
RuleItem RuleItem::named(Kind k, std::string t) {
    RuleItem r;
    r.kind = k;
    r.text = std::move(t);
    return r;
}

// The one child goes into item, while a group keeps its children in items. The name matters for
// captures; the postfix operators and brackets leave it out.
RuleItem RuleItem::wrap(Kind k, RuleItem inner, std::string name) {
    RuleItem r;
    r.kind = k;
    r.text = std::move(name);
    r.item = std::make_unique<RuleItem>(std::move(inner));
    return r;
}

RuleItem RuleItem::group(Sequence items) {
    RuleItem r;
    r.kind = Kind::Group;
    r.items = std::move(items);
    return r;
}

namespace {

// Recursive descent over a token vector with one cursor, pos_. The first error ends the reading
// and is handed up unchanged through each caller. The result builds up in g_ and is moved out at
// the end, so an instance serves for one parse.
class GrammarParser {
public:
    explicit GrammarParser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    std::variant<Grammar, GrammarError> parse();

private:
    using Items = std::variant<Sequence, GrammarError>;
    using Item = std::variant<RuleItem, GrammarError>;

    // Reading past the last token yields a default Token instead of indexing out of range, so
    // callers can look at the cursor without a bounds check.
    const Token& cur() const {
        static const Token kEnd{};
        return pos_ < tokens_.size() ? tokens_[pos_] : kEnd;
    }
    // The line comes from the token under the cursor, which is why the regex cases report a bad
    // pattern before they advance past it.
    GrammarError error(std::string message) const {
        return GrammarError{GrammarError::Kind::Parse, std::move(message), cur().line, 0};
    }
    // Advances only on a match. On a mismatch the cursor stays on the wrong token, so the error
    // carries that token's text and line.
    std::optional<GrammarError> expect(TokenKind k) {
        if (cur().kind != k) {
            return error(fmt::format("expected {}, got {}", lexer::kind_name(k), lexer::debug_text(cur())));
        }
        ++pos_;
        return std::nullopt;
    }
    Items parse_sequence();
    Item parse_primary();

    // Items nest at most this deep (groups, captures, postfix operators: an
    // item may have this many around it), so reading, copying and matching
    // never recurse without bound.
    static constexpr int kMaxNesting = 200;
    // Counts one open capture or group for the lifetime of the object. The destructor takes it
    // back on every way out, including the early error returns.
    struct Nest {
        int& depth;
        explicit Nest(int& d) : depth(++d) {}
        ~Nest() { --depth; }
    };

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    Grammar g_;
};

// Reads items up to a token that ends a sequence and leaves that token for the caller to judge. An
// empty sequence is a valid result, as in a rule with nothing before its first pipe. Since a group
// holds one sequence, a pipe inside parentheses stops here and then fails the caller's check for
// the closing token.
GrammarParser::Items GrammarParser::parse_sequence() {
    Sequence seq;
    for (;;) {
        TokenKind k = cur().kind;
        if (k == TokenKind::Pipe || k == TokenKind::RParen || k == TokenKind::RBracket ||
            k == TokenKind::Newline || k == TokenKind::Eof) {
            return seq;
        }
        Item prim = parse_primary();
        if (auto* err = std::get_if<GrammarError>(&prim)) return std::move(*err);
        RuleItem item = std::get<RuleItem>(std::move(prim));
        // Operators wrap from the inside out: x*? becomes Optional(Star(x)). The count starts from
        // the captures and groups already open, so with depth_ at 198 two operators pass (199 and
        // 200) and a third makes 201 and is refused.
        for (int wraps = depth_ + 1;; ++wraps) {
            TokenKind op = cur().kind;
            RuleItem::Kind wrap;
            if (op == TokenKind::Question) {
                wrap = RuleItem::Kind::Optional;
            } else if (op == TokenKind::Star) {
                wrap = RuleItem::Kind::Star;
            } else if (op == TokenKind::Plus) {
                wrap = RuleItem::Kind::Plus;
            } else {
                break;
            }
            if (wraps > kMaxNesting) return error("grammar nested too deeply");
            ++pos_;
            item = RuleItem::wrap(wrap, std::move(item));
        }
        seq.push_back(std::move(item));
    }
}

GrammarParser::Item GrammarParser::parse_primary() {
    // The reference stays good after the cursor moves, because tokens_ is not changed during the
    // parse.
    const Token& t = cur();
    switch (t.kind) {
        case TokenKind::RuleName: ++pos_; return RuleItem::named(RuleItem::Kind::RuleRef, t.text);
        case TokenKind::TerminalName: ++pos_; return RuleItem::named(RuleItem::Kind::TerminalRef, t.text);
        case TokenKind::Literal: ++pos_; return RuleItem::named(RuleItem::Kind::Literal, t.text);
        case TokenKind::RegexPattern: {
            // Compiling while reading lets a bad pattern be reported with its line in the grammar.
            auto compiled = Regex::compile(t.text);
            if (auto* err = std::get_if<std::string>(&compiled)) return error(fmt::format("invalid regex: {}", *err));
            ++pos_;
            RuleItem r;
            r.kind = RuleItem::Kind::Regex;
            r.regex = std::get<Regex>(std::move(compiled));
            return r;
        }
        case TokenKind::Capture: {
            Nest nest(depth_);
            if (depth_ > kMaxNesting) return error("grammar nested too deeply");
            std::string name = t.text;
            ++pos_;
            // Takes one primary, not a sequence, so a postfix operator after it applies to the
            // capture: a capture before x+ gives Plus(Capture(x)). Parentheses around x+ put the
            // repetition inside the capture.
            Item inner = parse_primary();
            if (auto* err = std::get_if<GrammarError>(&inner)) return std::move(*err);
            return RuleItem::wrap(RuleItem::Kind::Capture, std::get<RuleItem>(std::move(inner)), std::move(name));
        }
        case TokenKind::LParen:
        case TokenKind::LBracket: {
            Nest nest(depth_);
            if (depth_ > kMaxNesting) return error("grammar nested too deeply");
            // Decides both the closing token that must follow and the result: [a b] becomes
            // Optional(Group(a b)), while (a b) stays a plain group.
            bool bracket = t.kind == TokenKind::LBracket;
            ++pos_;
            Items seq = parse_sequence();
            if (auto* err = std::get_if<GrammarError>(&seq)) return std::move(*err);
            if (auto err = expect(bracket ? TokenKind::RBracket : TokenKind::RParen)) return std::move(*err);
            RuleItem group = RuleItem::group(std::get<Sequence>(std::move(seq)));
            if (bracket) return RuleItem::wrap(RuleItem::Kind::Optional, std::move(group));
            return group;
        }
        default:
            return error(fmt::format("unexpected token: {}", lexer::debug_text(t)));
    }
}

// Reads one statement per round until Eof. Names used in rule bodies or after %start are not
// looked up here, so a rule may be used before it is defined.
std::variant<Grammar, GrammarError> GrammarParser::parse() {
    for (;;) {
        while (cur().kind == TokenKind::Newline) ++pos_;
        const Token& t = cur();
        if (t.kind == TokenKind::Eof) return std::move(g_);
        if (t.kind == TokenKind::RuleName) {
            std::string name = t.text;
            ++pos_;
            if (auto err = expect(TokenKind::Colon)) return std::move(*err);
            Rule rule{name, {}};
            // Runs at least once, so a stored rule has at least one alternative, though that one
            // may be an empty sequence.
            for (;;) {
                Items seq = parse_sequence();
                if (auto* err = std::get_if<GrammarError>(&seq)) return std::move(*err);
                rule.alternatives.push_back(std::get<Sequence>(std::move(seq)));
                if (cur().kind != TokenKind::Pipe) break;
                ++pos_;
            }
            // A second definition of a name replaces the first one whole; alternatives are not
            // merged.
            g_.rules.insert_or_assign(name, std::move(rule));
            // The first rule is the start by default. An earlier %start is kept, because start is
            // already set, and a later one overwrites it.
            if (!g_.start) g_.start = name;
        } else if (t.kind == TokenKind::TerminalName) {
            std::string name = t.text;
            ++pos_;
            if (auto err = expect(TokenKind::Colon)) return std::move(*err);
            const Token& v = cur();
            std::string pattern;
            if (v.kind == TokenKind::Literal) {
                // A literal is escaped so that both forms end as a Regex: with "a+b" the plus
                // stands for itself.
                pattern = Regex::escape(v.text);
            } else if (v.kind == TokenKind::RegexPattern) {
                pattern = v.text;
            } else {
                return error("expected regex or literal for terminal");
            }
            auto compiled = Regex::compile(pattern);
            if (auto* err = std::get_if<std::string>(&compiled)) return error(fmt::format("invalid regex: {}", *err));
            ++pos_;
            g_.terminals.insert_or_assign(name, TerminalDef{name, std::get<Regex>(std::move(compiled))});
        } else if (t.kind == TokenKind::Directive) {
            std::string name = t.text;
            ++pos_;
            if (name == "start") {
                if (cur().kind != TokenKind::RuleName) return error("expected rule name after %start");
                g_.start = cur().text;
                ++pos_;
            } else if (name == "ignore") {
                if (cur().kind != TokenKind::RegexPattern) return error("expected regex pattern after %ignore");
                auto compiled = Regex::compile(cur().text);
                if (auto* err = std::get_if<std::string>(&compiled)) {
                    return error(fmt::format("invalid ignore pattern: {}", *err));
                }
                // A later %ignore replaces an earlier one.
                g_.ignore = std::get<Regex>(std::move(compiled));
                ++pos_;
            } else {
                return error(fmt::format("unknown directive: %{}", name));
            }
        } else {
            return error(fmt::format("expected rule or directive, got {}", lexer::debug_text(t)));
        }
    }
}

}  // namespace

std::variant<Grammar, GrammarError> Grammar::parse(std::string_view text) {
    lexer::GrammarLexer lex(text);
    auto tokens = lex.tokenize();
    if (auto* err = std::get_if<GrammarError>(&tokens)) return std::move(*err);
    GrammarParser parser(std::get<std::vector<Token>>(std::move(tokens)));
    return parser.parse();
}

}  // namespace morlix::grammar
