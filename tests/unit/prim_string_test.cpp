// String primitives.
#include <cmath>

#include "prim_fixture.hpp"

using namespace morlix;

class StringPrims : public test::PrimTest {
protected:
    NanValue i(int32_t v) { return NanValue::small_int(v); }
    // Runs a primitive that is expected to succeed with a text answer and returns that text. Tests
    // that expect a failure or a throw use call directly.
    std::string str_result(uint16_t id, Arg receiver, std::initializer_list<Arg> args = {}) {
        return text(value(call(id, receiver, args)));
    }
};

TEST_F(StringPrims, SizeAndAtCountCharacters) {
    // The text has five characters in six bytes, since é takes two. A size counted in bytes would
    // give 6, and at: 2 would give half a character.
    auto s = str("héllo");
    EXPECT_EQ(value(call(300, s)), i(5));
    EXPECT_EQ(str_result(301, s, {i(2)}), "é");
    // Valid indexes are 1 to 5, so 0 and 6 are the nearest misses on each side. A String holding a
    // digit is no index either.
    for (NanValue bad : {i(0), i(6), str("1").get()}) EXPECT_TRUE(call(301, s, {bad}).is_fail());
    EXPECT_EQ(value(call(300, heap_str("日本"))), i(2));
    EXPECT_EQ(value(call(300, symbol("日本語"))), i(3));  // a Symbol reads as its name
    EXPECT_TRUE(call(300, chr('a')).is_fail());
}

TEST_F(StringPrims, CopyFromToIsCharacterBased) {
    auto abc = str("abc");
    struct Case {
        int32_t from, to;
        const char* expected;
    };
    // Bounds are clamped to the receiver instead of failing: -5 to 2 becomes 1 to 2 and gives ab,
    // 2 to 99 becomes 2 to 3 and gives bc. A start past the end, as in 5 to 9, gives the empty
    // string.
    const Case cases[] = {{1, 0, ""}, {2, 99, "bc"}, {0, 1, "a"}, {5, 9, ""}, {3, 3, "c"}, {-5, 2, "ab"}};
    for (const Case& c : cases) EXPECT_EQ(str_result(310, abc, {i(c.from), i(c.to)}), c.expected);
    auto accented = str("añbñc");
    // Characters 2 to 4 lie in bytes 1 to 5, counted from zero, because each ñ takes two bytes.
    EXPECT_EQ(str_result(310, accented, {i(2), i(4)}), "ñbñ");
    EXPECT_EQ(str_result(310, accented, {i(5), i(5)}), "c");
    // An empty range answers '' without looking at the receiver.
    EXPECT_EQ(str_result(310, NanValue::nil(), {i(3), i(2)}), "");
    EXPECT_TRUE(call(310, NanValue::nil(), {i(1), i(2)}).is_fail());
    // A double is refused as a bound even when it is a whole number.
    EXPECT_TRUE(call(310, abc, {i(1), NanValue::from_double(2.0)}).is_fail());
}

TEST_F(StringPrims, SlicesOfSlicesStayInTheirWindow) {
    auto s = str("a,b,c");
    auto pieces = keep(value(call(303, s, {str(",")})));
    EXPECT_EQ(texts(pieces), (std::vector<std::string>{"a", "b", "c"}));
    auto b = keep(elements(pieces)[1]);
    // In the parent text b is followed by a comma and c. Asking for ten characters must stop at
    // the end of the piece, not at the end of the parent text.
    EXPECT_EQ(str_result(310, b, {i(1), i(10)}), "b");
    EXPECT_EQ(value(call(300, b)), i(1));
    // Long windows use the per-buffer offsets; the answer stays within the window.
    std::string longtext(300, 'x');
    longtext += "|tail";
    auto big = str(longtext);
    auto parts = keep(value(call(303, big, {str("|")})));
    auto tail = keep(elements(parts)[1]);
    EXPECT_EQ(str_result(310, tail, {i(2), i(99)}), "ail");
    auto head = keep(elements(parts)[0]);
    // The window has 300 characters, so 299 to 1000 leaves the last two. The bar that follows them
    // in the source text must not appear.
    EXPECT_EQ(str_result(310, head, {i(299), i(1000)}), "xx");
    // The same with characters of several bytes before and inside the window.
    std::string wide;
    // These 150 characters take 300 bytes. The middle piece therefore starts at byte 301 but at
    // character 151, both counted from zero, and mixing the two up gives a wrong answer.
    for (int n = 0; n < 150; ++n) wide += "é";
    wide += "|añb|";
    for (int n = 0; n < 150; ++n) wide += "ü";
    auto wide_parts = keep(value(call(303, str(wide), {str("|")})));
    auto mid = keep(elements(wide_parts)[1]);
    EXPECT_EQ(str_result(310, mid, {i(2), i(3)}), "ñb");
    EXPECT_EQ(str_result(310, mid, {i(3), i(99)}), "b");
    auto last = keep(elements(wide_parts)[2]);
    EXPECT_EQ(str_result(310, last, {i(149), i(999)}), "üü");
    // The window ends at character 150, so a start of 151 is one past the end and gives the empty
    // string.
    EXPECT_EQ(str_result(310, last, {i(151), i(999)}), "");
    auto first = keep(elements(wide_parts)[0]);
    EXPECT_EQ(value(call(300, first)), i(150));
    EXPECT_EQ(str_result(310, first, {i(150), i(150)}), "é");
}

TEST_F(StringPrims, Split) {
    struct Case {
        const char* text;
        const char* sep;
        std::vector<std::string> pieces;
    };
    // There is one more piece than there are matches. An empty separator matches at each character
    // boundary, both ends included: abc has four boundaries and gives five pieces, the first and
    // last empty.
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"abc", "", {"", "a", "b", "c", ""}},
        {"", ",", {""}},
        {"", "", {"", ""}},
        {"héllo wörld", "ö", {"héllo w", "rld"}},
        {"a::b::c", "::", {"a", "b", "c"}},
        {"ñé", "", {"", "ñ", "é", ""}},
    };
    for (const Case& c : cases) {
        auto s = str(c.text);
        auto sep = str(c.sep);
        EXPECT_EQ(texts(value(call(303, s, {sep}))), c.pieces) << c.text;
    }
    // Unlike the probes 307 and 309, splitting does not take a Character in place of a String.
    EXPECT_TRUE(call(303, str("a"), {chr(',')}).is_fail());
    // Many pieces made under collections all survive into the Array.
    std::string many;
    for (int n = 0; n < 200; ++n) many += std::to_string(n) + ",";
    auto pieces = keep(value(call(303, str(many), {str(",")})));
    std::vector<std::string> got = texts(pieces);
    // The 200 trailing commas give 201 pieces, the last one empty. The size is asserted first
    // because the checks below index up to 200.
    ASSERT_EQ(got.size(), 201u);
    EXPECT_EQ(got[0], "0");
    EXPECT_EQ(got[199], "199");
    EXPECT_EQ(got[200], "");
}

TEST_F(StringPrims, ConcatTrimCase) {
    EXPECT_EQ(str_result(302, str("ab"), {heap_str("cd")}), "abcd");
    EXPECT_TRUE(call(302, str("ab"), {chr('a')}).is_fail());
    // The last three bytes are the ideographic space U+3000, so trimming has to know Unicode white
    // space and not only ASCII. The space between x and y stays.
    EXPECT_EQ(str_result(304, str(" \t x y\n\xE3\x80\x80")), "x y");
    // Upper case can lengthen a text: ß becomes two letters, so six characters turn into seven.
    EXPECT_EQ(str_result(305, str("straße")), "STRASSE");
    // The closing Σ becomes ς, the form used at the end of a word, and not σ. Mapping each letter
    // without its context would fail here.
    EXPECT_EQ(str_result(306, str("ΟΔΟΣ")), "οδος");
    EXPECT_EQ(str_result(305, heap_str("abc")), "ABC");
}

TEST_F(StringPrims, SearchingAndProbes) {
    auto abc = str("abc");
    EXPECT_TRUE(bool_of(value(call(307, abc, {chr('b')}))));
    EXPECT_TRUE(bool_of(value(call(307, abc, {str("")}))));
    EXPECT_FALSE(bool_of(value(call(307, abc, {str("ac")}))));
    EXPECT_TRUE(bool_of(value(call(308, abc, {str("ab")}))));
    EXPECT_FALSE(bool_of(value(call(308, abc, {str("abcd")}))));
    EXPECT_TRUE(bool_of(value(call(309, abc, {str("")}))));
    EXPECT_TRUE(bool_of(value(call(309, abc, {chr('c')}))));
    EXPECT_FALSE(bool_of(value(call(309, abc, {str("xabc")}))));
    EXPECT_TRUE(bool_of(value(call(307, abc, {symbol("bc")}))));
    EXPECT_FALSE(bool_of(value(call(308, symbol("abc"), {str("b")}))));
    EXPECT_TRUE(call(308, abc, {i(1)}).is_fail());
    auto s = str("añbñb");
    // Positions are characters counted from 1, and 0 means not found. In this text b starts at the
    // fourth byte but is character 3.
    EXPECT_EQ(value(call(351, str("añb"), {str("b")})), i(3));
    EXPECT_EQ(value(call(351, s, {str("")})), i(1));
    EXPECT_EQ(value(call(351, s, {str("z")})), i(0));
    EXPECT_EQ(value(call(351, s, {chr(U'ñ')})), i(2));
    struct Case {
        const char* needle;
        int32_t start;
        int32_t expected;
    };
    // The search covers five characters from the given start. A start of 0 or 6 finds nothing, not
    // even the empty needle, while ñ from 3 skips the one at 2 and finds the one at 4.
    const Case cases[] = {{"b", 4, 5}, {"", 1, 1}, {"b", 0, 0}, {"b", 6, 0}, {"", 6, 0}, {"ñ", 3, 4}, {"b", 1, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(value(call(318, s, {str(c.needle), i(c.start)})), i(c.expected)) << c.needle << c.start;
    }
    // A Character needle works for 351 but fails here, where the start position is given too.
    EXPECT_TRUE(call(318, s, {chr('b'), i(1)}).is_fail());
    EXPECT_TRUE(call(318, s, {str("b")}).is_fail());
}

TEST_F(StringPrims, Replace) {
    EXPECT_EQ(str_result(311, str("aXbXc"), {str("X"), str("-")}), "a-bXc");
    EXPECT_EQ(str_result(312, str("aXbXc"), {str("X"), str("-")}), "a-b-c");
    // An empty needle matches at each boundary, which is three places in ab. Replacing all fills
    // each of them, replacing the first only the front.
    EXPECT_EQ(str_result(312, str("ab"), {str(""), str(".")}), ".a.b.");
    EXPECT_EQ(str_result(311, str("ab"), {str(""), str(".")}), ".ab");
    EXPECT_EQ(str_result(312, str("ñé"), {str(""), str("|")}), "|ñ|é|");
    // Matches are taken from left to right without overlap: the first two letters are used up, and
    // the remaining a has no partner.
    EXPECT_EQ(str_result(312, str("aaa"), {str("aa"), str("b")}), "ba");
    EXPECT_EQ(str_result(311, str("abc"), {str("z"), str("-")}), "abc");
    EXPECT_TRUE(call(311, str("abc"), {str("a")}).is_fail());
    EXPECT_TRUE(call(312, str("abc"), {str("a"), chr('b')}).is_fail());
}

TEST_F(StringPrims, RepeatRefusesHugeResults) {
    EXPECT_EQ(str_result(313, str("ab"), {i(3)}), "ababab");
    EXPECT_EQ(str_result(313, str("ab"), {i(0)}), "");
    EXPECT_EQ(str_result(313, str("ab"), {i(-2)}), "");
    // The limit concerns the size of the result, not the count: two billion copies of nothing are
    // still nothing.
    EXPECT_EQ(str_result(313, str(""), {i(2000000000)}), "");
    EXPECT_EQ(call(313, str("abc"), {i(2000000000)}).kind(), PrimitiveResult::Kind::Throw);  // beyond the limit
    EXPECT_TRUE(call(313, str("abc"), {NanValue::from_double(1e12)}).is_fail());
    // The empty needle matches at 100001 places, so the result would take 100001 * 20000 + 100000
    // = 2000120000 bytes, although both inputs are small.
    EXPECT_EQ(call(312, str(std::string(100000, 'a')), {str(""), str(std::string(20000, 'b'))}).kind(),
              PrimitiveResult::Kind::Throw);
}

TEST_F(StringPrims, NumberParsing) {
    EXPECT_EQ(value(call(315, str(" 42 "))), i(42));
    EXPECT_EQ(big_of(value(call(315, str("3000000000")))), "3000000000");
    EXPECT_EQ(big_of(value(call(315, str("-9223372036854775808")))), "-9223372036854775808");
    // Text that is not a whole number in the signed 64-bit range answers nil. The last case is one
    // above the maximum. A receiver that is no text at all fails instead, as the end of the test
    // shows.
    for (const char* bad : {"12abc", "-", "", "   ", "1.5", "9223372036854775808"}) {
        EXPECT_TRUE(value(call(315, str(bad))).is_nil()) << bad;
    }
    // Whole numbers stay integers here: 7 comes back as a small integer, not as 7.0. The twenty
    // nines below exceed 64 bits and become the double 1e20.
    EXPECT_EQ(value(call(316, str("7"))), i(7));
    EXPECT_EQ(float_of(value(call(316, str("1e3")))), 1000.0);
    EXPECT_EQ(float_of(value(call(316, str("99999999999999999999")))), 1e20);
    EXPECT_EQ(float_of(value(call(316, str(" .5 ")))), 0.5);
    EXPECT_EQ(float_of(value(call(316, str("-inf")))), -INFINITY);
    EXPECT_TRUE(value(call(316, str("abc"))).is_nil());
    EXPECT_TRUE(value(call(316, str(""))).is_nil());
    EXPECT_TRUE(call(315, NanValue::nil()).is_fail());
}

TEST_F(StringPrims, CopyLineCountAndWidth) {
    auto line = heap_str("borrowed", true);
    auto copy = keep(value(call(338, line)));
    EXPECT_TRUE(copy.get().is_string());
    EXPECT_EQ(text(copy), "borrowed");
    struct Case {
        const char* text;
        int32_t lines;
    };
    // A newline ends a line and does not open another: a\n counts 1 and a\n\n counts 2. Text after
    // the last newline counts as a line of its own.
    const Case cases[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\n\n", 2}, {"\n", 1}, {"a\r\nb\r\n", 2}};
    for (const Case& c : cases) EXPECT_EQ(value(call(339, str(c.text))), i(c.lines)) << c.text;
    EXPECT_EQ(value(call(170, str("abc"))), i(3));
    EXPECT_EQ(value(call(170, str("日"))), i(2));
    // The result is the width on a terminal: colour sequences take no columns, and the wide
    // character above takes two. A sequence cut off before its end, as in the next line, adds
    // nothing either.
    EXPECT_EQ(value(call(170, str("\x1b[31mred\x1b[0m"))), i(3));
    EXPECT_EQ(value(call(170, str("ab\x1b[31"))), i(2));
    EXPECT_EQ(value(call(170, str(""))), i(0));
}

TEST_F(StringPrims, AsStringOfAnyValue) {
    EXPECT_EQ(str_result(317, str("x")), "x");
    EXPECT_EQ(str_result(317, NanValue::small_int(42)), "42");
    EXPECT_EQ(str_result(317, symbol("sym")), "sym");
    EXPECT_EQ(str_result(317, NanValue::nil()), "nil");
}
