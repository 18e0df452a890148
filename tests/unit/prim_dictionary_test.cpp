// Dictionary and Set primitives.
#include "prim_fixture.hpp"
#include "vm/primitives/prim_helpers.hpp"

using namespace morlix;

// Exercises Dictionary and Set through their primitives, from creation over insertion and lookup
// to reading the contents back. Both compare strings, characters and large integers by value, and
// both list their contents in insertion order, which the expected lists rely on. Collections can
// run between calls and move objects, so the tests keep containers in handles and compare with
// get(). Borrowed strings may be used to look something up but are refused wherever they would be
// stored.
class DictionaryPrims : public test::PrimTest {
protected:
    NanValue i(int32_t v) { return NanValue::small_int(v); }
    Ref dict() { return keep(value(call(406, NanValue::class_ref(kClassDictionary)))); }
    // Adds the values in the order given, which is also the order in which 258 lists them.
    Ref set(std::initializer_list<int32_t> vs) {
        auto s = keep(value(call(250, NanValue::class_ref(kClassSet))));
        for (int32_t v : vs) value(call(251, s, {i(v)}));
        return s;
    }
    std::vector<int32_t> ints(NanValue array) {
        std::vector<int32_t> out;
        for (NanValue e : elements(array)) out.push_back(e.as_int());
        return out;
    }
};

TEST_F(DictionaryPrims, EmptyDictionary) {
    auto d = dict();
    // An absent key answers nil and does not fail.
    EXPECT_TRUE(value(call(400, d, {symbol("a")})).is_nil());
    EXPECT_EQ(value(call(403, d)), i(0));
    EXPECT_TRUE(elements(value(call(402, d))).empty());
    EXPECT_TRUE(elements(value(call(407, d))).empty());
    EXPECT_TRUE(elements(value(call(408, d))).empty());
}

TEST_F(DictionaryPrims, KeysOfEveryKind) {
    auto d = dict();
    auto k1 = str("k");
    EXPECT_EQ(value(call(401, d, {k1, i(1)})), i(1));
    // Another string with the same text, of either kind, is the same key.
    EXPECT_EQ(value(call(400, d, {heap_str("k")})), i(1));
    EXPECT_EQ(value(call(400, d, {str("k")})), i(1));
    // A Symbol and a String with the same text are different keys.
    EXPECT_TRUE(value(call(400, d, {symbol("k")})).is_nil());
    value(call(401, d, {i(1), symbol("x")}));
    // Storing under a key already present replaces the value and answers the new one, and the
    // count does not grow.
    EXPECT_EQ(value(call(401, d, {i(1), symbol("y")})), symbol("y"));
    EXPECT_EQ(value(call(400, d, {i(1)})), symbol("y"));
    // Characters by code point, equal LargeIntegers by value.
    auto c1 = chr('a');
    value(call(401, d, {c1, i(7)}));
    EXPECT_EQ(value(call(400, d, {chr('a')})), i(7));
    auto b1 = big("10000000000");
    value(call(401, d, {b1, i(8)}));
    EXPECT_EQ(value(call(400, d, {big("10000000000")})), i(8));
    // Floats keep their own identity.
    value(call(401, d, {NanValue::from_double(1.5), i(9)}));
    EXPECT_TRUE(value(call(400, d, {NanValue::from_double(2.5)})).is_nil());
    EXPECT_EQ(value(call(400, d, {NanValue::from_double(1.5)})), i(9));
    auto arr = array({});
    value(call(401, d, {arr, i(10)}));
    EXPECT_EQ(value(call(400, d, {arr})), i(10));
    EXPECT_EQ(value(call(400, d, {array({})})), i(10));  // by contents
    EXPECT_TRUE(value(call(400, d, {array({i(1)})})).is_nil());
    // Six keys remain: "k", 1, the character, the large integer, 1.5 and the Array. The second
    // store under 1 added nothing.
    EXPECT_EQ(value(call(403, d)), i(6));
    // Keys come back in insertion order, as new objects where needed.
    std::vector<NanValue> keys = elements(value(call(402, d)));
    ASSERT_EQ(keys.size(), 6u);
    EXPECT_EQ(text(keys[0]), "k");
    // A string key comes back as a new String with the same text, so identity with k1 is not kept.
    // The Array key below does come back as the same object.
    EXPECT_NE(keys[0], k1.get());
    EXPECT_EQ(keys[1], i(1));
    EXPECT_EQ(vm.object_as<RegHeapObject::Character>(keys[2])->code_point, uint32_t('a'));
    EXPECT_EQ(big_of(keys[3]), "10000000000");
    EXPECT_EQ(keys[4], NanValue::from_double(1.5));
    EXPECT_EQ(keys[5], arr.get());
    std::vector<NanValue> vals = elements(value(call(407, d)));
    ASSERT_EQ(vals.size(), 6u);
    EXPECT_EQ(vals[0], i(1));
    EXPECT_EQ(vals[5], i(10));
    // Every key read back is found again.
    auto key_array = keep(value(call(402, d)));
    for (std::size_t n = 0; n < 6; ++n) {
        // Reads the element from the kept Array on each round, so the value is current even if an
        // earlier call moved objects.
        NanValue k = elements(key_array)[n];
        EXPECT_TRUE(bool_of(value(call(404, d, {k})))) << n;
    }
}

TEST_F(DictionaryPrims, RemoveAndFailures) {
    auto d = dict();
    value(call(401, d, {symbol("a"), i(1)}));
    // Removing a missing key is no failure: like a real removal, it answers the receiver and
    // leaves the count alone.
    EXPECT_EQ(value(call(405, d, {symbol("missing")})), d.get());
    EXPECT_EQ(value(call(403, d)), i(1));
    EXPECT_EQ(value(call(405, d, {symbol("a")})), d.get());
    EXPECT_EQ(value(call(403, d)), i(0));
    EXPECT_FALSE(bool_of(value(call(404, d, {symbol("a")}))));
    auto a = array({});
    // An Array is an object but no Dictionary, so each of these declines it. The two arguments are
    // there so that a missing one cannot be the cause.
    for (uint16_t id : {400, 401, 402, 403, 404, 405, 407, 408}) {
        EXPECT_TRUE(call(id, a, {i(1), i(2)}).is_fail()) << id;
    }
    EXPECT_TRUE(call(400, d).is_fail());
    EXPECT_TRUE(call(401, d, {i(1)}).is_fail());
    EXPECT_TRUE(call(400, i(3), {i(1)}).is_fail());
}

TEST_F(DictionaryPrims, BorrowedKeysAndValuesAreRefused) {
    auto d = dict();
    // The second argument makes the string a borrowed one.
    auto line = heap_str("line", true);
    const std::string refusal = prim::kBorrowedMessage;
    EXPECT_EQ(throw_text(call(401, d, {line, i(1)})), refusal);
    EXPECT_EQ(throw_text(call(401, d, {i(1), line})), refusal);
    // A refused store must leave the dictionary as it was, with no key and no half-made entry.
    EXPECT_EQ(value(call(403, d)), i(0));
    // Decided before the receiver's kind, after the receiver is an object.
    EXPECT_EQ(throw_text(call(401, array({}), {i(1), line})), refusal);
    EXPECT_TRUE(call(401, i(1), {i(1), line}).is_fail());
    // Looking up with a borrowed line is fine.
    value(call(401, d, {str("line"), i(5)}));
    EXPECT_EQ(value(call(400, d, {line})), i(5));
    auto s = set({});
    // A Set stores its elements, so adding a borrowed line is refused with the same message.
    EXPECT_EQ(throw_text(call(251, s, {line})), refusal);
}

TEST_F(DictionaryPrims, KeysAndValuesMakeAssociations) {
    auto d = dict();
    auto k = str("k");
    value(call(401, d, {k, i(1)}));
    value(call(401, d, {i(2), i(3)}));
    // Without an Association class: two-element Arrays.
    std::vector<NanValue> pairs = elements(value(call(408, d)));
    ASSERT_EQ(pairs.size(), 2u);
    std::vector<NanValue> first = elements(pairs[0]);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(text(first[0]), "k");
    EXPECT_EQ(first[1], i(1));
    // With the Core module's Association: instances of key and value.
    uint32_t assoc = add_class("Association", {"key", "value"});
    auto result = keep(value(call(408, d)));
    pairs = elements(result);
    ASSERT_EQ(pairs.size(), 2u);
    const auto* inst = vm.object_as<RegHeapObject::Instance>(pairs[1]);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->class_id, assoc);
    // The key goes in the first instance variable and the value in the second, matching the order
    // given to add_class.
    EXPECT_EQ(inst->ivars, (std::vector<NanValue>{i(2), i(3)}));
    inst = vm.object_as<RegHeapObject::Instance>(pairs[0]);
    EXPECT_EQ(text(inst->ivars[0]), "k");
}

TEST_F(DictionaryPrims, SetsAndAlgebra) {
    auto a = set({1, 2, 3});
    auto b = set({2, 3, 4});
    EXPECT_EQ(value(call(253, a)), i(3));
    // Adding an element that is already present answers the set and leaves its size at 3.
    EXPECT_EQ(value(call(251, a, {i(2)})), a.get());
    EXPECT_EQ(value(call(253, a)), i(3));
    EXPECT_TRUE(bool_of(value(call(252, a, {i(1)}))));
    EXPECT_FALSE(bool_of(value(call(252, a, {i(4)}))));
    // Applies one operation to a and b and lists the result. With {1, 2, 3} and {2, 3, 4}, 255
    // adds 4 to a's elements, 256 keeps the shared 2 and 3, and 257 keeps the 1 that b lacks.
    auto members = [&](uint16_t op) { return ints(value(call(258, value(call(op, a, {b}))))); };
    EXPECT_EQ(members(255), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(members(256), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(members(257), (std::vector<int32_t>{1}));
    // The operations answer new sets, so both operands still have three elements.
    EXPECT_EQ(value(call(253, a)), i(3));
    EXPECT_EQ(value(call(253, b)), i(3));
    // Removing 42, which is not there, answers the set just as removing 1 does.
    EXPECT_EQ(value(call(254, a, {i(42)})), a.get());
    EXPECT_EQ(value(call(254, a, {i(1)})), a.get());
    EXPECT_EQ(ints(value(call(258, a))), (std::vector<int32_t>{2, 3}));
    // The other operand must be a Set too; an Array is declined and not converted.
    EXPECT_TRUE(call(255, a, {array({})}).is_fail());
    EXPECT_TRUE(call(255, a).is_fail());
    // Characters with one code point are one element; equal LargeIntegers too.
    auto s = set({});
    value(call(251, s, {chr('a')}));
    value(call(251, s, {chr('a')}));
    value(call(251, s, {big("10000000000")}));
    value(call(251, s, {big("10000000000")}));
    EXPECT_EQ(value(call(253, s)), i(2));
}

// Object keys read back after the collections that making string keys
// starts still name the same objects.
TEST_F(DictionaryPrims, ReadBackSurvivesCollections) {
    auto d = dict();
    std::vector<Ref> arrays;
    for (int n = 0; n < 5; ++n) {
        auto key = str("s" + std::to_string(n));
        // Each Array holds a different number because Arrays are compared by contents: equal ones
        // would fall together into one key.
        arrays.push_back(array({i(n)}));
        value(call(401, d, {key, arrays.back()}));
        // Stores each pair both ways round, so objects are read back as keys and as values.
        value(call(401, d, {arrays.back(), key}));
    }
    vm.new_array({});  // garbage, so that indices move
    auto pairs = keep(value(call(408, d)));
    std::vector<NanValue> e = elements(pairs);
    ASSERT_EQ(e.size(), 10u);
    for (int n = 0; n < 5; ++n) {
        // Every round of the first loop added two entries, so round n is found at 2n and 2n + 1.
        // For n = 3, entry 6 maps "s3" to its Array and entry 7 maps that Array to "s3".
        std::vector<NanValue> p0 = elements(e[2 * n]);
        std::vector<NanValue> p1 = elements(e[2 * n + 1]);
        EXPECT_EQ(text(p0[0]), "s" + std::to_string(n));
        EXPECT_EQ(p0[1], arrays[n].get());
        EXPECT_EQ(p1[0], arrays[n].get());
        EXPECT_EQ(text(p1[1]), "s" + std::to_string(n));
    }
}
