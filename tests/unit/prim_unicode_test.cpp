/*
 * Feeds literal UTF-8 strings and single code points straight to the utf8 and unicode helpers and
 * compares exact results, with no VM involved. The utf8 checks cover counting, offsets and repair
 * of malformed bytes; the unicode checks build on code points for properties, case mapping,
 * trimming, escape removal and column width. Most inputs sit at a boundary where a byte-wise or
 * ASCII-only shortcut would give another answer. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

using namespace morlix;

TEST(Unicode, CountingAndOffsets) {
    EXPECT_EQ(utf8::count_chars(""), 0u);
    EXPECT_EQ(utf8::count_chars("héllo"), 5u);
    EXPECT_EQ(utf8::count_chars("日本😀"), 3u);
    // ñ takes two bytes, so character 2 starts at byte 3. Index 3 is the end of the text, and
    // anything beyond it, such as 9, is held to the length 4.
    EXPECT_EQ(utf8::byte_offset_of_char("añb", 2), 3u);
    EXPECT_EQ(utf8::byte_offset_of_char("añb", 3), 4u);
    EXPECT_EQ(utf8::byte_offset_of_char("añb", 9), 4u);
}

TEST(Unicode, LossyDecodingReplacesMaximalSubparts) {
    EXPECT_EQ(utf8::to_lossy("ok"), "ok");
    // The literal is split because a hex escape takes every hex digit that follows, and b would
    // become part of it.
    EXPECT_EQ(utf8::to_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(utf8::to_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
    // Surrogates and overlongs are invalid.
    EXPECT_EQ(utf8::to_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // C0 can never begin a valid sequence, so AF is left as a stray continuation byte and each
    // gets its own replacement.
    EXPECT_EQ(utf8::to_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // These bytes encode U+110000, one past the last code point; the next line's encode U+10FFFF,
    // the last valid one.
    EXPECT_FALSE(utf8::is_valid("\xF4\x90\x80\x80"));
    EXPECT_TRUE(utf8::is_valid("\xF4\x8F\xBF\xBF"));
}

TEST(Unicode, CharacterProperties) {
    struct Case {
        char32_t cp;
        bool alpha, numeric, upper, lower, space;
    };
    // The columns are independent: Ⅻ is both alphabetic and numeric, ½ is numeric only, and 日 is
    // alphabetic with no case.
    const Case cases[] = {
        {'a', true, false, false, true, false},
        {'Z', true, false, true, false, false},
        {'7', false, true, false, false, false},
        {U'é', true, false, false, true, false},
        {U'Σ', true, false, true, false, false},
        {U'ª', true, false, false, true, false},     // Lowercase via Other_Lowercase
        {0x0345, true, false, false, true, false},   // Other_Alphabetic combining mark
        {U'Ⅻ', true, true, true, false, false},      // letter number, uppercase
        {U'½', false, true, false, false, false},
        {U'٣', false, true, false, false, false},
        {U'日', true, false, false, false, false},
        {0x85, false, false, false, false, true},
        {0x202F, false, false, false, false, true},
        {0x200B, false, false, false, false, false}, // zero-width space is not White_Space
        {'_', false, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode::is_alphabetic(c.cp), c.alpha) << std::hex << static_cast<uint32_t>(c.cp);
        EXPECT_EQ(unicode::is_numeric(c.cp), c.numeric) << std::hex << static_cast<uint32_t>(c.cp);
        EXPECT_EQ(unicode::is_uppercase(c.cp), c.upper) << std::hex << static_cast<uint32_t>(c.cp);
        EXPECT_EQ(unicode::is_lowercase(c.cp), c.lower) << std::hex << static_cast<uint32_t>(c.cp);
        EXPECT_EQ(unicode::is_whitespace(c.cp), c.space) << std::hex << static_cast<uint32_t>(c.cp);
    }
}

TEST(Unicode, FullCaseMapping) {
    // One character may become several, so the result can have more characters than the input;
    // code that maps in place would break here.
    EXPECT_EQ(unicode::to_upper("straße"), "STRASSE");
    EXPECT_EQ(unicode::to_upper("ﬁx ŉ"), "FIX ʼN");
    EXPECT_EQ(unicode::to_upper("héllo wörld"), "HÉLLO WÖRLD");
    // The dot of İ survives as U+0307 after the i, which is the two bytes CC 87.
    EXPECT_EQ(unicode::to_lower("İ"), "i\xCC\x87");
    EXPECT_EQ(unicode::to_lower("HÉLLO"), "héllo");
    // Final sigma: word-final after a cased letter, case-ignorables skipped.
    EXPECT_EQ(unicode::to_lower("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(unicode::to_lower("ΟΔΟΣ ΟΔΟΣ."), "οδος οδος.");
    // No cased letter comes before this sigma, so it is not word-final and takes the ordinary
    // form.
    EXPECT_EQ(unicode::to_lower("Σ"), "σ");
    // The apostrophe is skipped in looking ahead: here a letter follows it, so the sigma is
    // medial, while in the next line nothing does and it becomes ς.
    EXPECT_EQ(unicode::to_lower("ΑΣ'Α"), "ασ'α");
    EXPECT_EQ(unicode::to_lower("ΑΣ'"), "ας'");
    // These return just the first code point of the full mapping, so the second S and the
    // combining dot are dropped.
    EXPECT_EQ(unicode::first_upper(U'ß'), static_cast<char32_t>('S'));
    EXPECT_EQ(unicode::first_lower(U'İ'), U'i');
    EXPECT_EQ(unicode::first_upper(U'a'), U'A');
}

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
    EXPECT_EQ(unicode::trim("  a b \t\n"), "a b");
    // The trimmed characters are U+3000 and the no-break space U+00A0, both several bytes long, so
    // trimming has to decode from either end.
    EXPECT_EQ(unicode::trim("\xE3\x80\x80x\xC2\xA0"), "x");
    EXPECT_EQ(unicode::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
    EXPECT_EQ(unicode::trim("   "), "");
    EXPECT_EQ(unicode::trim(""), "");
}

TEST(Unicode, StripAnsiEscapes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A sequence runs from ESC and [ to its final letter, which need not be m. Cut short, it is
    // dropped to the end of the text. An ESC without [ is removed alone, so the x after it stays,
    // and a second ESC can still open a sequence.
    const Case cases[] = {
        {"\x1b[31mred\x1b[0m", "red"},
        {"a\x1b[31", "a"},
        {"a\x1bxb", "axb"},
        {"a\x1b\x1b[1mb", "ab"},
        {"a\x1b", "a"},
        {"\x1b[1;2;3Hx", "x"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(unicode::strip_ansi_escapes(c.in), c.out) << c.in;
}

TEST(Unicode, DisplayWidth) {
    struct Case {
        const char* text;
        std::size_t width;
    };
    // Width is decided per cluster, not summed per code point: the joined family would come to 6
    // if its three emoji counted separately. VS16 widens only a base that has an emoji form. In
    // "a\r\nb" the sum is 1 + 0 + 1 + 1 = 3.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"日本", 4},
        {"\xE3\x80\x80", 2},              // ideographic space
        {"e\xCC\x81", 1},                 // e + combining acute
        {"\x01\t", 2},                    // controls count 1
        {"a\r\nb", 3},                    // CR before LF counts 0
        {"\xE2\x9D\xA4", 1},              // heart, text presentation
        {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},  // heart + VS16
        {"a\xEF\xB8\x8F", 1},            // VS16 after a letter: no emoji sequence
        {"\xE2\x86\x92\xEF\xB8\x8F", 1},  // nor after an arrow that has no emoji form
        {"1\xEF\xB8\x8F\xE2\x83\xA3", 2},  // keycap one
        {"\xE6\x97\xA5\xEF\xB8\x8F", 2},  // a wide ideograph stays 2
        {"😀", 2},
        {"👨\xE2\x80\x8D👩\xE2\x80\x8D👧", 2},  // ZWJ family
        {"👍🏽", 2},                        // skin tone modifier
        {"🇫🇷", 2},                         // flag pair
        {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 2},  // Hangul L+V+T
        {"\xE2\x80\x8B", 0},              // zero-width space
        {"±", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(unicode::display_width(c.text), c.width) << c.text;
}
