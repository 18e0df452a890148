#include <gtest/gtest.h>

#include "cli/quoted_path.hpp"
#include "scratch_dir.hpp"
#include "vm/program/text_file.hpp"
#include "vm/utf8_util.hpp"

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
    EXPECT_EQ(utf8::trim_white_space("\xFF "), "\xFF");
    EXPECT_EQ(utf8::first_word("  ls -l"), "ls");
    EXPECT_EQ(utf8::first_word("\xE2\x80\x83" "echo\xE2\x80\xA8x"), "echo");
    EXPECT_EQ(utf8::first_word(" \t "), "");
    // One replacement per maximal ill-formed subpart.
    EXPECT_EQ(utf8::to_lossy("a\xE2\x82z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(QuotedPath, EscapesLikeDebugOutput) {
    EXPECT_EQ(morlix::quoted_path("app.st"), "\"app.st\"");
    EXPECT_EQ(morlix::quoted_path("a\"b\\c\n\t\x1b"), "\"a\\\"b\\\\c\\n\\t\\u{1b}\"");
    EXPECT_EQ(morlix::quoted_path("caf\xC3\xA9/\xFF.st"), "\"caf\xC3\xA9/\\xFF.st\"");
    EXPECT_EQ(morlix::quoted_path(std::string("a\0b", 3)), "\"a\\0b\"");
}

TEST(TextFile, ReadsAndClassifiesFailures) {
    ScratchDir d;
    d.write("ok.st", "x := 1.\r\n");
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
    EXPECT_EQ(bad.text, "");
    EXPECT_EQ(morlix::read_text_file(std::string("a\0b", 3)).status, Status::Error);
}
