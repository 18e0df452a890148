// Character, string-stream and regular-expression primitives.
#include "prim_fixture.hpp"
#include "vm/interp/host_state.hpp"

using namespace morlix;

// Each primitive is called by its number, receiver first and arguments in braces. Results that
// must succeed are unwrapped with value(), while refused calls are checked with is_fail(). A
// refusal is a different outcome from answering false or nil, and the tests below fix which input
// leads to which.
class TextPrims : public test::PrimTest {
protected:
    NanValue i(int32_t v) { return NanValue::small_int(v); }
    Ref stream() { return keep(value(call(320, NanValue::class_ref(kClassStringStream)))); }
    // The entries of a Dictionary result as (key text, value text) pairs.
    std::vector<std::pair<std::string, std::string>> entries(NanValue d) {
        std::vector<std::pair<std::string, std::string>> out;
        const auto* dict = vm.object_as<RegHeapObject::Dictionary>(d);
        // EXPECT_NE records the failure and carries on, so the return after it is what keeps a
        // null dict from being dereferenced.
        EXPECT_NE(dict, nullptr) << "not a Dictionary";
        if (!dict) return out;
        // Pairs keep the map's iteration order and callers compare whole vectors, so order
        // matters: the group test below expects y before m, which a sorted map would not give.
        for (const auto& e : dict->map) out.emplace_back(e.key.as_str(), text(e.value));
        return out;
    }
    using Pairs = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(TextPrims, CharacterTests) {
    struct Case {
        char32_t cp;
        bool letter, digit, alnum, upper, lower, space;
    };
    // The alnum column cannot be derived from letter and digit, since U+0663 is alnum with both of
    // those false. 701 and 340 share the letter column and must agree on it.
    const Case cases[] = {
        {'a', true, false, true, false, true, false},
        {'Q', true, false, true, true, false, false},
        {'7', false, true, true, false, false, false},
        {U'é', true, false, true, false, true, false},
        {U'٣', false, false, true, false, false, false},  // Unicode digit: not isDigit
        {U'Ⅻ', true, false, true, true, false, false},
        {' ', false, false, false, false, false, true},
        {0x3000, false, false, false, false, false, true},
        {'_', false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        auto ch = chr(c.cp);
        EXPECT_EQ(bool_of(value(call(701, ch))), c.letter) << uint32_t(c.cp);
        EXPECT_EQ(bool_of(value(call(340, ch))), c.letter);
        EXPECT_EQ(bool_of(value(call(700, ch))), c.digit);
        EXPECT_EQ(bool_of(value(call(342, ch))), c.alnum);
        EXPECT_EQ(bool_of(value(call(343, ch))), c.upper);
        EXPECT_EQ(bool_of(value(call(344, ch))), c.lower);
        EXPECT_EQ(bool_of(value(call(345, ch))), c.space);
    }
    // No code point: every test is false.
    EXPECT_FALSE(bool_of(value(call(701, NanValue::nil()))));
    EXPECT_FALSE(bool_of(value(call(345, str("")))));
}

TEST_F(TextPrims, CharacterConversionsAndComparisons) {
    auto sharp = chr(U'ß');
    // The full uppercase of ß is "SS", but a Character holds one code point, so the result is the
    // first S.
    NanValue upper = value(call(346, sharp));
    EXPECT_EQ(vm.object_as<RegHeapObject::Character>(upper)->code_point, uint32_t('S'));
    NanValue lower = value(call(347, chr(U'Σ')));
    EXPECT_EQ(vm.object_as<RegHeapObject::Character>(lower)->code_point, uint32_t(U'σ'));
    // 346 fails on nil because there is nothing to convert, whereas 702 answers 0 for the same
    // receiver.
    EXPECT_TRUE(call(346, NanValue::nil()).is_fail());
    EXPECT_EQ(value(call(702, chr('a'))), i(97));
    EXPECT_EQ(value(call(348, chr(0x1F600))), i(0x1F600));
    EXPECT_EQ(value(call(702, NanValue::nil())), i(0));
    EXPECT_EQ(text(value(call(317, chr(U'é')))), "é");
    auto a = chr('a');
    auto b = chr('b');
    struct Case {
        uint16_t id;
        Arg left, right;
        bool expected;
    };
    auto abc = str("abc");
    auto empty = str("");
    auto sa = str("a");
    // A text operand counts as its first character, so a equals "abc", and an empty text makes the
    // comparison false. An integer is not read as a code point: if it were, 97 > 1 would make the
    // last 358 case true.
    const Case cases[] = {
        {349, a, abc, true},  {349, a, b, false},    {349, a, chr('a'), true}, {349, a, empty, false},
        {358, b, sa, true},   {356, a, empty, false}, {356, a, b, true},        {357, a, a, true},
        {359, a, b, false},   {358, a, i(1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(bool_of(value(call(c.id, c.left, {c.right}))), c.expected) << c.id;
    // A missing operand is a failure, unlike an unsuitable one, which merely compares as false.
    EXPECT_TRUE(call(349, a).is_fail());
}

TEST_F(TextPrims, StringStreams) {
    auto s = stream();
    EXPECT_EQ(value(call(323, s)), i(0));
    EXPECT_EQ(text(value(call(322, s))), "");
    EXPECT_EQ(value(call(321, s, {str("héllo")})), s.get());
    EXPECT_EQ(value(call(323, s)), i(6));  // bytes
    value(call(321, s, {chr('!')}));
    value(call(321, s, {heap_str("+")}));
    // 322 hands over the text and empties the stream, so the second call reads nothing. The size
    // and text checks below depend on that fresh start.
    EXPECT_EQ(text(value(call(322, s))), "héllo!+");
    EXPECT_EQ(text(value(call(322, s))), "");
    // nextPut: of codes, Characters and texts.
    value(call(325, s, {i(65)}));
    value(call(325, s, {chr(U'é')}));
    value(call(325, s, {i(233)}));  // encoded as UTF-8, never a raw byte
    value(call(325, s, {str("xy")}));
    // One byte for A, two for each é and two for xy make 7.
    EXPECT_EQ(value(call(323, s)), i(7));
    EXPECT_EQ(text(value(call(322, s))), "Aééxy");
    // -1 and 256 lie just outside the range 0 to 255. These refused calls must also write nothing,
    // or the exact "abab" expected further down would not match.
    for (NanValue bad : {i(-1), i(256), i(300), NanValue::nil()}) {
        EXPECT_TRUE(call(325, s, {bad}).is_fail());
    }
    // 321 refuses an integer that 325 would take as a code.
    EXPECT_TRUE(call(321, s, {i(42)}).is_fail());
    EXPECT_TRUE(call(321, s).is_fail());
    // A Symbol is written as its name.
    auto named = stream();
    value(call(321, named, {symbol("ab")}));
    value(call(325, named, {symbol("c")}));
    EXPECT_EQ(text(value(call(322, named))), "abc");
    // A stream appended to itself doubles; another stream's text is copied.
    value(call(321, s, {str("ab")}));
    value(call(321, s, {s}));
    auto other = stream();
    value(call(321, other, {s}));
    EXPECT_EQ(text(value(call(322, other))), "abab");
    // 324 answers the stream itself and discards its content, so the 322 after it reads an empty
    // text.
    EXPECT_EQ(value(call(324, s)), s.get());
    EXPECT_EQ(text(value(call(322, s))), "");
    EXPECT_TRUE(call(322, str("x")).is_fail());
    // Capacity hints.
    for (NanValue hint : {i(1000), i(0), i(-5), NanValue::nil(), i(2000000000)}) {
        auto t = keep(value(call(327, NanValue::class_ref(kClassStringStream), {hint})));
        value(call(321, t, {str("ok")}));
        EXPECT_EQ(text(value(call(322, t))), "ok");
    }
}

TEST_F(TextPrims, MatchAndGroups) {
    auto abc = str("abc");
    struct Case {
        const char* pattern;
        bool hit;
    };
    // The search may hit anywhere in the text, so "b" is found in "abc" unless ^ ties it to the
    // start. The unclosed group is an invalid pattern and counts as a miss, not a failure.
    const Case cases[] = {{"b", true}, {"^a", true}, {"^b", false}, {"(", false}, {"(a)\\1", false}, {"\\w+c$", true}};
    for (const Case& c : cases) EXPECT_EQ(bool_of(value(call(314, abc, {str(c.pattern)}))), c.hit) << c.pattern;
    // A Symbol reads as its name, as the text or as the pattern.
    EXPECT_TRUE(bool_of(value(call(314, abc, {symbol("b")}))));
    EXPECT_FALSE(bool_of(value(call(314, symbol("abc"), {str("^b")}))));
    EXPECT_TRUE(bool_of(value(call(314, symbol("abc"), {str("c$")}))));
    EXPECT_TRUE(call(314, abc).is_fail());
    EXPECT_EQ(entries(value(call(319, str("2024-01-15"), {str("(?P<y>\\d+)-(?P<m>\\d+)")}))),
              (Pairs{{"y", "2024"}, {"m", "01"}}));
    // With no groups in the pattern, the whole match is stored under "0".
    EXPECT_EQ(entries(value(call(319, abc, {str("b")}))), (Pairs{{"0", "b"}}));
    // Unnamed groups are keyed by number from 1. The optional (x) took no part in the match, so it
    // has no entry at all.
    EXPECT_EQ(entries(value(call(319, abc, {str("(b)(x)?")}))), (Pairs{{"1", "b"}}));
    EXPECT_TRUE(value(call(319, abc, {str("z")})).is_nil());
    EXPECT_TRUE(value(call(319, abc, {str("(")})).is_nil());
    EXPECT_EQ(entries(value(call(319, heap_str("key=val"), {str("(?<k>\\w+)=(?<v>\\w+)")}))),
              (Pairs{{"k", "key"}, {"v", "val"}}));
}

TEST_F(TextPrims, Extract) {
    struct Case {
        const char* text;
        const char* templ;
        std::optional<Pairs> expected;
    };
    // A %name captures text and everything else is literal, including the dot and brackets. In
    // "x-y-z" the first name stops at the earliest dash and the last takes the rest, "y-z". A
    // repeated name gives nil, and a % with no name after it stands for itself.
    const Case cases[] = {
        {"/users/42", "/users/%id", Pairs{{"id", "42"}}},
        {"user bob age 30", "user %name age %age", Pairs{{"name", "bob"}, {"age", "30"}}},
        {"x-y-z", "%a-%b", Pairs{{"a", "x"}, {"b", "y-z"}}},
        {"users/", "users/%id", Pairs{{"id", ""}}},
        {"price: 5.00", "price: 5.00", Pairs{}},
        {"price: 5x00", "price: 5.00", std::nullopt},
        {"a/b", "%a/%a", std::nullopt},
        {"5", "%1", std::nullopt},
        {"100%", "100%", Pairs{}},
        {"anything", "", Pairs{}},
        {"say [hi]", "say [%w]", Pairs{{"w", "hi"}}},
    };
    for (const Case& c : cases) {
        NanValue r = value(call(350, str(c.text), {str(c.templ)}));
        // nullopt means the primitive answers nil; an empty Pairs means it matched without
        // capturing anything and still answers a Dictionary.
        if (!c.expected) {
            EXPECT_TRUE(r.is_nil()) << c.templ;
        } else {
            EXPECT_EQ(entries(r), *c.expected) << c.templ;
        }
    }
}

TEST_F(TextPrims, EscapeAndCache) {
    EXPECT_EQ(text(value(call(337, str("a.b")))), "a\\.b");
    EXPECT_EQ(text(value(call(337, str("a-b#c")))), "a\\-b\\#c");
    // Start from an empty cache so that the sizes below count only this test's patterns.
    vm.host->regex_cache.clear();
    auto abc = str("abc");
    for (int n = 0; n < 65; ++n) value(call(314, abc, {str("p" + std::to_string(n))}));
    // Patterns p0 to p63 make 64 entries; a size of 1 after p64 fits a cache that is dropped whole
    // when full, leaving only the newest pattern.
    EXPECT_EQ(vm.host->regex_cache.size(), 1u);
    // A pattern that does not compile is not stored, so the size stays 1.
    value(call(314, abc, {str("(")}));
    EXPECT_EQ(vm.host->regex_cache.size(), 1u);
    // 319 finds p64 where 314 left it, so both primitives share one cache.
    value(call(319, abc, {str("p64")}));
    EXPECT_EQ(vm.host->regex_cache.size(), 1u);
}
