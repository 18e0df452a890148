// Bounded random inputs: the JSON, YAML, TOML and CSV readers and the
// Mustache renderer, fed mutated texts, answer a value or decline and never
// crash; what the JSON reader accepts, the writer writes back to a text that
// reads as the same value.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "prim_fixture.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/primitives/data_convert.hpp"
#include "vm/primitives/data_tables.hpp"
#include "text/utf8.hpp"

namespace morlix::test {
namespace {

// Feeds broken and oversized texts to the VM's primitives through the fixture's `call`, using the
// numbers below to pick the primitive. The fuzz tests share one path: a list of seeds goes through
// `fuzz`, which hands the seeds and then their mutations to the test's lambda, and the lambda
// calls the primitive and checks the kind of answer. The fixture makes the collector run often, so
// a value that must outlive a later allocation is held in a `GcRoot` or a `Ref`.
// `HostileInputsAreBounded` uses fixed large inputs instead of mutations, with the expected
// outcome beside each parser input. `JsonFloatText` needs no VM and tests the number writer
// directly.
constexpr uint16_t kJsonParse = prim_number(PrimId::json_parse);
constexpr uint16_t kJsonGenerate = prim_number(PrimId::json_stringify);
constexpr uint16_t kYamlParse = prim_number(PrimId::yaml_parse);
constexpr uint16_t kTomlParse = prim_number(PrimId::toml_parse);
constexpr uint16_t kCsvParse = prim_number(PrimId::csv_parse);
constexpr uint16_t kCsvReader = prim_number(PrimId::csv_reader);
constexpr uint16_t kCsvNext = prim_number(PrimId::csvreader_next);
constexpr uint16_t kTemplateRender = prim_number(PrimId::template_render);
constexpr uint16_t kMatch = prim_number(PrimId::string_match);
constexpr uint16_t kMatchGroups = prim_number(PrimId::string_match_groups);
constexpr uint16_t kExtract = prim_number(PrimId::string_extract);

// The full size is reserved first, so building inputs of several hundred thousand bytes, or the 45
// MB one, does not reallocate on the way.
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Byte flips, insertions of bytes that matter to the format, deletions,
// truncation and duplication of a slice, applied a few at a time.
std::string mutate(std::string s, const std::string& alphabet, std::mt19937& rng) {
    std::uniform_int_distribution<int> ops(0, 4);
    // One to four edits: a few keep the text close to its seed, so it gets past the first
    // characters of a parser before it goes wrong.
    const int n = 1 + int(rng() % 4);
    for (int k = 0; k < n; ++k) {
        // The position may equal the length, which is valid for inserting and truncating. The
        // cases that read or change a byte at it test `at < s.size()` first, which also covers an
        // empty text.
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (ops(rng)) {
            case 0:
                // Only values 0 to 127 are written. Hitting one byte of a multibyte character
                // therefore leaves invalid UTF-8, and `fuzz` drops that text.
                if (at < s.size()) s[at] = char(rng() % 128);
                break;
            // The alphabet is picked from byte by byte, so it must not be empty, and a two-byte
            // character in it is inserted one half at a time.
            case 1: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            case 2:
                if (at < s.size()) s.erase(at, 1 + rng() % 4);
                break;
            // The position is at most the length, so this shortens the text or leaves it as it is;
            // it never pads it with zero bytes.
            case 3: s.resize(at); break;
            case 4:
                // `substr` makes a copy before the insertion, so the text is not read while it is
                // being shifted. The slice has 1 to 16 bytes, fewer at the end of the text.
                if (at < s.size()) s.insert(at, s.substr(at, 1 + rng() % 16));
                break;
        }
    }
    return s;
}

// Fixture for the tests that need a VM. It adds the mutation loop and the check on the kind of
// result to what `PrimTest` provides.
class DataFormatsFuzz : public PrimTest {
protected:
    void SetUp() override {
        PrimTest::SetUp();
        // With so low a threshold an unrooted value is soon collected, so a missing root in a
        // primitive or in a test shows up here instead of passing by luck.
        vm.gc_threshold = 200;  // collect often while values are built
    }

    // Feeds every seed and its mutations to `check`.
    template <class F>
    void fuzz(const std::vector<std::string>& seeds, const std::string& alphabet, int rounds, F check) {
        // The fixed seed makes a run repeatable: the same build tries the same texts in the same
        // order, so a failure can be reproduced by running the test again. Changing a seed text,
        // an alphabet or the number of rounds changes the texts tried.
        std::mt19937 rng(20260130);
        // Seeds go in unmutated and without the UTF-8 test below, so they have to be valid UTF-8
        // as written.
        for (const std::string& seed : seeds) check(seed);
        for (int i = 0; i < rounds; ++i) {
            std::string s = seeds[rng() % seeds.size()];
            s = mutate(std::move(s), alphabet, rng);
            // A skipped text still uses up its round, so `rounds` is an upper limit on the
            // mutations checked, not their exact number.
            if (!utf8::is_valid(s)) continue;  // texts in the VM are UTF-8
            SCOPED_TRACE(s);
            check(s);
        }
    }

    // Success or Fail, nothing else.
    void expect_value_or_fail(const PrimitiveResult& r) {
        EXPECT_TRUE(r.is_success() || r.is_fail()) << "kind " << int(r.kind());
    }
};

TEST_F(DataFormatsFuzz, JsonReaderAndWriterAgree) {
    // The numbers sit at the edges of integer ranges: 9223372036854775808 is one more than a
    // signed 64-bit integer holds, and its negative is the smallest one that fits. The fourth text
    // repeats a key within one object.
    const std::vector<std::string> seeds = {
        R"({"a": [1, 2.5, -3e10, true, false, null], "b": {"c": "d\u00e9\n\"x\""}, "e": []})",
        R"([9223372036854775808, -9223372036854775808, 3000000000, 0.1, 1e300, "\ud83d\ude00"])",
        R"([[[[[[[[[[{"k": [[[[[[1]]]]]]}]]]]]]]]]])",
        R"({"k": 1, "k": {"k": [{"k": {}}]}})",
        "  \"plain\"  ",
    };
    fuzz(seeds, "{}[]\",:\\0123456789.eE+-tfn \n\t\x01\xc3\xa9u", 1500, [&](const std::string& s) {
        GcRoot in(vm, vm.alloc_string(s));
        PrimitiveResult r = call(kJsonParse, NanValue::nil(), {in.get()});
        expect_value_or_fail(r);
        // A declined text has nothing to write back. Returning here, like a failed ASSERT further
        // down, leaves only this lambda, and `fuzz` goes on with the next text.
        if (!r.is_success()) return;
        GcRoot parsed(vm, r.value());
        // The comparison is between two written texts, not with the input, because spacing,
        // escapes and number spelling may differ from it. The seed with spaces around "plain", for
        // example, need not get its spaces back.
        GcRoot first(vm, value(call(kJsonGenerate, NanValue::nil(), {parsed.get()})));
        ASSERT_TRUE(vm.get_str(first.get()).has_value());
        PrimitiveResult again = call(kJsonParse, NanValue::nil(), {first.get()});
        ASSERT_TRUE(again.is_success()) << text(first.get());
        // Parsed values and written texts are rooted before the next call, since that call
        // allocates and can start a collection.
        GcRoot reparsed(vm, again.value());
        GcRoot second(vm, value(call(kJsonGenerate, NanValue::nil(), {reparsed.get()})));
        EXPECT_EQ(text(first.get()), text(second.get()));
    });
}

TEST_F(DataFormatsFuzz, YamlReaderNeverCrashes) {
    // The fourth text is a small form of alias expansion: `k` holds 2 items, `l` repeats it three
    // times for 6, and `m` repeats that three times for 18. The hostile inputs below take the same
    // idea to a size that must be refused.
    const std::vector<std::string> seeds = {
        "a: 1\nb: [x, 'y', \"z\", ~, .inf, 0x1F]\nc:\n  - d: &anchor {e: f}\n  - *anchor\n",
        "- !tag 1\n- !!str 2\n- ? complex\n  : key\n- |\n  block\n  text\n",
        "---\nonly: one\n...\n",
        "k: &a [1, 2]\nl: &b [*a, *a, *a]\nm: [*b, *b, *b]\n",
        "{a: [b, {c: [d, [e]]}]}",
    };
    fuzz(seeds, "-:?&*!|>[]{},'\"#~ \n\t.0x%@`", 1200, [&](const std::string& s) {
        GcRoot in(vm, vm.alloc_string(s));
        expect_value_or_fail(call(kYamlParse, NanValue::nil(), {in.get()}));
    });
}

TEST_F(DataFormatsFuzz, TomlReaderNeverCrashes) {
    const std::vector<std::string> seeds = {
        "title = \"t\"\n[owner]\nname = 'n'\ndob = 1979-05-27T07:32:00-08:00\n[[items]]\nx = [1, 2.5, inf]\n",
        "a.b.c = { d = 1, e = [true, false] }\nf = \"\"\"\nmulti\n\"\"\"\ng = 0x1F\nh = 1_000\n",
        "[t]\n[t.u]\nv = 07:32:00\nw = 1979-05-27\nx = nan\n",
    };
    fuzz(seeds, "[]{}=.,\"'#\n 0123456789-:TZ_xob", 1200, [&](const std::string& s) {
        GcRoot in(vm, vm.alloc_string(s));
        expect_value_or_fail(call(kTomlParse, NanValue::nil(), {in.get()}));
    });
}

TEST_F(DataFormatsFuzz, CsvReadersNeverCrash) {
    const std::vector<std::string> seeds = {
        "a,b,c\n1,2,3\n\"x, \"\"y\"\"\nz\",4,5\r\n6,7\r8,9,10\n\n",
        "h;i\n\"\";\"\"\"\"\nq;\"unterminated\n",
        "é,ü\nä,ö\n",
    };
    // The last literal is split because a hex escape takes in as many hex digits as follow;
    // without the split the letter `a` would become part of the escape.
    fuzz(seeds, ",;\"\n\r \xc3\xa9" "a", 1200, [&](const std::string& s) {
        GcRoot in(vm, vm.alloc_string(s));
        GcRoot plain(vm, vm.alloc_object(RegHeapObject::Dictionary{}));
        {
            // No headers, and a delimiter byte that cuts characters in two.
            GcRoot delim(vm, vm.alloc_string("\xc3\xa9"));
            auto& map = vm.object_as<RegHeapObject::Dictionary>(plain.get())->map;
            map.insert_or_assign(DictKey::str("hasHeaders"), NanValue::boolean(false));
            // The string stays alive after its own root ends with this block, because the rooted
            // options dictionary now holds it.
            map.insert_or_assign(DictKey::str("delimiter"), delim.get());
        }
        PrimitiveResult whole = call(kCsvParse, NanValue::nil(), {in.get()});
        expect_value_or_fail(whole);
        if (whole.is_success()) {
            // `whole` is not rooted, so its value is looked at here, before the next call can
            // collect it.
            EXPECT_NE(vm.object_as<RegHeapObject::Array>(whole.value()), nullptr);
        }
        expect_value_or_fail(call(kCsvParse, NanValue::nil(), {in.get(), plain.get()}));
        PrimitiveResult reader = call(kCsvReader, NanValue::nil(), {in.get()});
        expect_value_or_fail(reader);
        if (!reader.is_success()) return;
        GcRoot rd(vm, reader.value());
        // A nil row marks the end of the input. The cap keeps the loop finite should the reader
        // never answer nil.
        for (int rows = 0; rows < 10000; ++rows) {
            PrimitiveResult next = call(kCsvNext, rd.get());
            ASSERT_TRUE(next.is_success());
            if (next.value().is_nil()) break;
        }
    });
}

TEST_F(DataFormatsFuzz, TemplateRendererNeverCrashes) {
    const std::vector<std::string> seeds = {
        "Hi {{name}} {{{raw}}} {{&raw}}{{! note }}\n{{#list}}\n  <{{.}}>\n{{/list}}\n{{^none}}empty{{/none}}",
        "{{=<% %>=}}<% name %><%={{ }}=%>{{#map}}{{inner.deep}}{{/map}}",
        "{{#list}}{{#list}}{{name}}{{/list}}{{/list}}",
    };
    // Two data sets are used. This one contains itself, and rendering with it has to answer nil
    // for every template; `flat` below has no cycle, so it is the one that can produce text.
    Ref data = keep(vm.alloc_object(RegHeapObject::Dictionary{}));
    {
        Ref name = str("a<b>&'\"");
        Ref one = str("one");
        Ref list = array({one.get(), NanValue::small_int(2), NanValue::from_double(2.5)});
        auto& map = vm.object_as<RegHeapObject::Dictionary>(data.get())->map;
        map.insert_or_assign(DictKey::str("name"), name.get());
        map.insert_or_assign(DictKey::str("raw"), name.get());
        map.insert_or_assign(DictKey::str("list"), list.get());
        map.insert_or_assign(DictKey::str("map"), data.get());  // contains itself: converts as nil
    }
    Ref flat = keep(vm.alloc_object(RegHeapObject::Dictionary{}));
    {
        Ref name = str("n");
        vm.object_as<RegHeapObject::Dictionary>(flat.get())->map.insert_or_assign(DictKey::str("name"), name.get());
        Ref list = array({name.get(), name.get()});
        vm.object_as<RegHeapObject::Dictionary>(flat.get())->map.insert_or_assign(DictKey::str("list"), list.get());
    }
    fuzz(seeds, "{}#^/!&=.<>% \n", 1500, [&](const std::string& s) {
        GcRoot in(vm, vm.alloc_string(s));
        PrimitiveResult r = call(kTemplateRender, NanValue::nil(), {in.get(), data});
        ASSERT_TRUE(r.is_success());
        EXPECT_TRUE(r.value().is_nil());
        PrimitiveResult f = call(kTemplateRender, NanValue::nil(), {in.get(), flat});
        ASSERT_TRUE(f.is_success());
        // A mutated template may be malformed, which shows as nil rather than as a failure, so
        // both nil and a string are accepted.
        EXPECT_TRUE(f.value().is_nil() || vm.get_str(f.value()).has_value());
    });
}

// Inputs that crashed, stalled or exhausted memory: each reader answers (a
// value, or the failure named) and none recurses with the input's size.
TEST_F(DataFormatsFuzz, HostileInputsAreBounded) {
    struct Case {
        uint16_t prim;
        std::string text;
        bool succeeds;
    };
    // Built by count because a zero byte in a plain literal would end the string there and leave
    // it empty.
    const std::string nul(1, '\0');
    // The YAML text with anchors grows tenfold per line: `a` has 10 items, `b` 100, and so on to
    // 100,000,000 for `h`, from a few hundred bytes of input. The two CSV texts must succeed: one
    // opens a quote that is never closed, the other has 5001 columns whose headers are all the
    // same.
    const Case cases[] = {
        {kTomlParse, repeat("a.", 300000) + "a = 1", false},
        {kTomlParse, "[" + repeat("a.", 300000) + "a]\nx = 1", false},
        {kTomlParse, "[[" + repeat("a.", 300000) + "a]]\n", false},
        {kTomlParse, "a = " + repeat("[", 300000), false},
        {kTomlParse, "a = " + repeat("{b = ", 300000), false},
        {kTomlParse, "a = " + repeat("{=", 300000), false},
        {kTomlParse, repeat("\"k\".", 100000) + "k = 1", false},
        {kYamlParse, repeat("[", 20000), false},
        {kYamlParse, repeat("{a: ", 20000), false},
        {kYamlParse, repeat("- ", 20000) + "x", false},
        {kYamlParse, nul + "a: 1", false},
        {kYamlParse, "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
                     "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
                     "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
                     "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\nh: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g, *g]\n",
         false},
        {kJsonParse, repeat("[", 100000), false},
        {kJsonParse, "1" + nul, false},
        {kJsonParse, "{\"a\": \xE2\x80\x9C\"}", false},
        // (collections come every 200 objects here, so the rows are kept small)
        {kCsvParse, "h\n\"" + repeat("x,\n", 100000), true},
        {kCsvParse, repeat("a,", 5000) + "a\n" + repeat("b,", 5000) + "b\n", true},
    };
    for (const Case& c : cases) {
        // Only the start of the text goes into the trace, since the whole input can be hundreds of
        // kilobytes long.
        SCOPED_TRACE(c.text.substr(0, 40));
        GcRoot in(vm, vm.alloc_string(c.text));
        PrimitiveResult r = call(c.prim, NanValue::nil(), {in.get()});
        EXPECT_EQ(r.is_success(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_TRUE(r.is_fail());
            // The text of the failure must be valid UTF-8 as well, even if the input was refused
            // next to a multibyte character or a zero byte.
            EXPECT_TRUE(utf8::is_valid(prim::read_failure()));
        }
    }
    // Every expansion counts against the output limit before it is
    // written: 45 MB of quotes would escape to 270 MB (and are written raw).
    {
        Ref quotes = str(repeat("\"", 45'000'000));
        Ref d = keep(vm.alloc_object(RegHeapObject::Dictionary{}));
        vm.object_as<RegHeapObject::Dictionary>(d.get())->map.insert_or_assign(DictKey::str("v"), quotes.get());
        Ref escaped = str("{{v}}");
        Ref raw = str("{{{v}}}");
        // A quote is escaped as `&quot;`, six bytes for one. The same value passes unescaped on
        // the next line, so the limit has to lie between the two sizes.
        EXPECT_TRUE(value(call(kTemplateRender, NanValue::nil(), {escaped, d})).is_nil());
        EXPECT_EQ(text(value(call(kTemplateRender, NanValue::nil(), {raw, d}))).size(), 45'000'000u);
    }
    // Templates (the step limit has a script test of its own): sections
    // nested beyond the limit, and a long line of tags.
    Ref list = array(std::vector<NanValue>(3, NanValue::nil()));
    Ref data = keep(vm.alloc_object(RegHeapObject::Dictionary{}));
    vm.object_as<RegHeapObject::Dictionary>(data.get())->map.insert_or_assign(DictKey::str("l"), list.get());
    // With three elements in the list, 200 nested sections would run the innermost body 3 to the
    // power of 200 times if nothing stopped them. The second template looks up a name that the
    // data does not have 100,000 times.
    for (const std::string& t : {repeat("{{#l}}", 200) + repeat("{{/l}}", 200), repeat("{{x}}", 100000)}) {
        Ref tmpl = str(t);
        PrimitiveResult r = call(kTemplateRender, NanValue::nil(), {tmpl, data});
        ASSERT_TRUE(r.is_success());
    }
    // Expressions: too many groups is invalid; many groups, deep nesting,
    // nested counted repetitions and long templates stay within memory and
    // time.
    const std::string a_text = repeat("a", 30000);
    struct Pattern {
        uint16_t prim;
        std::string pattern;
        std::string text;
    };
    // The counted repetition can take up to 10 times 100 letters from one starting point, and its
    // text of 200,000 letters has no `b`, so no start can ever match.
    const Pattern patterns[] = {
        {kMatchGroups, repeat("(a)", 30000), a_text},
        {kMatchGroups, repeat("(a|b)", 1000), a_text},
        {kMatchGroups, repeat("(a*)", 300), a_text.substr(0, 1000)},
        {kMatch, "(a{1,100}){1,10}b", repeat("a", 200000)},
        {kMatchGroups, repeat("(?:", 20000) + "\\bé" + repeat(")", 20000), "x é"},
        {kMatchGroups, "(\\w+)\\b" + repeat("(é?)", 100), repeat("café ", 1000)},
        {kExtract, repeat("%p ", 2000), repeat("a ", 2100)},
        {kExtract, repeat("%p1 %p2 ", 1) + repeat("x", 100), repeat("ab ", 30000)},
    };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.pattern.substr(0, 40));
        Ref text = str(p.text);
        Ref pattern = str(p.pattern);
        // The text is the receiver and the pattern the argument, unlike the parsers above, which
        // take nil as receiver. Only success is required, since a refused pattern and a text
        // without a match are both acceptable answers.
        PrimitiveResult r = call(p.prim, text, {pattern});
        ASSERT_TRUE(r.is_success());
    }
}

// Mutated expressions and texts: every answer is a Boolean, nil or a
// Dictionary, whatever the pattern holds.
TEST_F(DataFormatsFuzz, RegularExpressionsNeverCrash) {
    const std::vector<std::string> seeds = {
        "(?P<y>\\d+)-(?<m>\\d+)\\b", "[^\\W\\d_]+|[^\\S\\n]", "(?i)\\b(é\\w*)\\B.", "(a{1,3}){2}?|\\Qx*\\E",
        "^(?m:$)(?s:.)+?", "[[:alpha:]\\p{Greek}]{2,}(?:x|y)*",
    };
    // The empty text and the non-ASCII letters and digit exercise matches of zero length and
    // character classes beyond ASCII.
    const std::vector<std::string> texts = {"2024-01-15 café", "x\n y_1 ٣", "", "ÉTÉ été a-b"};
    std::mt19937 rng(3);
    fuzz(seeds, "()[]{}?*+|\\^$.-:<>Pbwd0123 é", 1500, [&](const std::string& pattern) {
        Ref pat = str(pattern);
        for (const std::string& t : texts) {
            Ref text = str(t);
            PrimitiveResult m = call(kMatch, text, {pat});
            ASSERT_TRUE(m.is_success());
            EXPECT_TRUE(m.value().is_bool());
            PrimitiveResult g = call(kMatchGroups, text, {pat});
            ASSERT_TRUE(g.is_success());
            EXPECT_TRUE(g.value().is_nil() || vm.object_as<RegHeapObject::Dictionary>(g.value()));
            // The two primitives must agree in this direction: if groups were found, the plain
            // match must be true. The opposite case is not asserted.
            if (!g.value().is_nil()) {
                EXPECT_TRUE(m.value().is_true());
            }
            // The expression is reused as an extraction template, where it is mostly literal text;
            // it only has to be answered without a failure.
            PrimitiveResult e = call(kExtract, text, {pat});
            ASSERT_TRUE(e.is_success());
        }
    });
}

// Every finite double's JSON text reads back as the same double and always
// shows a decimal point or an exponent.
TEST(JsonFloatText, ReadsBackExactly) {
    std::mt19937_64 rng(42);
    std::vector<double> cases = {0.0, -0.0, 1.0, 2.0, 0.1, 1e16, 1e15, 1e-5, 1e-4, 123456.789,
                                 5e-324, 1.7976931348623157e308, 9007199254740993.0, -2.5e-7};
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns spread the values over the whole range of exponents, including very
        // small and very large ones. Patterns that are infinite or not a number are left out, as
        // JSON has no number for them.
        const double d = std::bit_cast<double>(rng());
        if (std::isfinite(d)) cases.push_back(d);
    }
    for (double d : cases) {
        std::string text;
        prim::append_json_float(text, d);
        SCOPED_TRACE(text);
        // Without a point or an exponent, 1.0 would be written as `1` and could no longer be told
        // from an integer.
        EXPECT_NE(text.find_first_of(".e"), std::string::npos);
        EXPECT_EQ(text.find('+'), std::string::npos);
        // Comparing bits is stricter than `==`, which treats 0.0 and -0.0 as equal; the sign of
        // zero has to survive too.
        EXPECT_EQ(std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)), std::bit_cast<uint64_t>(d));
    }
}

}  // namespace
}  // namespace morlix::test
