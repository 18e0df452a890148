/*
 * Pins the exact bytes produced by the small text helpers: UTF-8 checking, decoding and encoding,
 * path quoting for messages, and reading a file as text. Ill-formed input gets most of the
 * attention, since the helpers treat it differently: validation refuses it, decoding substitutes
 * U+FFFD, quoting shows the raw byte as an escape, and file reading reports an error.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "cli/quoted_path.hpp"
#include "scratch_dir.hpp"
#include "vm/program/text_file.hpp"
#include "text/utf8.hpp"

namespace utf8 = morlix::utf8;
using morlix::test_support::ScratchDir;
using Status = morlix::TextFileResult::Status;

TEST(Utf8, Validation) {
    EXPECT_TRUE(utf8::is_valid(""));
    EXPECT_TRUE(utf8::is_valid("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_TRUE(utf8::is_valid("\xF4\x8F\xBF\xBF"));   // U+10FFFF
    EXPECT_FALSE(utf8::is_valid("\xC0\x80"));          // overlong NUL
    EXPECT_FALSE(utf8::is_valid("\xE0\x80\xAF"));      // overlong '/'
    EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(utf8::is_valid("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(utf8::is_valid("ok\xE2\x82"));        // cut short
    EXPECT_FALSE(utf8::is_valid("\x80"));
}

TEST(Utf8, WhiteSpaceAndWords) {
    EXPECT_EQ(utf8::trim_white_space(" \t\xE3\x80\x80 a b\xC2\xA0\n"), "a b");
    EXPECT_EQ(utf8::trim_white_space("   "), "");
    // 0xFF is not white space, so trimming stops at it and keeps it instead of failing.
    EXPECT_EQ(utf8::trim_white_space("\xFF "), "\xFF");
    EXPECT_EQ(utf8::first_word("  ls -l"), "ls");
    // The literal is split because a hex escape takes every hex digit that follows: \x83echo would
    // read the e and c as part of the number.
    EXPECT_EQ(utf8::first_word("\xE2\x80\x83" "echo\xE2\x80\xA8x"), "echo");
    EXPECT_EQ(utf8::first_word(" \t "), "");
    // One replacement per maximal ill-formed subpart.
    EXPECT_EQ(utf8::to_lossy("a\xE2\x82z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

// The front end's decoder steps one byte over an ill-formed sequence (every
// byte is seen once); next_char skips its maximal ill-formed subpart.
TEST(Utf8, TwoDecodersOverIllFormedText) {
    // Offsets: a at 0, a three-byte sequence cut to two bytes at 1 and 2, z at 3, and a complete
    // four-byte character at 4 to 7. The cut sequence gives two replacements by byte but one by
    // subpart.
    const std::string_view text = "a\xE2\x82z\xF0\x9F\x98\x80";
    std::vector<std::pair<char32_t, uint32_t>> by_byte;
    for (std::size_t i = 0; i < text.size();) {
        const auto d = utf8::decode(text, i);
        by_byte.emplace_back(d.ch, d.len);
        i += d.len;
    }
    const std::vector<std::pair<char32_t, uint32_t>> expected_by_byte = {
        {'a', 1}, {0xFFFD, 1}, {0xFFFD, 1}, {'z', 1}, {0x1F600, 4}};
    EXPECT_EQ(by_byte, expected_by_byte);
    std::vector<char32_t> by_subpart;
    for (std::size_t pos = 0; pos < text.size();) by_subpart.push_back(utf8::next_char(text, pos));
    EXPECT_EQ(by_subpart, (std::vector<char32_t>{'a', 0xFFFD, 'z', 0x1F600}));
    // The pointer form reads like decode and stops at the range's end.
    const char* p = text.data() + 4;
    // The range ends after two of the character's four bytes, so it counts as ill-formed and p
    // moves by one byte only.
    EXPECT_EQ(utf8::decode(p, text.data() + 6), char32_t(0xFFFD));
    EXPECT_EQ(p, text.data() + 5);
}

TEST(Utf8, EncodingCountsAndOffsets) {
    EXPECT_EQ(utf8::encode(0xE9), "\xC3\xA9");
    EXPECT_EQ(utf8::encode(0x10FFFF), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(utf8::encode(0xD800), "\xEF\xBF\xBD");    // a surrogate is no character
    EXPECT_EQ(utf8::encode(0x110000), "\xEF\xBF\xBD");
    EXPECT_EQ(utf8::count_chars("h\xC3\xA9llo\xE2\x82\xAC"), 6u);
    // The second character takes bytes 1 and 2, so character 2 starts at byte 3. An index past the
    // end, as below, gives the length in bytes, 6.
    EXPECT_EQ(utf8::byte_offset_of_char("h\xC3\xA9llo", 2), 3u);
    EXPECT_EQ(utf8::byte_offset_of_char("h\xC3\xA9llo", 9), 6u);
    EXPECT_TRUE(utf8::is_ascii("plain"));
    EXPECT_FALSE(utf8::is_ascii("caf\xC3\xA9"));
}

TEST(QuotedPath, EscapesLikeDebugOutput) {
    EXPECT_EQ(morlix::quoted_path("app.st"), "\"app.st\"");
    EXPECT_EQ(morlix::quoted_path("a\"b\\c\n\t\x1b"), "\"a\\\"b\\\\c\\n\\t\\u{1b}\"");
    EXPECT_EQ(morlix::quoted_path("caf\xC3\xA9/\xFF.st"), "\"caf\xC3\xA9/\\xFF.st\"");
    // The explicit length keeps the NUL and the b; built from the literal alone, the string would
    // end after a.
    EXPECT_EQ(morlix::quoted_path(std::string("a\0b", 3)), "\"a\\0b\"");
}

TEST(TextFile, ReadsAndClassifiesFailures) {
    ScratchDir d;
    d.write("ok.st", "x := 1.\r\n");
    // 0xC3 needs a continuation byte, and the parenthesis is none.
    d.write("bad.st", "x \xC3(");
    d.write("plain", "");
    d.mkdir("dir");
    EXPECT_EQ(morlix::read_text_file(d / "ok.st").text, "x := 1.\r\n");
    EXPECT_EQ(morlix::read_text_file(d / "plain").status, Status::Ok);

    const auto missing = morlix::read_text_file(d / "missing.st");
    EXPECT_EQ(missing.status, Status::NotFound);
    EXPECT_EQ(missing.error, "No such file or directory");
    EXPECT_EQ(morlix::read_text_file(d / "plain/below").status, Status::NotFound);

    const auto dir = morlix::read_text_file(d / "dir");
    EXPECT_EQ(dir.status, Status::Error);
    EXPECT_EQ(dir.error, "Is a directory");
    const auto bad = morlix::read_text_file(d / "bad.st");
    EXPECT_EQ(bad.status, Status::Error);
    // The valid start of the file is not handed out along with the error.
    EXPECT_EQ(bad.text, "");
    EXPECT_EQ(morlix::read_text_file(std::string("a\0b", 3)).status, Status::Error);
}
