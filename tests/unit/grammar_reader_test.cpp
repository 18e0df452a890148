/*
 * Checks how the grammar notation is read, at two levels: the lexer's token stream, and the
 * Grammar or GrammarError that Grammar::parse returns for a whole text. Both calls answer with a
 * variant, so small helpers take out the expected alternative and record a test failure when the
 * other one is held. Parsed rules are compared as strings, rendered recursively from their item
 * trees, which makes nesting and operator order visible in a single comparison. The last tests
 * probe the nesting limit from both sides.
 */
#include <gtest/gtest.h>

#include "grammar/lexer.hpp"
#include "grammar_test_support.hpp"

using namespace morlix::grammar;
using grammar_test::read;
using lexer::TokenKind;

namespace {

std::vector<lexer::Token> tokens(std::string_view text) {
    lexer::GrammarLexer lex(text);
    auto r = lex.tokenize();
    EXPECT_TRUE(std::holds_alternative<std::vector<lexer::Token>>(r)) << text;
    // EXPECT_TRUE only records the failure and carries on, so this second check is what keeps
    // std::get from throwing. The empty vector is why callers assert the size before they index.
    if (!std::holds_alternative<std::vector<lexer::Token>>(r)) return {};
    return std::get<std::vector<lexer::Token>>(r);
}

GrammarError error_of(std::string_view text) {
    auto r = Grammar::parse(text);
    EXPECT_TRUE(std::holds_alternative<GrammarError>(r)) << text;
    // The default error still goes through the caller's own comparisons, so a text that parses by
    // mistake is reported with its source and does not end the test.
    if (!std::holds_alternative<GrammarError>(r)) return {};
    return std::get<GrammarError>(r);
}

// An item written back in the notation's structure: Star(Capture(x, a)).
std::string show(const RuleItem& i) {
    using K = RuleItem::Kind;
    switch (i.kind) {
        case K::RuleRef: return "Rule(" + i.text + ")";
        case K::TerminalRef: return "Term(" + i.text + ")";
        case K::Literal: return "Lit(" + i.text + ")";
        case K::Regex: return "Re(" + i.regex->source() + ")";
        case K::Capture: return "Capture(" + i.text + ", " + show(*i.item) + ")";
        case K::Optional: return "Optional(" + show(*i.item) + ")";
        case K::Star: return "Star(" + show(*i.item) + ")";
        case K::Plus: return "Plus(" + show(*i.item) + ")";
        case K::Group: {
            std::string s = "Group(";
            for (std::size_t k = 0; k < i.items.size(); ++k) s += (k ? ", " : "") + show(i.items[k]);
            return s + ")";
        }
    }
    // Reached only by a kind that has no case above; a new kind shows up as "?" in the comparison.
    return "?";
}

// Renders items separated by a space and alternatives by " | ". An empty alternative prints
// nothing, so a trailing pipe leaves " | " at the end, and a rule with one empty alternative looks
// the same as a rule with none.
std::string show_rule(const Grammar& g, const std::string& name) {
    auto it = g.rules.find(name);
    if (it == g.rules.end()) return "<missing>";
    std::string s;
    for (std::size_t a = 0; a < it->second.alternatives.size(); ++a) {
        if (a) s += " | ";
        const auto& alt = it->second.alternatives[a];
        for (std::size_t k = 0; k < alt.size(); ++k) s += (k ? " " : "") + show(alt[k]);
    }
    return s;
}

}  // namespace

TEST(GrammarLexer, TokensWithPayloadsOffsetsAndLines) {
    auto t = tokens("call: @func IDENT \"(\" /[a-z]+/ // note\n%start x ()[]?*+|");
    std::vector<std::string> got;
    for (const auto& tok : t) got.push_back(lexer::debug_text(tok) + "@" + std::to_string(tok.start) + "-" +
                                            std::to_string(tok.end) + "/" + std::to_string(tok.line));
    // Each entry reads text@start-end/line, with zero-based byte offsets and an exclusive end.
    // Ranges cover the delimiters that the payload drops: the literal ( spans 18-21 with its
    // quotes. The comment at 31-38 yields no token, the Newline belongs to the line it ends, and
    // Eof is an empty range at the text's length.
    std::vector<std::string> want = {
        "RuleName(\"call\")@0-4/1", "Colon@4-5/1", "Capture(\"func\")@6-11/1", "TerminalName(\"IDENT\")@12-17/1",
        "Literal(\"(\")@18-21/1", "RegexPattern(\"[a-z]+\")@22-30/1", "Newline@38-39/1",
        "Directive(\"start\")@39-45/2", "RuleName(\"x\")@46-47/2", "LParen@48-49/2", "RParen@49-50/2",
        "LBracket@50-51/2", "RBracket@51-52/2", "Question@52-53/2", "Star@53-54/2", "Plus@54-55/2",
        "Pipe@55-56/2", "Eof@56-56/2",
    };
    EXPECT_EQ(got, want);
}

TEST(GrammarLexer, NamesLiteralsAndDebugTexts) {
    // Unicode case of the first letter decides rule or terminal.
    auto t = tokens("\xC3\x84x _y x1 X1 \xC3\xBC");
    // Five names and the Eof. Ä makes a terminal and ü a rule, while a leading underscore counts
    // as a rule name.
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].kind, TokenKind::TerminalName);
    EXPECT_EQ(t[1].kind, TokenKind::RuleName);
    EXPECT_EQ(t[2].kind, TokenKind::RuleName);
    EXPECT_EQ(t[3].kind, TokenKind::TerminalName);
    EXPECT_EQ(t[4].kind, TokenKind::RuleName);
    // Escapes stay as written; an escaped quote does not end the literal.
    auto l = tokens("\"a\\\"b\"");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].text, "a\\\"b");
    // The debug text escapes the payload once more: the stored backslash and quote each gain a
    // backslash.
    EXPECT_EQ(lexer::debug_text(l[0]), "Literal(\"a\\\\\\\"b\")");
    // A backslash before a line feed continues the literal on the same line count.
    auto c = tokens("\"a\\\nb\" x");
    // The literal, x and Eof: a line feed inside the literal produces no Newline token.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].text, "a\\\nb");
    EXPECT_EQ(c[1].line, 1u);
}

TEST(GrammarReader, EveryErrorWithLineAndPosition) {
    struct Case {
        const char* text;
        GrammarError::Kind kind;
        const char* message;
        uint64_t line;
        uint64_t pos;  // lexical errors only
    };
    using K = GrammarError::Kind;
    // Lexical positions are zero-based byte offsets. An unterminated literal or regex is reported
    // just past its opening delimiter, as in a: "x, where the quote is at 3 and the position is 4;
    // an unexpected character is reported at its own offset. The rows also fix limits of the
    // notation: a bare line feed ends a literal even if a quote follows, a group holds no
    // alternatives, and a rule does not continue on the next line with a pipe.
    const Case cases[] = {
        {"a: \"x", K::Lex, "unterminated string literal", 1, 4},
        {"\na: \"x\n\"", K::Lex, "unterminated string literal", 2, 5},
        {"a: /x", K::Lex, "unterminated regex pattern", 1, 4},
        {"a: /[/", K::Lex, "invalid regex: missing ]: [", 1, 4},
        {"%", K::Lex, "expected identifier", 1, 1},
        {"a: @ x", K::Lex, "expected identifier", 1, 4},
        {"a: #", K::Lex, "unexpected character: '#'", 1, 3},
        {"\n\na: \xE2\x82\xAC", K::Lex, "unexpected character: '\xE2\x82\xAC'", 3, 5},
        {"a \"x\"", K::Parse, "expected Colon, got Literal(\"x\")", 1, 0},
        {"a\n: x", K::Parse, "expected Colon, got Newline", 1, 0},
        {"a: (\"x\" | \"y\")", K::Parse, "expected RParen, got Pipe", 1, 0},
        {"a: [\"x\"", K::Parse, "expected RBracket, got Eof", 1, 0},
        {"a: \"x\"\n| \"y\"", K::Parse, "expected rule or directive, got Pipe", 2, 0},
        {"a: *", K::Parse, "unexpected token: Star", 1, 0},
        {"a: x :", K::Parse, "unexpected token: Colon", 1, 0},
        {"a: %start", K::Parse, "unexpected token: Directive(\"start\")", 1, 0},
        {"A: //", K::Parse, "expected regex or literal for terminal", 1, 0},
        {"A: x", K::Parse, "expected regex or literal for terminal", 1, 0},
        {"A: \"a\" \"b\"", K::Parse, "expected rule or directive, got Literal(\"b\")", 1, 0},
        {"%start \"a\"", K::Parse, "expected rule name after %start", 1, 0},
        {"%start X", K::Parse, "expected rule name after %start", 1, 0},
        {"%ignore \"a\"", K::Parse, "expected regex pattern after %ignore", 1, 0},
        {"\n%foo x", K::Parse, "unknown directive: %foo", 2, 0},
        {"\n\n:", K::Parse, "expected rule or directive, got Colon", 3, 0},
    };
    for (const Case& c : cases) {
        GrammarError e = error_of(c.text);
        EXPECT_EQ(e.kind, c.kind) << c.text;
        EXPECT_EQ(e.message, c.message) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        if (c.kind == K::Lex) {
            EXPECT_EQ(e.pos, c.pos) << c.text;
        }
    }
}

TEST(GrammarReader, StatementsAndTheirStructure) {
    Grammar g = read(
        "// a comment line\n"
        "call: @func IDENT \"(\" @args ARGS \")\"\n"
        "list: item (\",\" item)* [\";\"]\n"
        "e: @x a* | a*? | a+* |\n"
        "empty:\n"
        "lead: | \"x\"\n"
        "IDENT: /[a-z]+/\n"
        "SEMI: \";\"  A: \"a.b\" %ignore /\\s+/ %ignore /,/\n");
    EXPECT_EQ(g.start, "call");
    EXPECT_EQ(show_rule(g, "call"), "Capture(func, Term(IDENT)) Lit(() Capture(args, Term(ARGS)) Lit())");
    // Square brackets give an Optional around a Group, even when they hold a single item.
    EXPECT_EQ(show_rule(g, "list"), "Rule(item) Star(Group(Lit(,), Rule(item))) Optional(Group(Lit(;)))");
    // A capture binds tighter than a postfix operator, so @x a* is a Star around the Capture.
    // Further operators wrap outward from the left, and the trailing pipe adds a fourth, empty
    // alternative.
    EXPECT_EQ(show_rule(g, "e"), "Star(Capture(x, Rule(a))) | Optional(Star(Rule(a))) | Star(Plus(Rule(a))) | ");
    // Checked on the structure because the rendered string cannot tell one empty alternative from
    // no alternatives.
    EXPECT_EQ(g.rules.at("empty").alternatives.size(), 1u);
    EXPECT_TRUE(g.rules.at("empty").alternatives[0].empty());
    EXPECT_EQ(show_rule(g, "lead"), " | Lit(x)");
    EXPECT_EQ(g.terminals.at("IDENT").expression.source(), "[a-z]+");
    // A terminal given as a literal becomes a regex with its special characters escaped, so the
    // dot matches only a dot.
    EXPECT_EQ(g.terminals.at("A").expression.source(), "a\\.b");
    ASSERT_TRUE(g.ignore);
    // Of the two %ignore directives the later one wins.
    EXPECT_EQ(g.ignore->source(), ",");
    EXPECT_FALSE(g.use_earley);
}

TEST(GrammarReader, StartRuleAndRedefinitions) {
    Grammar g = read("a: \"x\"\nb: \"z\"\na: \"y\"");
    EXPECT_EQ(g.start, "a");
    // A second definition replaces the first and adds no alternative to it, yet the start rule
    // remains the first one named.
    EXPECT_EQ(show_rule(g, "a"), "Lit(y)");
    EXPECT_EQ(read("%start b\na: \"x\"").start, "b");
    // %start is accepted after the rules and overrides the default; parsing does not require the
    // named rule to exist.
    EXPECT_EQ(read("a: \"x\"\n%start missing").start, "missing");
    // The last text defines only a terminal, which does not become the start rule.
    for (const char* text : {"", "\n\n", "// only\n  // comments\n", "X: /x/"}) {
        Grammar e = read(text);
        EXPECT_TRUE(e.rules.empty()) << text;
        EXPECT_FALSE(e.start) << text;
    }
}

TEST(GrammarReader, DeepNestingIsAnErrorNotACrash) {
    std::string deep = "a: " + std::string(100000, '(');
    EXPECT_EQ(error_of(deep).message, "grammar nested too deeply");
    // Each star wraps the item before it, so a flat run of operators builds a tree as deep as
    // nested parentheses would.
    std::string ops = "a: x" + std::string(100000, '*');
    EXPECT_EQ(error_of(ops).message, "grammar nested too deeply");
    std::string fine = "a: " + std::string(50, '(') + "\"x\"" + std::string(50, ')') + "*?";
    read(fine);
}

// An item may have 200 groups, captures and postfix operators around it.
TEST(GrammarReader, TwoHundredNestedItemsAreTheLimit) {
    // The tail lands directly after "x", inside every closer: groups(1, "(", ")", "?") gives a:
    // ("x"?).
    auto groups = [](std::size_t n, const std::string& open, const std::string& close, const std::string& tail) {
        std::string text = "a: ";
        for (std::size_t i = 0; i < n; ++i) text += open;
        text += "\"x\"" + tail;
        for (std::size_t i = 0; i < n; ++i) text += close;
        return text;
    };
    struct Case {
        std::string text;
        bool accepted;
    };
    // Every group, capture and operator counts as one level: 199 groups and a ? make 200 and pass,
    // 200 and a ? make 201 and fail. With "(@c " each repetition adds two, so 100 is the most
    // allowed. A bracket pair counts once although it renders as Optional(Group(...)).
    const Case cases[] = {
        {groups(200, "(", ")", ""), true},   {groups(201, "(", ")", ""), false},
        {groups(200, "[", "]", ""), true},   {groups(201, "[", "]", ""), false},
        {groups(200, "@c ", "", ""), true},  {groups(201, "@c ", "", ""), false},
        {groups(199, "(", ")", "?"), true},  {groups(200, "(", ")", "?"), false},
        {groups(100, "(@c ", ")", ""), true}, {groups(101, "(@c ", ")", ""), false},
    };
    for (const Case& c : cases) {
        auto r = Grammar::parse(c.text);
        if (c.accepted) {
            EXPECT_TRUE(std::holds_alternative<Grammar>(r)) << c.text.substr(0, 40) << "... (" << c.text.size() << ")";
        } else {
            // ASSERT leaves the test here, so std::get below is not reached with a Grammar; the
            // remaining cases are then not run.
            ASSERT_TRUE(std::holds_alternative<GrammarError>(r)) << c.text.substr(0, 40);
            EXPECT_EQ(std::get<GrammarError>(r).message, "grammar nested too deeply");
        }
    }
}
