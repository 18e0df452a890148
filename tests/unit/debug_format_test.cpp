// Debug renderings of numbers, texts, characters and token kinds, as they
// appear in error messages and in the syntax-tree listing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lexer/debug_format.hpp"
#include "lexer/token.hpp"

namespace morlix {
namespace {

using K = TokenKind::Kind;

// Zero and magnitudes from 0.0001 up to just below 1e16 are written out in full, with at least one
// decimal so that 3.0 does not read as an integer. Outside that range the digits carry an exponent
// without plus sign or padding: 0.00009999 gives 9.999e-5.
TEST(DebugFormat, Floats) {
    const std::pair<double, const char*> cases[] = {
        {3.0, "3.0"},
        {0.1, "0.1"},
        {-1.5, "-1.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {0.0001, "0.0001"},                 // lowest positional value
        {0.00009999, "9.999e-5"},
        {1.234e-5, "1.234e-5"},
        {1e-7, "1e-7"},
        {9999999999999998.0, "9999999999999998.0"},  // highest positional value
        {1e16, "1e16"},
        {1.5e300, "1.5e300"},
        {-2.5e-300, "-2.5e-300"},
        {123456789012345680.0, "1.2345678901234568e17"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const auto& [v, text] : cases) {
        // Comparing texts rather than numbers lets the table tell -0.0 from 0.0, which are equal
        // as doubles, and hold NaN, which equals nothing.
        EXPECT_EQ(debug_float(v), text);
    }
}

TEST(DebugFormat, TextEscapes) {
    // The inputs are std::string because one of them holds a NUL. A plain C string would end
    // there, so that byte is appended as a string of length one.
    const std::pair<std::string, const char*> cases[] = {
        {"a\"b\n\x1b", R"("a\"b\n\u{1b}")"},
        {"tab\tcr\rnul" + std::string(1, '\0'), R"("tab\tcr\rnul\0")"},
        {"back\\slash 'single'", R"("back\\slash 'single'")"},
        {"\x7f", R"("\u{7f}")"},
        {"é 😀 \xf0\x9f\x8f\xbb", "\"é 😀 \xf0\x9f\x8f\xbb\""},  // printable, skin tone included
        {"\xc2\xa0", R"("\u{a0}")"},                                // no-break space
        {"e\xcc\x81", R"("e\u{301}")"},                             // combining acute accent
        {"\xe2\x80\x8b", R"("\u{200b}")"},                          // zero width space (format)
        {"\xe2\x80\xa8", R"("\u{2028}")"},                          // line separator
        {"\xee\x80\x80", R"("\u{e000}")"},                          // private use
        {"\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},               // U+10000, assigned
        {"\xff", "\"\xef\xbf\xbd\""},                               // invalid byte
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(debug_quote(text), expected);
    }
}

// The quote that gets a backslash is the one that delimits: the single quote here, the double
// quote in debug_quote. The other kind stays bare in both.
TEST(DebugFormat, Characters) {
    EXPECT_EQ(debug_char(U'\''), R"('\'')");
    EXPECT_EQ(debug_char(U'"'), R"('"')");
    EXPECT_EQ(debug_char(U'\\'), R"('\\')");
    EXPECT_EQ(debug_char(U'\n'), R"('\n')");
    EXPECT_EQ(debug_char(U'\0'), R"('\0')");
    EXPECT_EQ(debug_char(U'é'), "'é'");
    EXPECT_EQ(debug_char(0x85), R"('\u{85}')");
    EXPECT_EQ(debug_char(0x301), R"('\u{301}')");
}

TEST(DebugFormat, TokenKinds) {
    EXPECT_EQ(debug_string(TokenKind::make(K::RParen)), "RParen");
    EXPECT_EQ(debug_string(TokenKind::make(K::DictStart)), "DictStart");
    EXPECT_EQ(debug_string(TokenKind::make_integer(-7)), "Integer(-7)");
    // Twenty-one digits do not fit in 64 bits, so the value is built from a string; it prints
    // without quotes, like a small integer.
    EXPECT_EQ(debug_string(TokenKind::make_large_integer(mpz_class("-123456789012345678901"))),
              "LargeInteger(-123456789012345678901)");
    // The payload reads as debug_float writes it, so a whole number keeps its .0 and differs from
    // an Integer.
    EXPECT_EQ(debug_string(TokenKind::make_float(3.0)), "Float(3.0)");
    EXPECT_EQ(debug_string(TokenKind::make_text(K::Identifier, "x")), "Identifier(\"x\")");
    EXPECT_EQ(debug_string(TokenKind::make_text(K::String, "a\"b")), R"(String("a\"b"))");
    EXPECT_EQ(debug_string(TokenKind::make_text(K::Keyword, "at:")), "Keyword(\"at:\")");
    // The input is two backslashes. Each is escaped in the output, which makes the four in the raw
    // string.
    EXPECT_EQ(debug_string(TokenKind::make_text(K::BinarySelector, "\\\\")), R"(BinarySelector("\\\\"))");
    EXPECT_EQ(debug_string(TokenKind::make_character(U'\'')), R"(Character('\''))");
    EXPECT_EQ(debug_string(TokenKind::make_shell({{ShellPart::Kind::Text, "ls "}, {ShellPart::Kind::Var, "d"}})),
              R"(ShellLiteral([Text("ls "), Var("d")]))");
    EXPECT_EQ(debug_string(TokenKind::make_shell({})), "ShellLiteral([])");
    EXPECT_EQ(debug_string(Token{TokenKind::make(K::Bang), Span{4, 5}}),
              "Token { kind: Bang, span: Span { start: 4, end: 5 } }");
}

TEST(DebugFormat, TokenKindEqualityComparesOnlyTheKindsPayload) {
    TokenKind a = TokenKind::make(K::Period);
    TokenKind b = TokenKind::make(K::Period);
    b.text = "stray";  // not part of a Period
    EXPECT_EQ(a, b);
    EXPECT_NE(TokenKind::make_integer(1), TokenKind::make_integer(2));
    EXPECT_NE(TokenKind::make_text(K::Symbol, "a"), TokenKind::make_text(K::String, "a"));
    // The two zeros are equal under the double operator ==, so equality of kinds has to look
    // beyond that comparison to keep them apart.
    EXPECT_NE(TokenKind::make_float(0.0), TokenKind::make_float(-0.0));
    EXPECT_EQ(TokenKind::make_large_integer(mpz_class(5)), TokenKind::make_large_integer(mpz_class(5)));
}

}  // namespace
}  // namespace morlix
