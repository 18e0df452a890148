// Editor positions, token lookup, selector queries and document edits of the
// language server.
#include <gtest/gtest.h>

#include "lsp/documents.hpp"
#include "lsp/positions.hpp"
#include "text/utf8.hpp"

namespace morlix::lsp {
namespace {

TEST(LspPositions, OffsetsBecomeUtf16Positions) {
    struct Case {
        const char* text;
        std::size_t offset;
        Position want;
    };
    const Case cases[] = {
        {"a\xF0\x9F\x98\x80" "b", 5, {0, 3}},  // astral character counts two
        {"ab\r\ncd", 3, {0, 3}},              // '\r' is part of its line
        {"ab\ncd", 3, {1, 0}},
        {"ab\n", 3, {1, 0}},                   // after a final newline
        {"ab", 99, {0, 2}},                    // clamped to the end
        {"\xC3\xA9x", 1, {0, 1}},              // inside a character: it counts whole
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LineIndex(c.text).position_at(c.offset), c.want) << c.text << " @" << c.offset;
    }
}

TEST(LspPositions, PositionsBecomeClampedOffsets) {
    struct Case {
        const char* text;
        uint32_t line, character;
        std::size_t want;
    };
    const Case cases[] = {
        {"ab\ncd", 0, 9, 2},   // beyond the line: its '\n'
        {"ab\ncd", 1, 9, 5},   // beyond the last line's end: the text's end
        {"ab\ncd", 7, 0, 3},   // beyond the last line: start of the last line
        {"ab\n", 7, 0, 3},
        {"", 3, 3, 0},
        {"ab\r\ncd", 0, 99, 3},
        {"\xF0\x9F\x98\x80x", 0, 1, 4},  // between the two units of an astral character
        {"\xF0\x9F\x98\x80x", 0, 2, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(byte_offset_at_position(c.text, c.line, c.character), c.want)
            << c.text << " (" << c.line << "," << c.character << ")";
    }
}

// The conversions by their definition: a walk from the start of the text.
Position walked_position(std::string_view text, std::size_t offset) {
    Position p;
    for (std::size_t i = 0; i < std::min(offset, text.size());) {
        const auto d = utf8::decode(text, i);
        if (d.ch == '\n') {
            ++p.line;
            p.character = 0;
        } else {
            p.character += d.ch > 0xFFFF ? 2 : 1;
        }
        i += d.len;
    }
    return p;
}

std::size_t walked_offset(std::string_view text, uint32_t line, uint32_t character) {
    std::size_t i = 0, line_start = 0;
    for (uint32_t l = 0; l < line; ++l) {
        const std::size_t nl = text.find('\n', line_start);
        if (nl == std::string_view::npos) return line_start;
        line_start = nl + 1;
    }
    uint32_t column = 0;
    for (i = line_start; i < text.size();) {
        if (column >= character || text[i] == '\n') return i;
        const auto d = utf8::decode(text, i);
        column += d.ch > 0xFFFF ? 2 : 1;
        i += d.len;
    }
    return text.size();
}

TEST(LspPositions, LongLinesConvertLikeAWalkFromTheStart) {
    // Lines of several strides mixing one- to four-byte characters, a
    // carriage return and ill-formed bytes (one unit each), around a short
    // line and an empty one.
    std::string text;
    for (int i = 0; i < 150; ++i) text += "ab\xC3\xA9\xF0\x9F\x98\x80 \xE2\x82\xAC\r";
    text += "\nshort\n\n";
    for (int i = 0; i < 120; ++i) text += "x\xFF\xE2\x82y\xF0\x9F\x98\x80";
    const LineIndex lines(text);
    for (std::size_t off = 0; off <= text.size() + 1; ++off) {
        ASSERT_EQ(lines.position_at(off), walked_position(text, off)) << "offset " << off;
    }
    for (uint32_t line = 0; line < 6; ++line) {
        for (uint32_t ch = 0; ch < 1400; ++ch) {
            ASSERT_EQ(lines.offset_at(line, ch), walked_offset(text, line, ch)) << line << ":" << ch;
        }
    }
}

TEST(LspPositions, RangeOfOneCharacter) {
    EXPECT_EQ(range_from_byte_offset("", 0), (Range{{0, 0}, {0, 0}}));
    EXPECT_EQ(range_from_byte_offset("ab", 2), (Range{{0, 2}, {0, 2}}));
    EXPECT_EQ(range_from_byte_offset("a\xF0\x9F\x98\x80", 1), (Range{{0, 1}, {0, 3}}));
    EXPECT_EQ(range_from_byte_offsets("ab\ncd", 4, 99), (Range{{1, 1}, {1, 2}}));
}

TEST(LspPositions, ShebangLineShiftsTokens) {
    const std::string text = "#!/usr/bin/env x\nfoo bar";
    DocTokens lexed = lex_document(text);
    ASSERT_TRUE(lexed.ok());
    ASSERT_EQ(lexed->size(), 2u);
    EXPECT_EQ(lexed->at(0).span.start, 17u);
    const LineIndex lines(text);
    EXPECT_EQ(token_index_at_position(lines, *lexed, {1, 0}), 0u);
    EXPECT_EQ(token_index_at_position(lines, *lexed, {1, 3}), std::nullopt);  // just after foo
    EXPECT_EQ(token_index_at_position(lines, *lexed, {1, 4}), 1u);
    DocTokens bad = lex_document("#!x\n'open");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().offset, 4u);
}

TEST(LspPositions, SelectorQueries) {
    struct Case {
        const char* text;
        Position pos;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"dict at: key put: value.", {0, 1}, "dict"},
        {"dict at: key put: value.", {0, 5}, "at:put:"},
        {"dict at: key put: value.", {0, 10}, "at:put:"},
        {"dict at: key put: value.", {0, 20}, "at:put:"},
        {"dict at: key put: value.", {0, 23}, "at:put:"},            // on the period
        {"a foo: 1. b bar: 2", {0, 8}, "foo:bar:"},                  // a period joins two windows
        {"result add: (aBlock value: each)", {0, 8}, "add:value:"},
        {"self at: self size", {0, 15}, "at:"},
        {"a foo: (b) bar: 1", {0, 16}, "bar:"},                      // a new window after ')'
        {"x size   ", {0, 8}, std::nullopt},                         // white space after the last token
        {"x size   ", {0, 6}, "size"},                               // right at its end
        {"x := 3 + 4", {0, 7}, "+"},
        {"x := 3.", {0, 5}, std::nullopt},                           // a literal
        {"d at: 1. 'open", {0, 3}, std::nullopt},                    // the text does not lex
        {"  x", {0, 0}, std::nullopt},                               // before the first token
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selector_query_at_position(c.text, c.pos), c.want)
            << c.text << " (" << c.pos.line << "," << c.pos.character << ")";
    }
}

TEST(LspPositions, KeywordParts) {
    EXPECT_EQ(keyword_parts_from_selector("at:put:"), (std::vector<std::string>{"at:", "put:"}));
    EXPECT_EQ(keyword_parts_from_selector("at:put"), (std::vector<std::string>{"at:"}));
    EXPECT_TRUE(keyword_parts_from_selector("size").empty());
    EXPECT_TRUE(keyword_parts_from_selector("+").empty());
}

TEST(LspDocuments, ContentChangesApplyInOrderAndClamp) {
    using R = std::optional<Range>;
    struct Case {
        const char* text;
        std::vector<ContentChange> changes;
        const char* want;
    };
    const Case cases[] = {
        {"x := .", {{R{{{0, 0}, {0, 0}}}, "y"}, {R{{{0, 1}, {0, 2}}}, ""}}, "y := ."},
        {"abc", {{R{{{0, 2}, {0, 1}}}, "zzz"}, {R{{{0, 3}, {0, 3}}}, "!"}}, "abc!"},  // reversed range dropped
        {"ab\ncd", {{R{{{0, 1}, {0, 50}}}, "X"}}, "aX\ncd"},                           // the '\n' stays
        {"ab\ncd", {{R{{{5, 0}, {9, 9}}}, "X"}}, "ab\nXcd"},                           // the last line survives
        {"ab", {{std::nullopt, "whole"}}, "whole"},
        {"\xF0\x9F\x98\x80", {{R{{{0, 1}, {0, 1}}}, "x"}}, "\xF0\x9F\x98\x80x"},        // never splits a character
    };
    for (const Case& c : cases) EXPECT_EQ(apply_content_changes(c.text, c.changes), c.want) << c.text;
}

TEST(LspDocuments, OneDiagnosticAtTheFirstError) {
    auto lex = validate_source("x := 'open. y := (");
    ASSERT_TRUE(lex);
    EXPECT_EQ(lex->source, "lexer");
    EXPECT_EQ(lex->range, (Range{{0, 5}, {0, 6}}));
    auto parse = validate_source("x := 3 + .\ny := (");
    ASSERT_TRUE(parse);
    EXPECT_EQ(parse->source, "parser");
    EXPECT_EQ(parse->range, (Range{{0, 9}, {0, 10}}));
    auto eof = validate_source("#!/bin/x\nx := (1 + 2");
    ASSERT_TRUE(eof);
    EXPECT_EQ(eof->range, (Range{{1, 11}, {1, 11}}));
    EXPECT_FALSE(validate_source("x := 3 + 4."));
}

}  // namespace
}  // namespace morlix::lsp
