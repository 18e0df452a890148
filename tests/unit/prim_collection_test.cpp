// Array, OrderedCollection, Interval, ByteArray and Point primitives.
#include <cmath>

#include "prim_fixture.hpp"
#include "vm/primitives/prim_helpers.hpp"

using namespace morlix;

// Shorthands for building receivers and arguments and for reading results back. The tests call
// each primitive by its number, with the receiver first and the arguments in a list, and tell
// three outcomes apart: a value, a plain failure and a throw. Values needed across further calls
// are held in a Ref.
class CollectionPrims : public test::PrimTest {
protected:
    NanValue i(int32_t v) { return NanValue::small_int(v); }
    NanValue f(double v) { return NanValue::from_double(v); }
    Ref ints(std::initializer_list<int32_t> vs) {
        std::vector<NanValue> e;
        for (int32_t v : vs) e.push_back(i(v));
        return array(std::move(e));
    }
    // An element that is not a small integer reads as -999, so a mixed collection can still be
    // compared in one go. Do not use -999 as a real element in a test.
    std::vector<int32_t> int_elements(NanValue v) {
        std::vector<int32_t> out;
        for (NanValue e : elements(v)) out.push_back(e.is_int() ? e.as_int() : -999);
        return out;
    }
    // The collection is put in a Ref before the first element is added, because it has to last
    // through the calls that follow. Elements end up in the order given.
    Ref oc(std::initializer_list<NanValue> vs) {
        auto c = keep(value(call(221, NanValue::class_ref(kClassOrderedCollection))));
        for (NanValue v : vs) value(call(211, c, {v}));
        return c;
    }
};

TEST_F(CollectionPrims, ArrayAccessAndRanges) {
    auto a = ints({10, 20, 30});
    EXPECT_EQ(value(call(200, a)), i(3));
    EXPECT_EQ(value(call(201, a, {i(2)})), i(20));
    // Indexes start at 1. Zero, one past the end, a Float and nil are each a plain failure, not a
    // throw; 1.0 is not taken for 1.
    for (NanValue bad : {i(0), i(4), f(1.0), NanValue::nil()}) EXPECT_TRUE(call(201, a, {bad}).is_fail());
    // The result is the stored value, not the Array.
    EXPECT_EQ(value(call(202, a, {i(3), i(99)})), i(99));
    EXPECT_EQ(int_elements(a), (std::vector<int32_t>{10, 20, 99}));
    EXPECT_TRUE(call(202, a, {i(4), i(1)}).is_fail());
    EXPECT_TRUE(call(202, a, {i(1)}).is_fail());
    auto empty = array({});
    // Asking an empty Array for its first or last element answers nil and is no failure.
    EXPECT_TRUE(value(call(203, empty)).is_nil());
    EXPECT_TRUE(value(call(204, empty)).is_nil());
    EXPECT_EQ(value(call(203, a)), i(10));
    EXPECT_EQ(value(call(204, a)), i(99));
    // add: grows the same Array in place.
    auto two = ints({1, 2});
    EXPECT_EQ(value(call(205, two, {i(3)})), two.get());
    EXPECT_EQ(int_elements(two), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(call(200, ints({}).get().is_object() ? str("x").get() : NanValue::nil()).is_fail());
}

TEST_F(CollectionPrims, BorrowedRefusalOrdering) {
    auto line = heap_str("line", true);
    auto a = ints({1, 2});
    const std::string refusal = prim::kBorrowedMessage;
    // Index checked first, then the borrowed value, then the receiver.
    EXPECT_TRUE(call(202, a, {i(0), line}).is_fail());
    // Zero and 1.0 fail before the value is looked at. Index 5 below is past the end of this
    // two-element Array and still gives the refusal, so the upper bound comes after the borrowed
    // check.
    EXPECT_TRUE(call(202, a, {f(1.0), line}).is_fail());
    EXPECT_EQ(throw_text(call(202, a, {i(5), line})), refusal);
    EXPECT_EQ(throw_text(call(202, NanValue::nil(), {i(1), line})), refusal);
    EXPECT_EQ(throw_text(call(205, a, {line})), refusal);
    EXPECT_EQ(throw_text(call(205, i(3), {line})), refusal);
    auto c = oc({});
    EXPECT_EQ(throw_text(call(211, c, {line})), refusal);
    EXPECT_EQ(throw_text(call(212, c, {line})), refusal);
    // None of the refused calls may have stored anything, so both collections must be as they
    // were.
    EXPECT_EQ(int_elements(a), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(elements(c).empty());
    // An owned copy is accepted.
    auto copy = keep(value(call(338, line)));
    EXPECT_EQ(value(call(205, a, {copy})), a.get());
    auto owned_heap = heap_str("owned", false);
    EXPECT_EQ(value(call(211, c, {owned_heap})), c.get());
}

TEST_F(CollectionPrims, IncludesIndexOfAndEquality) {
    auto s1 = str("abc");
    auto big1 = big("10000000000");
    auto fr = fraction(1, 2);
    auto ch = chr('a');
    auto a = array({i(1), i(2), i(3), s1, big1, fr, ch});
    struct Case {
        NanValue probe;
        bool expected;
    };
    // These probes are separate objects with equal content, so comparing by identity could not
    // find them. The text is also of the other string kind than the one in the Array.
    auto s2 = heap_str("abc");
    auto big2 = big("10000000000");
    auto fr2 = fraction(2, 4);
    auto ch2 = chr('a');
    // Equality is strict about kind: the Float 2.0 does not match the integer 2, nor the symbol
    // abc the string. 2/4 does match 1/2.
    const Case cases[] = {
        {i(2), true}, {f(2.0), false}, {s2, true}, {symbol("abc"), false},
        {big2, true}, {fr2, true},     {ch, true}, {ch2, true},  // Characters by code point
        {i(4), false},
    };
    for (const Case& c : cases) EXPECT_EQ(bool_of(value(call(206, a, {c.probe}))), c.expected);
    EXPECT_EQ(value(call(208, a, {i(3)})), i(3));
    // Zero stands for not found, which cannot be mistaken for a position since those start at 1.
    EXPECT_EQ(value(call(208, a, {i(4)})), i(0));
    EXPECT_EQ(value(call(208, a, {s2})), i(4));  // indexOf: compares with =, as includes:
    // Equality goes into nested Arrays: the inner one is found at position 2 although it is
    // another object holding another kind of string.
    auto nested = array({i(1), array({str("x")})});
    EXPECT_EQ(value(call(208, nested, {array({heap_str("x")})})), i(2));
}

TEST_F(CollectionPrims, SortIsStableByNumericKey) {
    auto a = ints({3, 1, 2});
    EXPECT_EQ(value(call(207, a)), a.get());
    EXPECT_EQ(int_elements(a), (std::vector<int32_t>{1, 2, 3}));
    auto s = str("s");
    // Non-numbers sort with key 0, so the keys are 2, 0, -1, 1.5, 0. The result is -1, nil, "s",
    // 1.5, 2, and nil stays before "s" because equal keys keep their order.
    auto mixed = array({i(2), NanValue::nil(), i(-1), f(1.5), s});
    value(call(207, mixed));
    std::vector<NanValue> e = elements(mixed);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0], i(-1));
    EXPECT_TRUE(e[1].is_nil());
    EXPECT_EQ(text(e[2]), "s");
    EXPECT_EQ(e[3], f(1.5));
    EXPECT_EQ(e[4], i(2));
    // NaN keys do not break the sort.
    auto nan = array({f(NAN), i(1), f(NAN), i(0)});
    value(call(207, nan));
    // Only the place of the smallest number is checked; where the NaNs end up is left open.
    EXPECT_EQ(elements(nan)[0], i(0));
}

TEST_F(CollectionPrims, Aggregates) {
    // Here 360 sums, 364 averages, 361 finds the largest and 362 the smallest element.
    EXPECT_EQ(value(call(360, ints({1, 2, 3}))), i(6));
    EXPECT_EQ(float_of(value(call(360, array({i(1), f(2.5)})))), 3.5);
    EXPECT_EQ(value(call(360, array({}))), i(0));
    // Twice 2147483647 no longer fits a small integer, so the sum must turn into a LargeInteger
    // instead of wrapping.
    EXPECT_EQ(big_of(value(call(360, ints({2147483647, 2147483647})))), "4294967294");
    auto s = str("x");
    auto b = big("10000000000");
    // The string adds nothing, leaving 4 + 10000000000.
    EXPECT_EQ(big_of(value(call(360, array({s, i(4), b})))), "10000000004");  // exact over LargeIntegers
    auto half = fraction(1, 2);
    EXPECT_EQ(value(call(360, array({half, half}))), i(1));                     // and Fractions
    // One Float makes the result a Float: 1/2 + 1 + 0.5 is 2, divided by 3 elements.
    EXPECT_EQ(float_of(value(call(364, array({half, i(1), f(0.5)})))), 2.0 / 3);
    EXPECT_EQ(value(call(364, array({}))), i(0));
    // An uneven average comes back as a Float, 3 / 2 = 1.5, while 6 / 3 in the next line stays the
    // integer 2.
    EXPECT_EQ(float_of(value(call(364, ints({1, 2})))), 1.5);
    EXPECT_EQ(value(call(364, ints({1, 2, 3}))), i(2));
    EXPECT_EQ(value(call(361, ints({3, 9, 2}))), i(9));
    EXPECT_EQ(value(call(362, ints({3, 9, 2}))), i(2));
    EXPECT_TRUE(value(call(361, array({}))).is_nil());
    EXPECT_EQ(value(call(361, array({i(1), f(2.5), i(2)}))), f(2.5));
    // The earliest of equal elements wins; a NaN never replaces nor is replaced.
    EXPECT_EQ(value(call(361, array({i(2), f(2.0)}))), i(2));
    // The NaN in the middle is passed over and 5 still beats 1. In the next line the NaN comes
    // first and stays, since no comparison with it succeeds.
    EXPECT_EQ(value(call(361, array({i(1), f(NAN), i(5)}))), i(5));
    EXPECT_TRUE(std::isnan(float_of(value(call(361, array({f(NAN), i(5)}))))));
    EXPECT_EQ(value(call(361, array({s, i(5), i(7)}))), i(7));  // a number displaces a non-number
}

TEST_F(CollectionPrims, JoinConcatAndSlices) {
    auto sep = heap_str(", ");
    auto word = str("w");
    // Elements are joined by their display text: a whole Float loses its fraction part, strings
    // have no quotes and the symbol has no hash sign.
    auto a = array({i(1), f(1.0), f(2.5), word, NanValue::nil(), NanValue::boolean(true), symbol("s")});
    EXPECT_EQ(text(value(call(209, a, {sep}))), "1, 1, 2.5, w, nil, true, s");
    EXPECT_EQ(text(value(call(209, array({}), {sep}))), "");
    EXPECT_EQ(text(value(call(209, a, {str(", ")}))), "1, 1, 2.5, w, nil, true, s");  // either string kind
    EXPECT_EQ(text(value(call(209, array({chr('c'), fraction(1, 3), big("10000000000")}), {sep}))),
              "c, (1/3), 10000000000");
    auto x = ints({1, 2});
    auto y = ints({3});
    EXPECT_EQ(int_elements(value(call(260, x, {y}))), (std::vector<int32_t>{1, 2, 3}));
    // The argument has to be an Array; an OrderedCollection is not converted.
    EXPECT_TRUE(call(260, x, {oc({})}).is_fail());
    auto four = ints({1, 2, 3, 4});
    struct Case {
        int32_t from, to;
        std::vector<int32_t> expected;
    };
    // Ends outside the Array are clipped, so 0 to 10 gives the four elements. A range that is
    // reversed or lies wholly outside gives an empty Array, not a failure.
    const Case cases[] = {{0, 10, {1, 2, 3, 4}}, {3, 2, {}}, {2, 3, {2, 3}}, {4, 4, {4}}, {5, 9, {}}, {-3, -1, {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(int_elements(value(call(262, four, {i(c.from), i(c.to)}))), c.expected);
    }
    EXPECT_TRUE(call(262, four, {i(1), f(2.0)}).is_fail());
    // Copied elements survive the collection that the copy's allocation starts.
    auto p = str("p");
    auto q = str("q");
    auto strs = array({p, q});
    auto slice = keep(value(call(262, strs, {i(1), i(2)})));
    EXPECT_EQ(texts(slice), (std::vector<std::string>{"p", "q"}));
}

TEST_F(CollectionPrims, OrderedCollection) {
    auto s = str("abc");
    auto c = oc({i(1), i(2), s});
    EXPECT_EQ(value(call(210, c)), i(3));
    EXPECT_EQ(value(call(212, c, {i(0)})), c.get());
    // 212 put the 0 in front, and the string in last place reads as -999.
    EXPECT_EQ(int_elements(value(call(220, c))), (std::vector<int32_t>{0, 1, 2, -999}));
    EXPECT_EQ(value(call(216, c, {i(2)})), i(1));
    EXPECT_TRUE(call(216, c, {i(0)}).is_fail());
    // Past the end the answer is nil, whereas index 0 above is a failure.
    EXPECT_TRUE(value(call(216, c, {i(9)})).is_nil());
    // includes: and remove: compare with = (equal texts are equal).
    auto other = heap_str("abc");
    EXPECT_TRUE(bool_of(value(call(217, c, {other}))));
    EXPECT_FALSE(bool_of(value(call(217, c, {str("abd")}))));
    // The removed element is a different object with the same text. The result is the collection,
    // not the element, and it is the same when nothing matches, as with 42 below.
    EXPECT_EQ(value(call(215, c, {other})), c.get());
    EXPECT_EQ(value(call(210, c)), i(3));
    EXPECT_EQ(value(call(215, c, {i(42)})), c.get());
    // The collection now holds 0, 1, 2. Removing the first and then the last leaves 1, which 218
    // and 219 read without taking it out. The next removal empties it, after which the answers are
    // nil.
    EXPECT_EQ(value(call(213, c)), i(0));
    EXPECT_EQ(value(call(214, c)), i(2));
    EXPECT_EQ(value(call(218, c)), i(1));
    EXPECT_EQ(value(call(219, c)), i(1));
    value(call(213, c));
    EXPECT_TRUE(value(call(213, c)).is_nil());
    EXPECT_TRUE(value(call(214, c)).is_nil());
    EXPECT_TRUE(value(call(218, c)).is_nil());
    auto d = oc({i(1), i(2), i(3)});
    auto slice = keep(value(call(263, d, {i(2), i(9)})));
    // A slice keeps the kind of its receiver, so this one is an OrderedCollection. Its upper end 9
    // is clipped to the size, 3.
    EXPECT_NE(vm.object_as<RegHeapObject::OrderedCollection>(slice), nullptr);
    EXPECT_EQ(int_elements(slice), (std::vector<int32_t>{2, 3}));
    EXPECT_TRUE(call(210, ints({1})).is_fail());
}

TEST_F(CollectionPrims, Intervals) {
    // The receiver is the start; the arguments are the end and the step.
    auto make = [&](int32_t a, int32_t b, int32_t step) { return keep(value(call(241, i(a), {i(b), i(step)}))); };
    struct Case {
        int32_t from, to, by;
        std::vector<int32_t> elements;
    };
    // An end on the wrong side of the start for the step's sign gives no elements, while equal
    // ends give one.
    const Case cases[] = {
        {1, 10, 3, {1, 4, 7, 10}}, {5, 1, -2, {5, 3, 1}}, {1, 0, 1, {}},
        {1, 0, 2, {}},             {3, 3, 1, {3}},
    };
    for (const Case& c : cases) {
        auto iv = make(c.from, c.to, c.by);
        EXPECT_EQ(int_elements(value(call(246, iv))), c.elements);
        EXPECT_EQ(value(call(245, iv)), i(int32_t(c.elements.size())));
    }
    auto iv = make(1, 10, 3);
    // 7 is 1 + 2 * 3 and so a member; 8 lies within the ends but between two steps. With a step of
    // -2 from 5, the members are 5, 3 and 1.
    EXPECT_TRUE(bool_of(value(call(247, iv, {i(7)}))));
    EXPECT_FALSE(bool_of(value(call(247, iv, {i(8)}))));
    EXPECT_TRUE(call(247, iv, {f(7.0)}).is_fail());
    EXPECT_FALSE(bool_of(value(call(247, make(5, 1, -2), {i(2)}))));
    EXPECT_TRUE(bool_of(value(call(247, make(5, 1, -2), {i(3)}))));
    EXPECT_EQ(value(call(242, iv)), i(1));
    EXPECT_EQ(value(call(243, iv)), i(10));
    EXPECT_EQ(value(call(244, iv)), i(3));
    // The step is changed in the Interval itself, so the same object now runs 1, 6; the next
    // value, 11, would pass the end.
    EXPECT_EQ(value(call(248, iv, {i(5)})), iv.get());
    EXPECT_EQ(int_elements(value(call(246, iv))), (std::vector<int32_t>{1, 6}));
    auto to = keep(value(call(240, i(2), {i(4)})));
    EXPECT_EQ(int_elements(value(call(246, to))), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_TRUE(call(240, NanValue::class_ref(kClassInterval), {i(1)}).is_fail());
    EXPECT_TRUE(call(241, i(1), {i(2)}).is_fail());
    // This holds 4294967296 elements, one more than 32 bits can count. The size is worked out
    // without building them, which is why 245 answers while 246 has to throw.
    auto wide = keep(value(call(240, i(INT32_MIN), {i(INT32_MAX)})));
    EXPECT_EQ(big_of(value(call(245, wide))), "4294967296");
    EXPECT_TRUE(call(246, wide).kind() == PrimitiveResult::Kind::Throw);  // too large to build
    EXPECT_TRUE(call(241, i(1), {i(5), i(0)}).kind() == PrimitiveResult::Kind::Throw);  // a zero step
    EXPECT_TRUE(call(241, i(1), {i(5), f(0.0)}).kind() == PrimitiveResult::Kind::Throw);
    // Any numbers: Floats, Fractions and LargeIntegers.
    auto halves = keep(value(call(241, i(1), {i(2), f(0.5)})));
    // The elements are 1, 1.5 and 2.
    EXPECT_EQ(value(call(245, halves)), i(3));
    auto to_large = keep(value(call(240, i(1), {big("3000000000")})));
    EXPECT_EQ(big_of(value(call(245, to_large))), "3000000000");
}

TEST_F(CollectionPrims, ByteArrays) {
    auto b = keep(value(call(230, NanValue::class_ref(kClassByteArray), {i(3)})));
    EXPECT_EQ(value(call(234, b)), i(3));
    EXPECT_EQ(value(call(233, b, {i(1), i(300)})), b.get());
    // Only the low eight bits are stored: 300 - 256 is 44, and -1 becomes 255.
    EXPECT_EQ(value(call(232, b, {i(1)})), i(44));
    value(call(233, b, {i(2), i(-1)}));
    EXPECT_EQ(value(call(232, b, {i(2)})), i(255));
    auto e = chr(U'é');
    value(call(233, b, {i(3), e}));
    // In UTF-8 this character is the two bytes C3 A9, and only the first goes into the single
    // slot.
    EXPECT_EQ(value(call(232, b, {i(3)})), i(0xC3));
    EXPECT_EQ(value(call(233, b, {i(5), i(1)})), b.get());  // beyond the size: no change
    EXPECT_TRUE(value(call(232, b, {i(4)})).is_nil());
    EXPECT_TRUE(call(232, b, {i(0)}).is_fail());
    // A string can be stored only in its heap form, and only if it has a first byte; "A" then
    // gives 65.
    EXPECT_TRUE(call(233, b, {i(1), str("A")}).is_fail());
    EXPECT_TRUE(call(233, b, {i(1), heap_str("")}).is_fail());
    value(call(233, b, {i(1), heap_str("A")}));
    EXPECT_EQ(value(call(232, b, {i(1)})), i(65));
    // A size that is negative, zero, nil or left out gives an empty ByteArray and no failure. The
    // nil receiver shows that the class is not needed either.
    for (NanValue n : {i(-1), i(0), NanValue::nil()}) {
        EXPECT_EQ(value(call(234, keep(value(call(230, NanValue::nil(), {n}))))), i(0));
    }
    EXPECT_EQ(value(call(234, keep(value(call(230, NanValue::nil()))))), i(0));
    auto he = keep(value(call(231, NanValue::nil(), {str("hé")})));
    // Bytes are counted, not characters: one for h and two for the accented letter.
    EXPECT_EQ(value(call(234, he)), i(3));
    EXPECT_EQ(text(value(call(235, he))), "hé");
    EXPECT_TRUE(call(231, NanValue::nil(), {symbol("x")}).is_fail());
    auto bad = keep(vm.alloc_object(RegHeapObject::ByteArray{{0x61, 0xFF, 0x62}}));
    // 0xFF can never occur in UTF-8, so it is replaced by U+FFFD, whose bytes are EF BF BD. The
    // literal is split because the b would otherwise be read as one more hex digit.
    EXPECT_EQ(text(value(call(235, bad))), "a\xEF\xBF\xBD" "b");
    auto four = keep(vm.alloc_object(RegHeapObject::ByteArray{{1, 2, 3, 4}}));
    auto slice = [&](int32_t a, int32_t z) {
        return vm.object_as<RegHeapObject::ByteArray>(value(call(236, four, {i(a), i(z)})))->bytes;
    };
    EXPECT_EQ(slice(2, 3), (std::vector<uint8_t>{2, 3}));
    // Unlike the Array slices of 262, a range of 0 to 10 is not clipped to the whole but gives
    // nothing.
    EXPECT_TRUE(slice(0, 10).empty());
    EXPECT_TRUE(slice(3, 2).empty());
    EXPECT_EQ(call(230, NanValue::nil(), {i(2000000000)}).kind(), PrimitiveResult::Kind::Throw);  // beyond the limit
}

TEST_F(CollectionPrims, PointSetters) {
    // The receiver becomes the first coordinate and the argument the second. Setters change the
    // Point in place, answer the Point itself and take any value, nil included.
    auto p = keep(value(call(804, i(3), {i(4)})));
    EXPECT_EQ(value(call(802, p, {i(7)})), p.get());
    EXPECT_EQ(value(call(800, p)), i(7));
    EXPECT_EQ(value(call(803, p, {NanValue::nil()})), p.get());
    EXPECT_TRUE(value(call(801, p)).is_nil());
    EXPECT_TRUE(call(800, ints({1})).is_fail());
    EXPECT_TRUE(call(802, p).is_fail());
}

TEST_F(CollectionPrims, ExactNumbersSortAndCompareByValue) {
    auto neg = big("-10000000000");
    auto pos = big("10000000000");
    auto half = fraction(1, 2);
    auto s = str("s");
    auto mixed = array({i(2), pos, NanValue::nil(), half, neg, s, i(-1)});
    // The keys are 2, 10000000000, 0, 1/2, -10000000000, 0 and -1. Sorting moves the elements
    // themselves, so the checks below expect the very objects put in, not equal copies.
    value(call(207, mixed));
    std::vector<NanValue> e = elements(mixed);
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[0], neg.get());
    EXPECT_EQ(e[1], i(-1));
    EXPECT_TRUE(e[2].is_nil());  // non-numbers sort as 0 and keep their order
    EXPECT_EQ(e[3], s.get());
    EXPECT_EQ(e[4], half.get());
    EXPECT_EQ(e[5], i(2));
    EXPECT_EQ(e[6], pos.get());
    EXPECT_EQ(value(call(361, array({i(5), pos, s}))), pos.get());
    EXPECT_EQ(value(call(362, array({half, i(1), neg}))), neg.get());
    EXPECT_EQ(value(call(362, array({i(1), half}))), half.get());
}

TEST_F(CollectionPrims, OrderedCollectionFindsEqualPointsAndNumbers) {
    auto p1 = keep(value(call(804, i(3), {i(4)})));
    auto p2 = keep(value(call(804, i(3), {i(4)})));
    auto p3 = keep(value(call(804, i(3), {i(5)})));
    auto b1 = big("10000000000");
    auto b2 = big("10000000000");
    auto c = oc({p1, b1});
    EXPECT_TRUE(bool_of(value(call(217, c, {p2}))));
    EXPECT_FALSE(bool_of(value(call(217, c, {p3}))));
    EXPECT_TRUE(bool_of(value(call(217, c, {b2}))));
    value(call(215, c, {p2}));
    // Removing p2 took out p1, which is equal but another object, and left the large number alone.
    EXPECT_EQ(elements(c), (std::vector<NanValue>{b1.get()}));
    // A Point that holds itself compares without running away.
    value(call(802, p1, {p1}));
    value(call(802, p2, {p2}));
    // The first coordinate of each Point is now the Point itself, so comparing the two by content
    // alone would never end. The answer must come back, and it is false.
    EXPECT_FALSE(bool_of(value(call(217, oc({p1}), {p2}))));
}
