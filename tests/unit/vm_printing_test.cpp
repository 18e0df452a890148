// The display, print and string forms of every value kind, float text,
// cycles and deep nesting, and the text access helpers.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "vm/interp/host_state.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/template_data.hpp"
#include "vm_test_support.hpp"

using namespace morlix;
using namespace morlix::test;

namespace {

using H = RegHeapObject;

// Fixture shared by the printing tests: it wraps one harness and offers short builders that
// allocate a value in its VM and return the NanValue for it. GoogleTest constructs a new fixture
// for each TEST_F, so objects allocated and cache entries made in one test are not seen by the
// next.
class Printing : public testing::Test {
protected:
    RegVM& vm() { return h_.vm(); }
    // The object is taken by value and moved on, which lets kinds that own a unique_ptr, such as
    // ChildProcess and CsvReader, pass through here.
    NanValue obj(RegHeapObject o) { return vm().alloc_object(std::move(o)); }
    NanValue str(const char* s) { return vm().alloc_string(s); }
    // Builds a string as a heap object with its own shared buffer, where str() goes through
    // alloc_string. The two representations must print alike, so tests mix them. The length is
    // strlen, that is bytes and not characters.
    NanValue line(const char* s) {
        return obj(H::HeapString{std::make_shared<const std::string>(s), 0, uint32_t(std::strlen(s)), false});
    }
    NanValue chr(uint32_t cp) { return vm().new_character(cp); }
    NanValue arr(std::vector<NanValue> e) { return obj(H::Array{std::move(e)}); }
    NanValue oc(std::vector<NanValue> e) { return obj(H::OrderedCollection{std::move(e)}); }
    // mpq_class does not reduce its arguments, so callers pass lowest terms with a positive
    // denominator, as in 1/2, -1/2 and 1/3.
    NanValue frac(long n, long d) { return obj(H::Fraction{mpq_class(n, d)}); }

    // The tables below fill this by position, so the order display, print, string must not change.
    struct Forms {
        std::string display, print, string;
    };
    Forms forms(NanValue v) { return {format_value(vm(), v), value_to_print_string(vm(), v), value_as_string(vm(), v)}; }
    // Uses EXPECT rather than ASSERT so that a failing row still reports its other forms and the
    // later rows still run. The expected display text labels each failure, because the comparison
    // itself does not say which row it came from.
    void expect_forms(NanValue v, const Forms& want) {
        Forms got = forms(v);
        EXPECT_EQ(got.display, want.display) << want.display;
        EXPECT_EQ(got.print, want.print) << want.display;
        EXPECT_EQ(got.string, want.string) << want.display;
    }
    struct Row {
        NanValue v;
        Forms want;
    };

    VmHarness h_;
};

}  // namespace

TEST(FloatText, ShortestPositionalDigits) {
    struct Case {
        double d;
        const char* want;
    };
    // Digits are the shortest that read back as the same double, then padded with zeros to the
    // decimal point: 0x1p60 is exactly 1152921504606846976 but prints as 1152921504606847000. The
    // sign of zero is kept, while the sign of a NaN is dropped.
    for (Case c : {Case{3.0, "3"}, Case{2.5, "2.5"}, Case{0.1, "0.1"}, Case{-0.0, "-0"}, Case{0.0, "0"},
                   Case{1e21, "1000000000000000000000"}, Case{1e-7, "0.0000001"}, Case{NAN, "NaN"},
                   Case{-NAN, "NaN"}, Case{INFINITY, "inf"}, Case{-INFINITY, "-inf"}, Case{100.0, "100"},
                   Case{1e16, "10000000000000000"}, Case{123456.789, "123456.789"}, Case{-0.000123, "-0.000123"},
                   Case{0.30000000000000004, "0.30000000000000004"}, Case{1.0 / 3.0, "0.3333333333333333"},
                   Case{1099511627776.5, "1099511627776.5"}, Case{0x1p60, "1152921504606847000"}}) {
        EXPECT_EQ(format_double(c.d), c.want) << c.want;
    }
    // 1.5e300 is 15 times 10^299, hence the two digits and 299 zeros, with no switch to exponent
    // notation however long the text gets.
    EXPECT_EQ(format_double(1.5e300), "15" + std::string(299, '0'));
    // The smallest positive double: its single digit 5 stands in the 324th decimal place, after
    // 323 zeros.
    EXPECT_EQ(format_double(5e-324), "0." + std::string(323, '0') + "5");
    // The largest finite magnitude has 17 significant digits and 309 digits before the point, so
    // 309 - 17 = 292 zeros follow.
    EXPECT_EQ(format_double(-1.7976931348623157e308), "-17976931348623157" + std::string(292, '0'));
    // Every finite double reads back as itself.
    std::mt19937_64 rng(7);
    // Random bit patterns, rather than random numbers from a range, spread the samples over the
    // whole exponent range, tiny and huge values included. The fixed seed makes a failure repeat
    // on the next run.
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaNs are left out because the round trip below compares bits, and a NaN's
        // payload is not carried by the text "NaN".
        if (!std::isfinite(d)) continue;
        const std::string text = format_double(d);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        const double back = std::strtod(text.c_str(), nullptr);
        // Comparing bytes instead of using == also catches a lost sign on zero, since -0.0 == 0.0
        // holds.
        ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    }
}

TEST_F(Printing, ImmediatesAndNumbers) {
    const uint32_t foo = h_.sym("foo");
    // Symbols are the kind here whose forms differ: display and print add '#', and quote the name
    // when it is not a plain identifier, doubling inner quotes, while the string form is the bare
    // name. An id with no interned name keeps "#sym:" in every form. The unnamed class shows its
    // raw number with the side bit included: 2^31 + 60 = 2147483708. Ids that refer to nothing
    // must give a placeholder text rather than fail.
    const Row rows[] = {
        {NanValue::nil(), {"nil", "nil", "nil"}},
        {NanValue::boolean(true), {"true", "true", "true"}},
        {NanValue::boolean(false), {"false", "false", "false"}},
        {NanValue::small_int(-7), {"-7", "-7", "-7"}},
        {NanValue::small_int(INT32_MIN), {"-2147483648", "-2147483648", "-2147483648"}},
        {NanValue::from_double(3.0), {"3", "3", "3"}},
        {NanValue::from_double(-0.0), {"-0", "-0", "-0"}},
        {NanValue::from_double(NAN), {"NaN", "NaN", "NaN"}},
        {NanValue::from_double(-INFINITY), {"-inf", "-inf", "-inf"}},
        {obj(H::LargeInteger{mpz_class("-123456789012345678901234567890")}),
         {"-123456789012345678901234567890", "-123456789012345678901234567890", "-123456789012345678901234567890"}},
        {frac(1, 2), {"(1/2)", "(1/2)", "(1/2)"}},
        {frac(-1, 2), {"(-1/2)", "(-1/2)", "(-1/2)"}},
        {NanValue::symbol(foo), {"#foo", "#foo", "foo"}},
        {NanValue::symbol(h_.sym("at:put:")), {"#'at:put:'", "#'at:put:'", "at:put:"}},
        {NanValue::symbol(h_.sym("+")), {"#'+'", "#'+'", "+"}},
        {NanValue::symbol(h_.sym("it's odd")), {"#'it''s odd'", "#'it''s odd'", "it's odd"}},
        {NanValue::symbol(h_.sym("_x9")), {"#_x9", "#_x9", "_x9"}},
        {NanValue::symbol(h_.sym("9x")), {"#'9x'", "#'9x'", "9x"}},
        {NanValue::symbol(999999), {"#sym:999999", "#sym:999999", "#sym:999999"}},
        {NanValue::class_ref(kClassArray), {"Array", "Array", "Array"}},
        {NanValue::class_ref(kClassZeroDivide | kClassSideBit), {"ZeroDivide class", "ZeroDivide class", "ZeroDivide class"}},
        {NanValue::class_ref(60 | kClassSideBit), {"<Class:2147483708>", "<Class:2147483708>", "<Class:2147483708>"}},
        {NanValue::string(99999), {"<invalid string>", "<invalid string>", "<invalid string>"}},
        {NanValue::object(99999), {"<invalid object>", "<invalid object>", "<invalid object>"}},
        {NanValue::from_bits(0x7FFC000800000000ull), {"<unknown>", "<unknown>", "<unknown>"}},
        {NanValue::from_bits(0x7FFC000100000001ull), {"<unknown>", "<unknown>", "<unknown>"}},
    };
    for (const Row& r : rows) expect_forms(r.v, r.want);
}

TEST_F(Printing, StringsCharactersAndCollections) {
    NanValue a_str = str("a");
    // Display quotes strings and marks characters with '$', also inside collections; the other two
    // forms use the bare text. Print shows an OrderedCollection as a size only, even when nested
    // in an Array. The string form of a Point drops the Point's own parentheses but keeps those of
    // a Fraction inside it, so 1/2 and 2.5 give (1/2)@2.5.
    std::vector<Row> rows = {
        {str("it's"), {"'it's'", "it's", "it's"}},  // quotes are not doubled
        {line("a line"), {"'a line'", "a line", "a line"}},
        {chr('b'), {"$b", "b", "b"}},
        {chr(0xE9), {"$é", "é", "é"}},
        {chr(0x1F600), {"$\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}},
        {arr({NanValue::small_int(1), a_str, chr('b')}), {"#(1 'a' $b)", "#(1 a b)", "#(1 a b)"}},
        {arr({}), {"#()", "#()", "#()"}},
        {arr({arr({NanValue::small_int(1), arr({})}), line("x"), frac(1, 3)}),
         {"#(#(1 #()) 'x' (1/3))", "#(#(1 #()) x (1/3))", "#(#(1 #()) x (1/3))"}},
        {oc({NanValue::small_int(1), NanValue::small_int(2)}),
         {"OrderedCollection(1 2)", "<OrderedCollection size:2>", "OrderedCollection(1 2)"}},
        // The string form hands an OrderedCollection to the display form,
        // nested elements included.
        {oc({a_str, chr('c')}), {"OrderedCollection('a' $c)", "<OrderedCollection size:2>", "OrderedCollection('a' $c)"}},
        {arr({oc({a_str}), a_str}),
         {"#(OrderedCollection('a') 'a')", "#(<OrderedCollection size:1> a)", "#(OrderedCollection('a') a)"}},
        {obj(H::Point{NanValue::small_int(3), NanValue::small_int(4)}), {"(3@4)", "(3@4)", "3@4"}},
        {obj(H::Point{a_str, chr('b')}), {"('a'@$b)", "(a@b)", "a@b"}},
        {obj(H::Point{frac(1, 2), NanValue::from_double(2.5)}), {"((1/2)@2.5)", "((1/2)@2.5)", "(1/2)@2.5"}},
    };
    // Three keys of different kinds, so nothing merges and the size is 3. Only the print form
    // leaves the size out.
    H::Dictionary d;
    d.map.insert_or_assign(DictKey::integer(1), NanValue::nil());
    d.map.insert_or_assign(DictKey::str("k"), NanValue::nil());
    d.map.insert_or_assign(DictKey::symbol(1), NanValue::nil());
    rows.push_back({obj(std::move(d)), {"<Dict size:3>", "<Dict>", "<Dict size:3>"}});
    H::Set s;
    s.set.insert(DictKey::integer(1));
    s.set.insert(DictKey::integer(2));
    rows.push_back({obj(std::move(s)), {"<Set size:2>", "<Set size:2>", "<Set size:2>"}});
    rows.push_back({obj(H::ByteArray{{1, 2, 3}}), {"<ByteArray size:3>", "<ByteArray size:3>", "<ByteArray size:3>"}});
    // An Interval prints its bounds and step as stored, without expanding its elements: 1 to 10 by
    // 2 still shows 10, although stepping from 1 never lands on it.
    rows.push_back({obj(H::Interval{1, 10, 2}), {"<Interval 1..10 by 2>", "<Interval 1..10 by 2>", "<Interval 1..10 by 2>"}});
    rows.push_back({obj(H::Interval{5, -5, -1}), {"<Interval 5..-5 by -1>", "<Interval 5..-5 by -1>", "<Interval 5..-5 by -1>"}});
    // A Dictionary inside an Array: each form keeps its own text for it.
    rows.push_back({arr({obj(H::Dictionary{})}), {"#(<Dict size:0>)", "#(<Dict>)", "#(<Dict size:0>)"}});
    for (const Row& r : rows) expect_forms(r.v, r.want);
}

TEST_F(Printing, ObjectsOfEveryOtherKind) {
    // State with an exit status prints as exited with that number; the ChildProcess built without
    // state in the table below prints as running. The CsvReader pair works the same way, with
    // atEnd false when there is no reader data.
    auto child = std::make_unique<ChildProcessState>();
    child->exit_status = 3;
    auto csv = std::make_unique<CsvReaderData>();
    csv->at_end = true;
    H::MmapLineStream mmap;
    mmap.offset = 12;
    // The returned id is kept for the table, which also covers id 0, named Core without being
    // registered here, and id 99, which has no name and prints as its number.
    const uint32_t module = vm().modules.register_module("Text");
    // Hides the fixture's Row within this test, because one expected text is enough when the three
    // forms agree.
    struct Row {
        NanValue v;
        const char* same;  // all three forms
    };
    // Named instances get an article that fits the name: "an Error" but "a Point". The exception
    // message is inserted as it is, with its quotes neither doubled nor removed. The stream size
    // counts bytes, so the five characters of "héllo" give 6. A Message prints its selector as a
    // number and counts its arguments.
    const Row rows[] = {
        {obj(H::Instance{60, {NanValue::nil()}}), "<Instance:60>"},  // a class without a name
        {obj(H::Instance{kClassError, {NanValue::nil()}}), "an Error"},
        {obj(H::Instance{kClassPoint, {}}), "a Point"},
        {obj(H::Block{7, 0, 0, NanValue::nil(), {}}), "<Block:7>"},
        {obj(H::Grammar{}), "<Grammar>"},
        {obj(H::Sqlite{}), "<Sqlite>"},
        {obj(H::Exception{"boom 'x'", kClassError}), "<Exception: boom 'x'>"},
        {obj(H::FileHandle{}), "<FileHandle>"},
        {obj(H::Message{5, NanValue::nil(), {NanValue::nil(), NanValue::nil()}}), "<Message selector:5 argc:2>"},
        {obj(H::Module{0}), "<Module:Core>"},
        {obj(H::Module{module}), "<Module:Text>"},
        {obj(H::Module{99}), "<Module:99>"},
        {obj(H::StringStream{"héllo"}), "<StringStream size:6>"},
        {obj(H::ChildProcess{std::move(child)}), "<ChildProcess exited:3>"},
        {obj(H::ChildProcess{}), "<ChildProcess running>"},
        {obj(H::CsvReader{std::move(csv)}), "<CsvReader atEnd:true>"},
        {obj(H::CsvReader{}), "<CsvReader atEnd:false>"},
        {obj(H::TcpStream{}), "<TcpStream>"},
        {obj(H::TcpListener{}), "<TcpListener>"},
        {obj(std::move(mmap)), "<MmapLineStream offset:12>"},
        {obj(H::ParseTree{}), "<ParseTree>"},
    };
    for (const Row& r : rows) {
        Forms got = forms(r.v);
        EXPECT_EQ(got.display, r.same);
        EXPECT_EQ(got.print, r.same);
        EXPECT_EQ(got.string, r.same);
    }
}

TEST_F(Printing, UpvaluesShowTheDebugFormOfTheirContents) {
    // Wraps a value in an Upvalue whose second field, the open flag, is false, so that the
    // contents are printed.
    auto closed = [&](NanValue v) { return format_value(vm(), obj(H::Upvalue{0, false, 0, 0, v})); };
    // While the flag is true the contents are not shown, even though a value is stored in the last
    // field.
    EXPECT_EQ(format_value(vm(), obj(H::Upvalue{3, true, 0, 1, NanValue::nil()})), "<Upvalue:open>");
    EXPECT_EQ(closed(NanValue::small_int(5)), "<Upvalue:5>");
    EXPECT_EQ(closed(NanValue::nil()), "<Upvalue:nil>");
    EXPECT_EQ(closed(NanValue::boolean(false)), "<Upvalue:false>");
    EXPECT_EQ(closed(NanValue::from_double(2.0)), "<Upvalue:2>");
    // The debug form does not look anything up: objects, symbols and classes appear as their ids.
    // Compare class_ref(kClassArray), which prints as Array when formatted directly.
    EXPECT_EQ(closed(NanValue::object(3)), "<Upvalue:<object:3>>");
    EXPECT_EQ(closed(NanValue::symbol(9)), "<Upvalue:#sym:9>");
    EXPECT_EQ(closed(NanValue::class_ref(4)), "<Upvalue:<class:4>>");
    // A string value has no debug text of its own and falls through to the raw 64 bits in
    // hexadecimal.
    EXPECT_EQ(closed(NanValue::string(0)), "<Upvalue:<unknown:0x7ffc000700000000>>");
    EXPECT_EQ(value_as_string(vm(), obj(H::Upvalue{0, false, 0, 0, NanValue::small_int(-1)})), "<Upvalue:-1>");
}

TEST_F(Printing, SelfContainingCollectionsPrintAMarker) {
    // a := #(1 a)
    NanValue a = arr({NanValue::small_int(1), NanValue::nil()});
    // The cycle can only be closed after allocation, since the Array's own value does not exist
    // until then. Printing opens a, writes 1, meets a while it is still open and writes the marker
    // in place of a second copy.
    vm().object_as<H::Array>(a)->elements[1] = a;
    EXPECT_EQ(format_value(vm(), a), "#(1 #(...))");
    EXPECT_EQ(value_to_print_string(vm(), a), "#(1 #(...))");
    EXPECT_EQ(value_as_string(vm(), a), "#(1 #(...))");
    // An OrderedCollection holding itself, and a Point reached through an Array.
    NanValue c = oc({NanValue::nil()});
    vm().object_as<H::OrderedCollection>(c)->elements[0] = c;
    EXPECT_EQ(format_value(vm(), c), "OrderedCollection(OrderedCollection(...))");
    // The print form of an OrderedCollection is only its size, so the elements are not visited and
    // no marker appears.
    EXPECT_EQ(value_to_print_string(vm(), c), "<OrderedCollection size:1>");
    NanValue holder = arr({NanValue::nil()});
    NanValue p = obj(H::Point{holder, NanValue::small_int(2)});
    vm().object_as<H::Array>(holder)->elements[0] = p;
    // The marker takes the shape of the kind met again, here (...) for a Point. The Point opens a
    // parenthesis, its x is the Array #( ), and the Array's element is the same Point, giving
    // (#((...))@2).
    EXPECT_EQ(format_value(vm(), p), "(#((...))@2)");
    // Only the outermost Point loses its parentheses in the string form; the marker inside keeps
    // its own.
    EXPECT_EQ(value_as_string(vm(), p), "#((...))@2");
    // Shared but acyclic parts print in full every time.
    NanValue leaf = arr({NanValue::small_int(1)});
    // Cycle detection must track the objects currently open, not the ones already seen, or the
    // second leaf would wrongly become a marker.
    EXPECT_EQ(format_value(vm(), arr({leaf, leaf})), "#(#(1) #(1))");
}

TEST_F(Printing, DeepNestingNeedsNoMachineStack) {
    // 200,000 Arrays, each holding the previous one, and a cycle at the bottom.
    constexpr int kDepth = 200000;
    NanValue bottom = arr({NanValue::nil()});
    NanValue v = bottom;
    for (int i = 0; i < kDepth; ++i) v = arr({v});
    // Points the innermost Array back at the outermost, so the text ends in a marker only after
    // the full depth has been walked.
    vm().object_as<H::Array>(bottom)->elements[0] = v;
    // A printer that recursed once per level would need 200,001 nested calls here and could
    // exhaust the machine stack.
    const std::string text = format_value(vm(), v);
    const std::string want_prefix = "#(#(#(";
    EXPECT_EQ(text.substr(0, want_prefix.size()), want_prefix);
    // kDepth + 1 opened Arrays, then the marker for the top one met again.
    EXPECT_EQ(text.size(), std::size_t(kDepth + 1) * 3 + 6);
    EXPECT_NE(text.find("#(...)"), std::string::npos);
    EXPECT_EQ(value_to_print_string(vm(), v).size(), text.size());
}

TEST_F(Printing, StrOrCharReadsBothStringFormsAndCharacters) {
    EXPECT_EQ(get_str_or_char(vm(), str("abc")), std::optional<std::string>("abc"));
    EXPECT_EQ(get_str_or_char(vm(), line("xy")), std::optional<std::string>("xy"));
    EXPECT_EQ(get_str_or_char(vm(), chr(0xE9)), std::optional<std::string>("é"));
    // A symbol is refused although its name is plain text, as are numbers and Arrays. Ids that
    // refer to nothing give an empty optional instead of an error.
    EXPECT_FALSE(get_str_or_char(vm(), NanValue::symbol(h_.sym("abc"))).has_value());
    EXPECT_FALSE(get_str_or_char(vm(), NanValue::small_int(1)).has_value());
    EXPECT_FALSE(get_str_or_char(vm(), arr({})).has_value());
    EXPECT_FALSE(get_str_or_char(vm(), NanValue::string(99999)).has_value());
    EXPECT_FALSE(get_str_or_char(vm(), NanValue::object(99999)).has_value());
}

TEST_F(Printing, CharacterOffsetsAreCachedPerLiveBuffer) {
    auto text = std::make_shared<const std::string>("aébc");
    // The result holds the starting byte of each character. In "aébc" the é takes two bytes, so b
    // starts at 3 and c at 4.
    auto offsets = get_char_offsets(vm(), text);
    ASSERT_NE(offsets, nullptr);
    EXPECT_EQ(*offsets, (std::vector<uint32_t>{0, 1, 3, 4}));
    // The test still holds the first vector, so a recomputed one would need a different address;
    // equal pointers prove that the cached one came back.
    EXPECT_EQ(get_char_offsets(vm(), text).get(), offsets.get());  // shared, not recomputed

    auto ascii = std::make_shared<const std::string>("plain text");
    // Null tells the caller that character index and byte offset are the same, so no table is
    // needed. An empty string gives the same answer.
    EXPECT_EQ(get_char_offsets(vm(), ascii), nullptr);
    // The cache is keyed by the address of the string buffer. A present entry with null offsets
    // differs from no entry: it records that the text was already scanned.
    auto it = vm().host->char_offset_cache.find(ascii.get());
    ASSERT_NE(it, vm().host->char_offset_cache.end());
    EXPECT_EQ(it->second.offsets, nullptr);  // the all-ASCII mark
    EXPECT_EQ(get_char_offsets(vm(), std::make_shared<const std::string>("")), nullptr);

    // An entry left by a dead buffer at the same address is not trusted.
    auto other = std::make_shared<const std::string>("€x");
    {
        auto dead = std::make_shared<const std::string>("zz");
        // Forges a stale entry: the only owner is released, so the weak pointer is expired when it
        // is stored under the address of a live buffer. The offsets 0, 1, 2 are deliberately wrong
        // for "€x", so using them would show up below.
        std::weak_ptr<const std::string> gone = dead;
        dead.reset();
        vm().host->char_offset_cache[other.get()] =
            CharOffsetEntry{gone, std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{0, 1, 2})};
    }
    auto fresh = get_char_offsets(vm(), other);
    ASSERT_NE(fresh, nullptr);
    // The € takes three bytes, so x starts at 3. This can only come from a new scan.
    EXPECT_EQ(*fresh, (std::vector<uint32_t>{0, 3}));

    // Entries of dead buffers do not pile up.
    for (int i = 0; i < 20000; ++i) {
        // Each buffer dies at the end of its iteration, and the é makes it need a real offset
        // table instead of the all-ASCII mark.
        auto tmp = std::make_shared<const std::string>("é" + std::to_string(i));
        get_char_offsets(vm(), tmp);
    }
    // The bound is loose on purpose: dead entries may linger for a while, but their number must
    // not follow the number of strings scanned.
    EXPECT_LT(vm().host->char_offset_cache.size(), 5000u);
    EXPECT_EQ(get_char_offsets(vm(), text).get(), offsets.get());  // live entries stay
}

TEST_F(Printing, TemplateDataFromValues) {
    const uint32_t x = h_.sym("x");
    H::Dictionary inner;
    inner.map.insert_or_assign(DictKey::str("k"), str("v"));
    // The inner Dictionary is allocated first because the outer one stores its value.
    NanValue inner_v = obj(std::move(inner));
    H::Dictionary d;
    d.map.insert_or_assign(DictKey::symbol(x), NanValue::small_int(3));
    d.map.insert_or_assign(DictKey::str("name"), line("World"));
    // A list mixing kinds that convert to text (integer, float), to their own boolean (true), and
    // to false (nil, Fraction, character, symbol).
    d.map.insert_or_assign(DictKey::str("list"),
                           arr({NanValue::small_int(1), NanValue::from_double(2.0), NanValue::nil(),
                                NanValue::boolean(true), frac(1, 2), chr('c'), NanValue::symbol(x)}));
    d.map.insert_or_assign(DictKey::str("d"), inner_v);
    d.map.insert_or_assign(DictKey::integer(5), NanValue::boolean(false));
    d.map.insert_or_assign(DictKey::nil(), NanValue::from_double(2.5));
    d.map.insert_or_assign(DictKey::character('c'), oc({}));
    d.map.insert_or_assign(DictKey::object(7), NanValue::nil());
    // Same text as the symbol key above: the later entry wins.
    d.map.insert_or_assign(DictKey::str("x"), str("later"));
    // A class key becomes the class name, so this entry is found under "Array".
    d.map.insert_or_assign(DictKey::class_ref(kClassArray), NanValue::small_int(4));
    NanValue dict = obj(std::move(d));

    TemplateData t = value_to_mustache_helper(vm(), dict);
    ASSERT_EQ(t.kind, TemplateData::Kind::Map);
    // Returns "?" for a missing entry or one that is not text, so a wrong conversion fails the
    // comparison instead of dereferencing null.
    auto text_of = [&](const TemplateData* e) { return e && e->kind == TemplateData::Kind::Text ? e->text : "?"; };
    EXPECT_EQ(text_of(t.find("x")), "later");
    EXPECT_EQ(text_of(t.find("Array")), "4");
    EXPECT_EQ(text_of(t.find("name")), "World");
    const TemplateData* list = t.find("list");
    ASSERT_TRUE(list && list->kind == TemplateData::Kind::List);
    ASSERT_EQ(list->list.size(), 7u);
    EXPECT_EQ(list->list[0].text, "1");
    EXPECT_EQ(list->list[1].text, "2");
    // Positions of nil, the Fraction, the character and the symbol. These are not turned into
    // their printed text, although each has one.
    for (int i : {2, 4, 5, 6}) {
        EXPECT_EQ(list->list[i].kind, TemplateData::Kind::Bool) << i;
        EXPECT_FALSE(list->list[i].boolean) << i;
    }
    EXPECT_TRUE(list->list[3].boolean);
    EXPECT_EQ(text_of(t.find("d")->find("k")), "v");
    EXPECT_FALSE(t.find("5")->boolean);
    EXPECT_EQ(text_of(t.find("nil")), "2.5");
    // The empty OrderedCollection converts to a Bool, not to a List as an Array does.
    EXPECT_EQ(t.find("c")->kind, TemplateData::Kind::Bool);
    EXPECT_NE(t.find("obj:7"), nullptr);
    // Ten entries went in, but the symbol x and the string "x" share one text key, which leaves
    // nine.
    EXPECT_EQ(t.map.size(), 9u);
    // Converting the map directly must merge keys in the same way as going through the Dictionary
    // value.
    EXPECT_EQ(dict_to_mustache_data_helper(vm(), vm().object_as<H::Dictionary>(dict)->map).map.size(), 9u);
    EXPECT_FALSE(value_to_mustache_helper(vm(), NanValue::object(99999)).boolean);
}

TEST_F(Printing, TemplateDataOfSelfContainingAndDeepValuesIsFinite) {
    // a := #(a a): both elements convert as false instead of recursing.
    NanValue a = arr({NanValue::nil(), NanValue::nil()});
    // Two references to itself rather than one: without a cycle check the conversion would double
    // its work at every level, not merely recurse.
    vm().object_as<H::Array>(a)->elements = {a, a};
    TemplateData t = value_to_mustache_helper(vm(), a);
    ASSERT_EQ(t.list.size(), 2u);
    EXPECT_EQ(t.list[0].kind, TemplateData::Kind::Bool);
    // A Dictionary that holds itself.
    NanValue d = obj(H::Dictionary{});
    vm().object_as<H::Dictionary>(d)->map.insert_or_assign(DictKey::str("self"), d);
    TemplateData td = value_to_mustache_helper(vm(), d);
    EXPECT_EQ(td.find("self")->kind, TemplateData::Kind::Bool);
    // Very deep nesting stops at a bounded depth.
    NanValue v = arr({});
    // Gives 100,001 nested Arrays with no cycle, so cycle detection cannot end this conversion;
    // only a depth limit can.
    for (int i = 0; i < 100000; ++i) v = arr({v});
    TemplateData deep = value_to_mustache_helper(vm(), v);
    int depth = 0;
    // Follows the first element of each List until a node of another kind, which is where the
    // conversion was cut off. That node must come before the innermost Array, which is empty and
    // has no first element to follow.
    for (const TemplateData* p = &deep; p->kind == TemplateData::Kind::List; p = &p->list[0]) ++depth;
    // Pins a range, not the exact limit: at least 100 levels must survive, and fewer than the
    // input had.
    EXPECT_GE(depth, 100);
    EXPECT_LT(depth, 100000);
}
