// Nesting limit: deeply nested input is a parse error, never a stack
// overflow, and the deepest accepted trees can be printed, copied and freed.
// A chain of sends is no nesting: any length parses, prints, copies and
// frees on a small stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "stack_thread.hpp"

namespace morlix {
namespace {

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Source shapes nesting `n` levels deep.
struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> make;
    std::size_t deepest;  // the deepest nesting accepted under the limit
};

const Shape kShapes[] = {
    {"parentheses", [](std::size_t n) { return repeat("(", n) + "1" + repeat(")", n); }, 999},
    {"blocks", [](std::size_t n) { return repeat("[", n) + "1" + repeat("]", n); }, 999},
    {"brace_arrays", [](std::size_t n) { return repeat("{", n) + "1" + repeat("}", n); }, 999},
    {"dictionaries", [](std::size_t n) { return repeat("#{", n) + "1" + repeat("}", n); }, 999},
    {"literal_arrays", [](std::size_t n) { return repeat("#(", n) + repeat(")", n); }, 999},
    {"bare_parens_in_literal_array", [](std::size_t n) { return "#" + repeat("(", n) + repeat(")", n); }, 999},
    {"assignments", [](std::size_t n) { return repeat("x := ", n) + "1"; }, 999},
    {"returns", [](std::size_t n) { return repeat("^ ", n) + "1"; }, 999},
    {"keyword_arguments", [](std::size_t n) { return repeat("a k: (", n) + "1" + repeat(")", n); }, 499},
    {"cascades", [](std::size_t n) { return repeat("(a b; c: ", n) + "1" + repeat(")", n); }, 499},
    {"block_bodies", [](std::size_t n) { return repeat("[:x | x at: 1 put: ", n) + "1" + repeat("]", n); }, 499},
    {"method_definitions", [](std::size_t n) { return repeat("Foo >> a ", n) + repeat("!", n); }, 1000},
};

ParseResult parse(const std::string& src) {
    LexResult tokens = Lexer(src).tokenize();
    if (!tokens) {
        return ParseError{"lex error: " + tokens.error().message, 0};
    }
    return Parser(std::move(tokens).value()).parse_program();
}

void on_8mb_stack(std::function<void()> f) {
    testing_support::on_stack_of(8u << 20, std::move(f));
}

TEST(ParserDepth, HugeNestingIsAnErrorNotACrash) {
    const std::string too_deep = "nesting too deep (more than 1000 levels)";
    for (const Shape& shape : kShapes) {
        on_8mb_stack([&] {
            ParseResult r = parse(shape.make(20000));
            ASSERT_FALSE(r.ok()) << shape.name;
            EXPECT_EQ(r.error().message, too_deep) << shape.name;
        });
    }
    // Reported at the token that opens the level beyond the limit.
    EXPECT_EQ(parse(repeat("(", 100000)).error(), (ParseError{too_deep, 1000}));
}

// Chains of every kind of link, as generated code writes them: a 30,000
// link chain is one level of nesting, and a walk that recursed per link
// would need some megabytes of stack.
TEST(ParserDepth, SendChainsOfAnyLengthParseCopyPrintAndFreeOnASmallStack) {
    const std::size_t n = 30000;
    const std::pair<const char*, std::string> chains[] = {
        {"unary", "x" + repeat(" foo", n)},
        {"binary", "'a'" + repeat(" , 'b'", n)},
        {"mixed", "x" + repeat(" foo + 1 bar: 2; baz", n)},
        {"shell_literal", "`" + repeat("${a}-", n) + "`"},
        {"in_a_block_argument", "a k: [" + repeat("(", 50) + "x" + repeat(" + 1", n) + repeat(")", 50) + "]"},
    };
    for (const auto& [name, source] : chains) {
        testing_support::on_stack_of(256u << 10, [&] {
            ParseResult r = parse(source);
            ASSERT_TRUE(r.ok()) << name << ": " << debug_string(r.error());
            Program copy = *r;
            EXPECT_EQ(debug_string(copy).size(), debug_string(*r).size()) << name;
        });
    }
    // A chain whose pieces nest (parentheses, arguments) counts those levels.
    EXPECT_EQ(parse(repeat("(", 1001) + "x" + repeat(" + 1", n) + repeat(")", 1001)).error().message,
              "nesting too deep (more than 1000 levels)");
}

TEST(ParserDepth, DeepestAcceptedTreesPrintCopyAndFree) {
    for (const Shape& shape : kShapes) {
        on_8mb_stack([&] {
            EXPECT_FALSE(parse(shape.make(shape.deepest + 1)).ok()) << shape.name;
            ParseResult r = parse(shape.make(shape.deepest));
            ASSERT_TRUE(r.ok()) << shape.name << ": " << debug_string(r.error());
            const std::string text = debug_string(*r);
            Program copy = *r;
            EXPECT_EQ(debug_string(copy), text) << shape.name;
        });
    }
}

TEST(ParserDepth, DeepestAcceptedTreePrettyPrints) {
    on_8mb_stack([] {
        ParseResult r = parse(repeat("(", 999) + "1" + repeat(")", 999));
        ASSERT_TRUE(r.ok());
        const std::string pretty = pretty_debug_string(r->statements[0]);
        const std::string head = "Expr {\n    kind: Parenthesized(\n        Expr {\n";
        EXPECT_EQ(pretty.substr(0, head.size()), head);
        EXPECT_EQ(pretty.substr(pretty.size() - 2), "\n}");
    });
}

}  // namespace
}  // namespace morlix
