// Lexer: token kinds, payloads and spans, and every lexical error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/scanner.hpp"

namespace morlix {
namespace {

// Renders a token list as "Kind(payload)@start..end" items separated by blanks.
std::string render(const std::vector<Token>& tokens) {
    // An empty token list renders as "", which is what rows holding only blanks, comments or a
    // shebang line expect.
    std::string out;
    for (const Token& t : tokens) {
        if (!out.empty()) {
            out += ' ';
        }
        // The kind's debug string already carries the payload, so only the span is added. The end
        // is exclusive: in "x := 3" the token Assign@2..4 covers bytes 2 and 3.
        out += debug_string(t.kind) + "@" + std::to_string(t.span.start) + ".." +
               std::to_string(t.span.end);
    }
    return out;
}

// Folds both outcomes into one string, so a table row can expect either rendered tokens or an
// error's debug form. The bare "#" row relies on the error path.
std::string lex(const std::string& src) {
    // The Lexer is a temporary that is gone after this statement, while the result is still read
    // below, so a LexResult must not refer back into the Lexer that made it.
    LexResult r = Lexer(src).tokenize();
    if (!r) {
        return debug_string(r.error());
    }
    return render(*r);
}

struct LexCase {
    // Becomes the last part of the generated test name and is also what a failure prints for the
    // parameter.
    const char* name;
    // Rows build this from a plain literal, which would stop at the first NUL byte. A source
    // containing NUL needs the constructor that takes a length, as one row of the error table
    // does.
    std::string src;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LexCase. Without it, the parameter would be printed as a raw byte dump.
void PrintTo(const LexCase& c, std::ostream* os) {
    *os << c.name;
}

class LexTokens : public testing::TestWithParam<LexCase> {};

TEST_P(LexTokens, KindsPayloadsAndSpans) {
    // The source is streamed into the failure message because the row name alone doesn't show what
    // was lexed.
    EXPECT_EQ(lex(GetParam().src), GetParam().expected) << GetParam().src;
}

// Spans are byte offsets, so "$é" ends at 3, and they count from after the newline that ends a
// shebang line. A minus joins a following digit even right after a number, so "3-1" gives 3 and
// -1, but inside a run of binary characters it stays with the selector: "a--1" gives "--" and 1.
// Integer reaches 2147483647 on both sides of zero, so -2147483648 is already a LargeInteger. A
// period or exponent belongs to a number only when a digit follows: "1.5e" gives 1.5 and then the
// name "e".
const LexCase kTokenCases[] = {
    {"empty", "", ""},
    {"blank_and_comments", " \t\r\n\f\v \"a comment\" \"\"", ""},
    {"shebang_only", "#!/usr/bin/env morlix-st", ""},
    {"shebang_shifts_offsets", "#!/usr/bin/env morlix-st\nfoo", "Identifier(\"foo\")@0..3"},
    {"shebang_needs_both_bytes", "#", "LexError { message: \"unexpected eof after #\", index: 0 }"},
    {"assign", "x := 3", "Identifier(\"x\")@0..1 Assign@2..4 Integer(3)@5..6"},
    {"assign_needs_blank", "x:=3", "Keyword(\"x:\")@0..2 BinarySelector(\"=\")@2..3 Integer(3)@3..4"},
    {"minus_joins_digit", "3-1", "Integer(3)@0..1 Integer(-1)@1..3"},
    {"spaced_minus", "3 - 1", "Integer(3)@0..1 BinarySelector(\"-\")@2..3 Integer(1)@4..5"},
    {"minus_in_selector_run", "a--1", "Identifier(\"a\")@0..1 BinarySelector(\"--\")@1..3 Integer(1)@3..4"},
    {"greater_minus", "x>-1", "Identifier(\"x\")@0..1 BinarySelector(\">-\")@1..3 Integer(1)@3..4"},
    {"minus_minus_literal", "x - -1", "Identifier(\"x\")@0..1 BinarySelector(\"-\")@2..3 Integer(-1)@4..6"},
    {"int_max", "2147483647", "Integer(2147483647)@0..10"},
    {"int_max_negated", "-2147483647", "Integer(-2147483647)@0..11"},
    {"above_int_max", "2147483648", "LargeInteger(2147483648)@0..10"},
    {"int_min_is_large", "-2147483648", "LargeInteger(-2147483648)@0..11"},
    {"huge", "123456789012345678901234567890", "LargeInteger(123456789012345678901234567890)@0..30"},
    {"leading_zeros", "007", "Integer(7)@0..3"},
    {"radix_hex", "16rFF", "Integer(255)@0..5"},
    {"radix_negative_lower", "-16rff", "Integer(-255)@0..6"},
    {"radix_large", "16rFFFFFFFF", "LargeInteger(4294967295)@0..11"},
    {"radix_negative_large", "-16r80000000", "LargeInteger(-2147483648)@0..12"},
    {"radix_36", "36rZz", "Integer(1295)@0..5"},
    {"radix_binary", "2r1010", "Integer(10)@0..6"},
    {"radix_no_fraction", "16r1F.5", "Integer(31)@0..5 Period@5..6 Integer(5)@6..7"},
    {"radix_upper_r_is_name", "16R1", "Integer(16)@0..2 Identifier(\"R1\")@2..4"},
    {"float_fraction_exponent", "1.5e-3", "Float(0.0015)@0..6"},
    {"float_exponent_only", "1e10", "Float(10000000000.0)@0..4"},
    {"float_upper_e_plus", "2E+2", "Float(200.0)@0..4"},
    {"float_negative", "-0.5", "Float(-0.5)@0..4"},
    {"float_negative_zero", "-0.0", "Float(-0.0)@0..4"},
    {"float_overflow", "1e999", "Float(inf)@0..5"},
    {"float_negative_overflow", "-1.5e400", "Float(-inf)@0..8"},
    {"float_underflow", "1e-999", "Float(0.0)@0..6"},
    {"float_subnormal", "5e-324", "Float(5e-324)@0..6"},
    {"period_without_digit", "1.e5", "Integer(1)@0..1 Period@1..2 Identifier(\"e5\")@2..4"},
    {"exponent_without_digit", "1.5e", "Float(1.5)@0..3 Identifier(\"e\")@3..4"},
    {"exponent_sign_without_digit", "1e+x", "Integer(1)@0..1 Identifier(\"e\")@1..2 BinarySelector(\"+\")@2..3 "
                                              "Identifier(\"x\")@3..4"},
    {"trailing_period", "3.", "Integer(3)@0..1 Period@1..2"},
    {"two_periods", "1.5.2", "Float(1.5)@0..3 Period@3..4 Integer(2)@4..5"},
    {"string_doubled_quote", "'it''s'", "String(\"it's\")@0..7"},
    {"string_empty", "''", "String(\"\")@0..2"},
    {"string_no_escapes", "'a\\nb'", "String(\"a\\\\nb\")@0..6"},
    {"string_multiline_utf8", "'é\n'", "String(\"é\\n\")@0..5"},
    {"symbol", "#foo", "Symbol(\"foo\")@0..4"},
    {"symbol_quoted", "#'a b'", "Symbol(\"a b\")@0..6"},
    {"symbol_then_period", "#Foo.Bar", "Symbol(\"Foo\")@0..4 Period@4..5 Identifier(\"Bar\")@5..8"},
    {"array_and_dict_start", "#( #{", "ArrayStart@0..2 DictStart@3..5"},
    {"char_space", "$ ", "Character(' ')@0..2"},
    {"char_quote", "$'", "Character('\\'')@0..2"},
    {"char_dollar", "$$", "Character('$')@0..2"},
    {"char_multibyte", "$é", "Character('é')@0..3"},
    {"char_double_quote", "$\"", "Character('\"')@0..2"},
    {"identifiers_and_keywords", "at:put: _x1 A_b",
     "Keyword(\"at:\")@0..3 Keyword(\"put:\")@3..7 Identifier(\"_x1\")@8..11 Identifier(\"A_b\")@12..15"},
    {"comment_splits_names", "foo\"c\"bar", "Identifier(\"foo\")@0..3 Identifier(\"bar\")@6..9"},
    {"punctuation", "^;.[]{}():!",
     "Caret@0..1 Semicolon@1..2 Period@2..3 LBracket@3..4 RBracket@4..5 LBrace@5..6 RBrace@6..7 "
     "LParen@7..8 RParen@8..9 Colon@9..10 Bang@10..11"},
    {"pipe_alone", "a | b", "Identifier(\"a\")@0..1 Pipe@2..3 Identifier(\"b\")@4..5"},
    {"pipe_after_binary", "a <| b", "Identifier(\"a\")@0..1 BinarySelector(\"<|\")@2..4 Identifier(\"b\")@5..6"},
    {"two_pipes", "||", "Pipe@0..1 Pipe@1..2"},
    {"bang_equals", "!=", "Bang@0..1 BinarySelector(\"=\")@1..2"},
    {"all_binary_chars", "%&*+,-/<=>?@\\|~", "BinarySelector(\"%&*+,-/<=>?@\\\\|~\")@0..15"},
    {"unicode_blanks", "\xc2\xa0x\xe3\x80\x80y\xc2\x85", "Identifier(\"x\")@2..3 Identifier(\"y\")@6..7"},
    {"shell_parts", "`ls ${dir} \\$HOME`",
     "ShellLiteral([Text(\"ls \"), Var(\"dir\"), Text(\" $HOME\")])@0..18"},
    {"shell_empty", "``", "ShellLiteral([])@0..2"},
    {"shell_escapes", "`a\\b\\\\\\``", "ShellLiteral([Text(\"a\\\\b\\\\`\")])@0..9"},
    {"shell_plain_dollar", "`$x $`", "ShellLiteral([Text(\"$x $\")])@0..6"},
    {"shell_adjacent_vars", "`${a}${b_2}`", "ShellLiteral([Var(\"a\"), Var(\"b_2\")])@0..12"},
};

// The lambda names each test after its row instead of its position. GoogleTest accepts only
// letters, digits and underscores here and rejects duplicates, so each new row needs a unique name
// of that form.
INSTANTIATE_TEST_SUITE_P(Lexer, LexTokens, testing::ValuesIn(kTokenCases),
                         [](const testing::TestParamInfo<LexCase>& i) { return std::string(i.param.name); });

struct ErrorCase {
    std::string src;
    // Compared as a whole string, so any change of wording in the lexer has to be repeated here.
    std::string message;
    // Byte offset the error reports, counted like token spans from after a shebang line: the é in
    // the last row is at 3, not at its place in the full source.
    std::size_t index;
};

TEST(Lexer, EveryErrorWithItsIndex) {
    // The index marks where the faulty construct starts, not where scanning stopped. In "#'abc"
    // that is the quote at 1, and in "x -16rFG" the minus at 2. Errors inside "${" are the
    // exception and point at the spot where a name or brace was due: 4 for "`${a b}`". The radix
    // is first parsed as a 32-bit unsigned number, so 4294967296 is an invalid radix while
    // 4294967295 parses and then fails the 2..36 check. A byte that is not valid UTF-8 is reported
    // as U+FFFD.
    const ErrorCase cases[] = {
        {"x \"abc", "unterminated comment", 2},
        {"x 'abc", "unterminated string", 2},
        {"#'abc", "unterminated string", 1},
        {"x $", "unexpected eof after $", 2},
        {"x #", "unexpected eof after #", 2},
        {"x #at:", "symbol cannot be keyword: at:", 2},
        {"#at:put:", "symbol cannot be keyword: at:", 0},
        {"#+", "unexpected character after #: '+'", 0},
        {"# x", "unexpected character after #: ' '", 0},
        {"#'", "unterminated string", 1},
        {"x `ls", "unterminated shell literal", 2},
        {"`${}`", "empty variable in shell literal: ${}", 3},
        {"`${1}`", "empty variable in shell literal: ${}", 3},
        {"`${", "empty variable in shell literal: ${}", 3},
        {"`${a b}`", "expected '}' after variable name", 4},
        {"`${ab", "expected '}' after variable name", 5},
        {"99999999999r1", "invalid radix", 0},
        {"4294967296r1", "invalid radix", 0},
        {"1r0", "radix out of range (2..36)", 0},
        {"0r0", "radix out of range (2..36)", 0},
        {"37r1", "radix out of range (2..36)", 0},
        {"4294967295r1", "radix out of range (2..36)", 0},
        {"16r", "missing radix digits", 0},
        {"x -16r.", "missing radix digits", 2},
        {"2r102", "invalid radix digits", 0},
        {"x -16rFG", "invalid radix digits", 2},
        {"\xc3\xa9", "unexpected character: 'é'", 0},
        {"a\x01", "unexpected character: '\\u{1}'", 1},
        {"a\x7f", "unexpected character: '\\u{7f}'", 1},
        {std::string("a\0", 2), "unexpected character: '\\0'", 1},
        {"ab\xff", "unexpected character: '\xef\xbf\xbd'", 2},
        {"x `", "unterminated shell literal", 2},
        {"#!line\n x \xc3\xa9", "unexpected character: 'é'", 3},
    };
    for (const ErrorCase& c : cases) {
        LexResult r = Lexer(c.src).tokenize();
        // Stops the whole test at the first source that lexes without error, since error() below
        // is only meaningful on a failed result.
        ASSERT_FALSE(r.ok()) << c.src;
        // The parentheses around the LexError are needed: the preprocessor would otherwise split
        // the macro argument at the comma inside the braces.
        EXPECT_EQ(r.error(), (LexError{c.message, c.index})) << c.src;
    }
}

TEST(Lexer, NonAsciiIsAcceptedInsideStringsCommentsAndLiterals) {
    // Each é takes two bytes, so the string spans 0..4. The comment at 5..9 yields no token and
    // shows only as the gap before the symbol at 10.
    EXPECT_EQ(lex("'é' \"é\" #'é' $é `é`"),
              "String(\"é\")@0..4 Symbol(\"é\")@10..15 Character('é')@16..19 "
              "ShellLiteral([Text(\"é\")])@20..24");
}

TEST(Lexer, ErrorDebugForm) {
    // Pins the text that lex() returns for a failed scan, so a change here also affects the token
    // table.
    EXPECT_EQ(debug_string(LexError{"unterminated string", 0}),
              "LexError { message: \"unterminated string\", index: 0 }");
    EXPECT_EQ(debug_string(LexError{"unexpected character after #: '+'", 5}),
              "LexError { message: \"unexpected character after #: '+'\", index: 5 }");
}

TEST(Lexer, CharacterLevelOperations) {
    // The steps below share this one cursor and depend on their order. In bytes, the string
    // literal is 0..6, the keyword 7..9, y is at 10, é at 11..13 and z at 13.
    Lexer lx("'a''b' x: y\xc3\xa9z");
    // Peeking counts from 1, with 1 being the character at the cursor. It doesn't advance, so
    // scan_string() below still starts at the opening quote.
    EXPECT_EQ(lx.peek_nth_char(2), U'a');
    EXPECT_EQ(lx.peek_nth_char(3), U'\'');
    auto s = lx.scan_string();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->text, "a'b");
    EXPECT_EQ(lx.position(), 6u);
    // No value means the character matched. The blank at 6 is consumed, which puts the cursor on
    // the x that the next scan needs.
    EXPECT_EQ(lx.expect_char(U' '), std::nullopt);
    auto kw = lx.scan_identifier_or_keyword();
    ASSERT_TRUE(kw.ok());
    EXPECT_EQ(*kw, TokenKind::make_text(TokenKind::Kind::Keyword, "x:"));
    // A mismatch still consumes the character it read.
    EXPECT_EQ(lx.expect_char(U'q'), (LexError{"expected 'q', got ' '", 9}));
    // The cursor is now on y at 10, because the failed match above used up the blank at 9. Peeking
    // steps by character, not byte: é is second and z third, although z lies three bytes ahead.
    EXPECT_EQ(lx.peek_nth_char(2), U'é');
    EXPECT_EQ(lx.peek_nth_char(3), U'z');
    EXPECT_EQ(lx.peek_nth_char(4), std::nullopt);
    // A digit can't start a name, so the scan fails at the very first character.
    auto bad = Lexer("1").scan_identifier_or_keyword();
    EXPECT_EQ(bad.error(), (LexError{"expected identifier", 0}));
    Lexer end("");
    // At the end of input there is no character to quote, so the message differs from the mismatch
    // case above.
    EXPECT_EQ(end.expect_char(U'x'), (LexError{"unexpected eof", 0}));
}

}  // namespace
}  // namespace morlix
