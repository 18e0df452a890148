#include <gtest/gtest.h>
#include <re2/re2.h>

#include "vm/primitives/support/regex.hpp"

using namespace morlix;

namespace {

bool matches(std::string_view pattern, std::string_view text) {
    auto re = regex::compile_regex(pattern);
    return re && regex::search(*re, text);
}

bool valid(std::string_view pattern) { return regex::compile_regex(pattern) != nullptr; }

}  // namespace

TEST(Regex, DialectAcceptsAndRejects) {
    struct Case {
        const char* pattern;
        bool ok;
    };
    const Case cases[] = {
        {"a|ab", true},          {"(?P<n>x)", true},      {"(?<n>x)", true},
        {"(?i)abc", true},       {"x{2,3}?", true},       {"[[:alpha:]]+", true},
        {"(", false},            {"(a)\\1", false},       {"(?=a)", false},
        {"(?!a)", false},        {"(?<=a)b", false},      {"(?<!a)b", false},
        {"(?>a)", false},        {"(?R)", false},         {"(?P<a>x)(?P<a>y)", false},
        {"(?<a>x)(?P<a>y)", false}, {"(?P<1x>y)", false}, {"[^\\Wa]", false},
        {"[^\\W]", true},        {"[a\\W]", true},        {"\\pL{1000}", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid(c.pattern), c.ok) << c.pattern;
}

TEST(Regex, UnicodeShorthandsInsideAndOutsideClasses) {
    struct Case {
        const char* pattern;
        const char* text;
        bool hit;
    };
    const Case cases[] = {
        {"^\\d+$", "١٢٣", true},          // Arabic-Indic digits
        {"^\\w+$", "héllo_ñ", true},
        {"^\\w+$", "a-b", false},
        {"^\\s$", "\xC2\xA0", true},       // no-break space
        {"^\\s$", "\xE3\x80\x80", true},   // ideographic space
        {"^[\\d]+$", "٣3", true},
        {"^[\\w-]+$", "é-x", true},
        {"^[\\s,]+$", " ,\xE2\x80\x83", true},
        {"^\\D$", "٣", false},
        {"^\\W$", "é", false},
        {"^\\S$", "\xE2\x80\x83", false},
        {"^[a\\W]$", "!", true},
        {"^[a\\W]$", "a", true},
        {"^[a\\W]$", "b", false},
        {"^[^\\W]$", "é", true},
        {"^[^\\W]$", "!", false},
        {"\\Q[\\d]\\E", "[\\d]", true},    // quoted text is not rewritten
        {"[]a]", "]", true},
        {"(?i)é", "É", true},
        {"a.c", "a\nc", false},
        {"^b", "abc", false},
        {"c$", "abc", true},
    };
    for (const Case& c : cases) EXPECT_EQ(matches(c.pattern, c.text), c.hit) << c.pattern;
}

TEST(Regex, LeftmostFirstAlternationAndGroups) {
    auto re = regex::compile_regex("(a|ab)(c|bcd)?");
    ASSERT_TRUE(re);
    auto groups = regex::match_groups(*re, "abcd");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].key, "1");
    EXPECT_EQ((*groups)[0].text, "a");
    EXPECT_EQ((*groups)[1].text, "bcd");
}

TEST(Regex, MatchGroupsKeys) {
    auto named = regex::compile_regex("(?P<y>\\d+)-(?<m>\\d+)");
    auto groups = regex::match_groups(*named, "2024-01-15");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].key, "y");
    EXPECT_EQ((*groups)[0].text, "2024");
    EXPECT_EQ((*groups)[1].key, "m");
    EXPECT_EQ((*groups)[1].text, "01");

    // Without groups the whole match is "0"; with groups it is left out and
    // a group that took no part is absent.
    auto plain = regex::match_groups(*regex::compile_regex("b"), "abc");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 1u);
    EXPECT_EQ((*plain)[0].key, "0");
    auto optional = regex::match_groups(*regex::compile_regex("(b)(x)?"), "abc");
    ASSERT_TRUE(optional);
    ASSERT_EQ(optional->size(), 1u);
    EXPECT_EQ((*optional)[0].key, "1");
    // An empty capture is present (and distinct from an absent group).
    auto empty = regex::match_groups(*regex::compile_regex("a(x*)b"), "ab");
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 1u);
    EXPECT_EQ((*empty)[0].text, "");
    EXPECT_FALSE(regex::match_groups(*regex::compile_regex("z"), "abc"));
}

TEST(Regex, CacheClearsWholeAtCapacity) {
    regex::RegexCacheMap cache;
    auto first = regex::cached_regex(cache, "p0");
    ASSERT_NE(first, nullptr);
    // A repeated pattern is the same compiled expression.
    EXPECT_EQ(regex::cached_regex(cache, "p0"), first);
    for (int i = 1; i < 64; ++i) ASSERT_NE(regex::cached_regex(cache, "p" + std::to_string(i)), nullptr);
    EXPECT_EQ(cache.size(), 64u);
    ASSERT_NE(regex::cached_regex(cache, "p64"), nullptr);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.count("p64"), 1u);
    // Invalid patterns are never stored.
    EXPECT_EQ(regex::cached_regex(cache, "("), nullptr);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(Regex, ExtractPatternBuilding) {
    struct Case {
        const char* templ;
        const char* expression;
    };
    const Case cases[] = {
        {"/users/%id", "/users/(?P<id>.*)"},
        {"user %name age %age", "user (?P<name>.+?) age (?P<age>.*)"},
        {"%a-%b", "(?P<a>.+?)-(?P<b>.*)"},
        {"price: 5.00", "price: 5\\.00"},
        {"100%", "100%"},
        {"%a.", "(?P<a>.+?)\\."},
        {"[x](y){z}^$|\\*+?", "\\[x\\]\\(y\\)\\{z\\}\\^\\$\\|\\\\\\*\\+\\?"},
        {"%é_1 x", "(?P<é_1>.+?) x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(regex::build_extract_pattern(c.templ).expression, c.expression) << c.templ;
    }
    auto twice = regex::build_extract_pattern("%a/%a");
    EXPECT_EQ(twice.names.size(), 2u);
    EXPECT_FALSE(valid(twice.expression));
    EXPECT_FALSE(valid(regex::build_extract_pattern("%1").expression));
}

TEST(Regex, Escape) {
    EXPECT_EQ(regex::regex_escape("a.b"), "a\\.b");
    EXPECT_EQ(regex::regex_escape("a-b#c"), "a\\-b\\#c");
    EXPECT_EQ(regex::regex_escape("#$&()*+-.?[\\]^{|}~"),
              "\\#\\$\\&\\(\\)\\*\\+\\-\\.\\?\\[\\\\\\]\\^\\{\\|\\}\\~");
    EXPECT_EQ(regex::regex_escape("é/%,"), "é/%,");
    // Every escaped text matches itself literally.
    std::string nasty = "#$&()*+-.?[\\]^{|}~ é";
    EXPECT_TRUE(matches("^" + regex::regex_escape(nasty) + "$", nasty));
}
