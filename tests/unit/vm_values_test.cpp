// Values, heap objects, dictionary keys, the symbol table and the builtin
// classes.
#include <gtest/gtest.h>

#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/object/symbol.hpp"

using namespace morlix;

namespace {

// The classes a 64-bit value word can fall into. Invalid is no kind of value: it marks a word that
// every predicate tried by classify turns down.
enum class Form { Nil, False, True, Int, Double, Object, Symbol, Class, String, Invalid };

// Asks the predicates one by one and stops at the first that holds, so a word that two of them
// accepted would be reported under the earlier one. A word that none accepts, such as
// 0x7FFC000000000000 with its tag of 0, falls through to Invalid.
Form classify(NanValue v) {
    if (v.is_nil()) return Form::Nil;
    if (v.is_false()) return Form::False;
    if (v.is_true()) return Form::True;
    if (v.is_int()) return Form::Int;
    if (v.is_double()) return Form::Double;
    if (v.is_object()) return Form::Object;
    if (v.is_symbol()) return Form::Symbol;
    if (v.is_class()) return Form::Class;
    if (v.is_string()) return Form::String;
    return Form::Invalid;
}

}  // namespace

// Every boundary of the word classification, in the order the tests apply.
TEST(NanValue, BoundaryWords) {
    // One raw word and the class it must land in.
    struct Case {
        uint64_t word;
        Form form;
    };
    // In a 0x7FFC box the tag sits just above the low 32 bits: 1 nil, 2 false, 3 true, 4 object, 5
    // symbol, 6 class, 7 string. The low half is the payload, which nil must leave at zero. Words
    // from 0xFFFC000000000000 upward are integers, and the rows on both sides of that limit pin it
    // down.
    const Case cases[] = {
        {0x7FFC000100000000ull, Form::Nil},
        {0x7FFC000200000000ull, Form::False},
        {0x7FFC000300000000ull, Form::True},
        {0x7FFC000100000001ull, Form::Invalid},  // tag 1 with a payload
        {0x7FFC000000000000ull, Form::Invalid},  // tag 0
        {0x7FFC000800000000ull, Form::Invalid},  // tag 8
        {0x7FFC000F00000000ull, Form::Invalid},
        {0xFFFC000000000000ull, Form::Int},
        {0xFFFC0000FFFFFFFFull, Form::Int},
        {0xFFFD000000000005ull, Form::Int},  // bits 32..47 ignored
        {0xFFFFFFFFFFFFFFFFull, Form::Int},
        {0xFFFBFFFFFFFFFFFFull, Form::Double},  // just below the integers: a NaN double
        {0xFFF8000000000000ull, Form::Double},  // the default NaN
        {0x7FF8000000000000ull, Form::Double},
        {0x7FFBFFFFFFFFFFFFull, Form::Double},
        {0x0000000000000000ull, Form::Double},
        {0x3FF8000000000000ull, Form::Double},  // 1.5
        {0x7FFC000400000000ull, Form::Object},
        {0x7FFC0004FFFFFFFFull, Form::Object},
        {0x7FFC000500FFFFFFull, Form::Symbol},
        {0x7FFC000680000000ull, Form::Class},
        {0x7FFC000700000003ull, Form::String},
        {0x7FFD000400000000ull, Form::Object},  // bits 48/49 of the box are not part of the tag
    };
    // The word is printed in hex on a mismatch, because the line number alone would not tell which
    // row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(classify(NanValue::from_bits(c.word)), c.form) << std::hex << c.word;
    }
    // as_int reads the low 32 bits as a signed number, so 0xFFFFFFFF gives -1. The higher bits do
    // not affect the result: 0xFFFD000000000005 is still 5.
    EXPECT_EQ(NanValue::from_bits(0xFFFC0000FFFFFFFFull).as_int(), -1);
    EXPECT_EQ(NanValue::from_bits(0xFFFC000000000000ull).as_int(), 0);
    EXPECT_EQ(NanValue::from_bits(0xFFFD000000000005ull).as_int(), 5);
    // Encoding does not spread the sign into the upper half. INT32_MIN becomes the prefix
    // 0xFFFC0000 followed by 80000000.
    EXPECT_EQ(NanValue::small_int(INT32_MIN).bits(), 0xFFFC000080000000ull);
    EXPECT_EQ(NanValue::small_int(-1).bits(), 0xFFFC0000FFFFFFFFull);
    // A symbol id is cut to 24 bits: 0x1234567 loses its leading 1 and reads back as 0x234567.
    EXPECT_EQ(NanValue::symbol(0x1234567).as_symbol(), 0x234567u);
    // The class-side flag travels inside the payload and comes back with the id: 2147483708 is
    // 2147483648 (bit 31) plus 60.
    EXPECT_EQ(NanValue::class_ref(60 | kClassSideBit).as_class(), 2147483708u);
}

TEST(SymbolTable, DenseIdsInOrderOfFirstUse) {
    SymbolTable t;
    EXPECT_EQ(t.intern("first"), 0u);
    EXPECT_EQ(t.intern(""), 1u);
    // A repeated name gets its first id back and uses up no new one, which is why the next new
    // name below gets 2 and not 3. The empty string counts as a name like the others.
    EXPECT_EQ(t.intern("first"), 0u);
    EXPECT_EQ(t.intern("value:"), 2u);
    EXPECT_EQ(t.name(2), "value:");
}

// Checks which values share a key. Strings, large integers and characters compare by content, even
// when the values were made separately, while the kind keeps apart values whose payload bits
// happen to agree.
TEST(DictKey, KindsAndIdentity) {
    RegVM vm;
    NanValue lit = vm.alloc_string("ab");
    auto buf = std::make_shared<const std::string>("xaby");
    // The view starts at byte 1 of "xaby" and is 2 bytes long, so it reads "ab" like the literal,
    // though it is stored in the other string form.
    NanValue line = vm.alloc_object(RegHeapObject::HeapString{buf, 1, 2, true});
    EXPECT_EQ(vm.to_dict_key(lit), vm.to_dict_key(line));  // equal strings are one key
    EXPECT_EQ(vm.to_dict_key(lit).kind(), DictKey::Kind::Str);

    // 10000000000 does not fit in 32 bits, so it needs a heap object. The two objects are
    // distinct, and only their numeric value can make the keys equal.
    NanValue big1 = vm.alloc_object(RegHeapObject::LargeInteger{mpz_class("10000000000")});
    NanValue big2 = vm.alloc_object(RegHeapObject::LargeInteger{mpz_class("10000000000")});
    EXPECT_TRUE(vm.to_dict_key(big1) == vm.to_dict_key(big2));  // equal integers: one key

    NanValue a1 = vm.new_character('a');
    NanValue a2 = vm.new_character('a');
    EXPECT_EQ(vm.to_dict_key(a1), vm.to_dict_key(a2));

    // Floats and classes are keys of their own, never heap indices.
    DictKey f15 = vm.to_dict_key(NanValue::from_double(1.5));
    DictKey f25 = vm.to_dict_key(NanValue::from_double(2.5));
    EXPECT_EQ(f15.kind(), DictKey::Kind::Float);
    EXPECT_FALSE(f15 == f25);
    // The double 0.0 is the all-zero word and the object has index 0, so a comparison of payloads
    // alone would take them for one key.
    EXPECT_FALSE(vm.to_dict_key(NanValue::from_double(0.0)) == vm.to_dict_key(NanValue::object(0)));
    EXPECT_EQ(vm.to_dict_key(NanValue::class_ref(4)).kind(), DictKey::Kind::Class);
    // Here both payloads are 4, and again only the kind tells the class from the object.
    EXPECT_FALSE(vm.to_dict_key(NanValue::class_ref(4)) == vm.to_dict_key(NanValue::object(4)));

    EXPECT_EQ(vm.to_dict_key(NanValue::small_int(-3)).as_int(), -3);
    EXPECT_EQ(vm.to_dict_key(NanValue::nil()).kind(), DictKey::Kind::Nil);
    EXPECT_EQ(vm.to_dict_key(NanValue::boolean(true)).kind(), DictKey::Kind::Bool);
    EXPECT_EQ(vm.to_dict_key(NanValue::symbol(7)).as_u32(), 7u);
    // A stale reference folds to its low half.
    EXPECT_EQ(vm.to_dict_key(NanValue::object(999)).kind(), DictKey::Kind::Object);
    // Nothing was allocated at index 999 in this VM, yet making a key neither fails nor needs the
    // text: the index itself becomes the key.
    EXPECT_EQ(vm.to_dict_key(NanValue::string(999)).as_u32(), 999u);
}

TEST(DictMap, InsertionOrderSurvivesEraseAndGrowth) {
    DictMap m;
    for (int i = 0; i < 100; ++i) m.insert_or_assign(DictKey::integer(i), NanValue::small_int(i * 2));
    // Takes out the 50 even keys. Each one is present, so each erase must report true; the second
    // erase of 0 below finds nothing and reports false.
    for (int i = 0; i < 100; i += 2) EXPECT_TRUE(m.erase(DictKey::integer(i)));
    EXPECT_FALSE(m.erase(DictKey::integer(0)));
    m.insert_or_assign(DictKey::integer(1), NanValue::small_int(-1));  // keeps its place
    m.insert_or_assign(DictKey::str("new"), NanValue::nil());
    // The 50 odd keys plus "new" make 51; assigning to key 1 again replaced its value and added no
    // entry.
    EXPECT_EQ(m.size(), 51u);
    std::vector<int64_t> order;
    for (const auto& e : m) {
        // The string key is left out, as only Int keys are read with as_int here.
        if (e.key.kind() == DictKey::Kind::Int) order.push_back(e.key.as_int());
    }
    ASSERT_EQ(order.size(), 50u);
    // Position i must hold key 2i + 1: 1, 3, 5 and so on up to 99. Key 1 still comes first
    // although it was assigned again after all the others.
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], int64_t(2 * i + 1));
    EXPECT_EQ(m.find(DictKey::integer(1))->as_int(), -1);
    EXPECT_TRUE(m.contains(DictKey::str("new")));
    EXPECT_EQ(m.find(DictKey::integer(2)), nullptr);
    // The copy owns its entries, so clearing the source must leave it at 51.
    DictMap copy = m;
    m.clear();
    EXPECT_EQ(copy.size(), 51u);
    EXPECT_TRUE(m.empty());
}

// Growth compacts the holes left by erasures in place; big tables (their
// arrays come from huge-page blocks) keep order and lookups the same way.
TEST(DictMap, GrowthAfterErasuresKeepsOrderInBigTables) {
    DictMap m;
    constexpr int kFirst = 40'000;
    // Each value repeats the number in its key, so the walk below can check the order from the
    // values alone.
    for (int i = 0; i < kFirst; ++i) m.insert_or_assign(DictKey::str("k" + std::to_string(i)), NanValue::small_int(i));
    // Removes every third key below 40,000, which is 13,334 holes spread over the whole first
    // part.
    for (int i = 0; i < kFirst; i += 3) EXPECT_TRUE(m.erase(DictKey::str("k" + std::to_string(i))));
    // These 80,000 inserts come after the erasures, so the table has to grow while the holes are
    // there.
    for (int i = kFirst; i < 3 * kFirst; ++i) m.insert_or_assign(DictKey::str("k" + std::to_string(i)), NanValue::small_int(i));
    int expected = 0;
    for (const auto& e : m) {
        // Steps over an erased number. One step is enough, since two multiples of 3 are never
        // neighbours: after 2 comes 3, which is skipped to 4. From 40,000 on nothing was erased,
        // so 40,002 is expected although 3 divides it.
        if (expected < kFirst && expected % 3 == 0) ++expected;
        ASSERT_EQ(e.value.as_int(), expected);
        ++expected;
    }
    // The loop checks only the entries it meets; this catches entries missing at the end, as the
    // last value must have been 119,999.
    EXPECT_EQ(expected, 3 * kFirst);
    EXPECT_EQ(m.find(DictKey::str("k3")), nullptr);
    EXPECT_EQ(m.find(DictKey::str("k4"))->as_int(), 4);
    EXPECT_EQ(m.find(DictKey::str("k99999"))->as_int(), 99999);
}

// Lookups through with_dict_key view the text of either string form and
// find, test and erase exactly what an owned key would.
TEST(DictMap, LookupsByViewedKeyMatchOwnedKeys) {
    RegVM vm;
    NanValue table_str = vm.alloc_string("a key longer than sixteen bytes");
    NanValue short_str = vm.alloc_string("k1");
    auto buf = std::make_shared<const std::string>("xx k1 yy");
    // Bytes 3 and 4 of the buffer are "k1", the same text as short_str in the other string form.
    NanValue heap_str = vm.alloc_object(RegHeapObject::HeapString{buf, 3, 2, false});
    DictMap m;
    m.insert_or_assign(vm.to_dict_key(table_str), NanValue::small_int(1));
    m.insert_or_assign(DictKey::str("k1"), NanValue::small_int(2));
    m.insert_or_assign(DictKey::integer(7), NanValue::small_int(3));
    // The callback is generic because the type of key it receives can depend on the value. The
    // pointer it returns leads to a value stored in m, so it can be read after the call. -1 stands
    // for "absent" and cannot be mistaken for a stored value, as those are 1 to 3.
    auto find = [&](NanValue v) {
        const NanValue* r = vm.with_dict_key(v, [&](const auto& k) { return m.find(k); });
        return r ? r->as_int() : -1;
    };
    EXPECT_EQ(find(table_str), 1);
    EXPECT_EQ(find(short_str), 2);
    EXPECT_EQ(find(heap_str), 2);
    EXPECT_EQ(find(NanValue::small_int(7)), 3);
    EXPECT_EQ(find(vm.alloc_string("k2")), -1);
    EXPECT_EQ(find(NanValue::symbol(3)), -1);
    // Erasing through the heap string removes the entry that was inserted under an owned "k1", so
    // short_str, with the same text, no longer finds it and two of the three entries remain.
    EXPECT_TRUE(vm.with_dict_key(heap_str, [&](const auto& k) { return m.erase(k); }));
    EXPECT_FALSE(vm.with_dict_key(short_str, [&](const auto& k) { return m.contains(k); }));
    EXPECT_EQ(m.size(), 2u);
}

TEST(Heap, GetStrReadsBothFormsOnly) {
    RegVM vm;
    NanValue s = vm.alloc_string("hello");
    auto buf = std::make_shared<const std::string>("héllo world");
    // Offsets and lengths count bytes, not characters: "é" takes two bytes in UTF-8, so "héllo" is
    // 6 long.
    NanValue hs = vm.alloc_object(RegHeapObject::HeapString{buf, 0, 6, false});
    NanValue arr = vm.new_array({});
    EXPECT_EQ(*vm.get_str(s), "hello");
    EXPECT_EQ(*vm.get_str(hs), "héllo");
    EXPECT_FALSE(vm.get_str(arr));
    // Index 42 was never allocated. A stale reference gives an empty result, as a value of another
    // type does, and does not throw.
    EXPECT_FALSE(vm.get_str(NanValue::string(42)));
    EXPECT_FALSE(vm.get_str(NanValue::object(42)));
    EXPECT_FALSE(vm.get_str(NanValue::symbol(1)));
    // A view that splits a character is an internal failure: a short piece
    // is copied when it is made, a longer one found when it is read.
    EXPECT_THROW(vm.alloc_string_view(buf, 0, 2), VmPanic);
    // Bytes 0 and 1 form one "é", and twenty letters follow. A view from byte 1 therefore begins
    // inside the character, while one from byte 2 begins cleanly after it.
    auto long_buf = std::make_shared<const std::string>("\xc3\xa9" + std::string(20, 'a'));
    NanValue bad = vm.alloc_string_view(long_buf, 1, 18);
    EXPECT_THROW(vm.get_str(bad), VmPanic);
    EXPECT_EQ(*vm.get_str(vm.alloc_string_view(long_buf, 2, 17)), std::string(17, 'a'));
}

TEST(Heap, CopyFollowsTheCopyRules) {
    RegHeapObject proc(RegHeapObject::ChildProcess{std::make_unique<ChildProcessState>()});
    proc.as<RegHeapObject::ChildProcess>()->state->handle = std::shared_ptr<ProcessHandle>(
        reinterpret_cast<ProcessHandle*>(new int(1)), [](ProcessHandle* p) { delete reinterpret_cast<int*>(p); });
    proc.as<RegHeapObject::ChildProcess>()->state->exit_status = 3;
    // The copy keeps the recorded exit status but gets no handle, so the running process stays
    // with the original alone.
    RegHeapObject c = proc.copy();
    EXPECT_EQ(c.kind(), HeapKind::ChildProcess);
    EXPECT_FALSE(c.as<RegHeapObject::ChildProcess>()->state->handle);
    EXPECT_EQ(c.as<RegHeapObject::ChildProcess>()->state->exit_status, 3);

    // Copying duplicates the element list but does not follow references: no VM exists here, and
    // object 5 is just a number. Growing the original to three elements leaves the copy with two.
    RegHeapObject arr(RegHeapObject::Array{{NanValue::small_int(1), NanValue::object(5)}});
    RegHeapObject arr2 = arr.copy();
    arr.as<RegHeapObject::Array>()->elements.push_back(NanValue::nil());
    EXPECT_EQ(arr2.as<RegHeapObject::Array>()->elements.size(), 2u);

    auto buf = std::make_shared<const std::string>("line");
    RegHeapObject hs(RegHeapObject::HeapString{buf, 0, 4, true});
    // Text is shared, not duplicated: the copy points at the very same buffer and keeps the
    // borrowed flag.
    RegHeapObject hs2 = hs.copy();
    EXPECT_TRUE(hs2.as<RegHeapObject::HeapString>()->borrowed);
    EXPECT_EQ(hs2.as<RegHeapObject::HeapString>()->buffer.get(), buf.get());
}

// The class GETCLASS answers for each kind where it is not the class of the
// kind's own name, and the names kinds print under.
TEST(Heap, KindClassesAndNames) {
    struct Row {
        HeapKind kind;
        uint32_t cls;
        const char* name;
    };
    const Row rows[] = {
        {HeapKind::Instance, kClassObject, "Instance"},
        {HeapKind::HeapString, kClassString, "HeapString"},
        {HeapKind::Grammar, kClassObject, "Grammar"},
        {HeapKind::Exception, kClassObject, "Exception"},
        {HeapKind::Upvalue, kClassObject, "Upvalue"},
        {HeapKind::Message, kClassObject, "Message"},
        {HeapKind::LargeInteger, kClassInteger, "LargeInteger"},
        {HeapKind::Fraction, kClassNumber, "Fraction"},
        {HeapKind::TcpStream, kClassTcp, "TcpStream"},
        {HeapKind::OrderedCollection, kClassOrderedCollection, "OrderedCollection"},
        {HeapKind::ParseTree, kClassParseTree, "ParseTree"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(heap_kind_class(r.kind), r.cls) << r.name;
        EXPECT_EQ(heap_kind_name(r.kind), r.name);
    }
    // A payload's kind is the kind named like it.
    EXPECT_EQ(RegHeapObject(RegHeapObject::TcpListener{}).kind(), HeapKind::TcpListener);
    EXPECT_EQ(RegHeapObject(RegHeapObject::Point{}).kind(), HeapKind::Point);
    // A number past the list (a payload left valueless) has no name and Object's class.
    EXPECT_EQ(heap_kind_class(static_cast<HeapKind>(kHeapKindCount)), kClassObject);
    EXPECT_EQ(heap_kind_name(static_cast<HeapKind>(255)), "");
}

TEST(Classes, BuiltinTableAndNames) {
    RegVM vm;
    auto ids = vm.init_builtin_classes();
    // The ids are indices into vm.classes, so Object at 0 and ParseTree at 51 are the two ends of
    // the 52 entries.
    ASSERT_EQ(vm.classes.size(), 52u);
    EXPECT_EQ(ids.at("Object"), 0u);
    EXPECT_EQ(ids.at("ParseTree"), 51u);
    EXPECT_EQ(ids.at("MessageNotUnderstood"), 46u);
    // A superclass is optional, and Object, the root, has none. The lines below can dereference
    // theirs because those classes have one.
    EXPECT_FALSE(vm.classes[0].superclass);
    EXPECT_EQ(*vm.classes[kClassZeroDivide].superclass, uint32_t(kClassError));
    EXPECT_EQ(*vm.classes[kClassError].superclass, uint32_t(kClassException));
    EXPECT_EQ(*vm.classes[kClassSymbol].superclass, uint32_t(kClassString));
    EXPECT_EQ(*vm.classes[kClassString].superclass, uint32_t(kClassCollection));
    EXPECT_EQ(*vm.classes[kClassInteger].superclass, uint32_t(kClassNumber));
    EXPECT_EQ(vm.classes[kClassTime].name, uint32_t(kClassTime));  // until names are patched

    SymbolTable symbols;
    std::unordered_map<std::string, uint32_t> names;
    // Takes symbol id 0, so that no class name can get it and Object's symbol id differs from its
    // class id. Patching that left the class ids in place would show.
    symbols.intern("padding");
    for (auto& [name, id] : ids) names[name] = symbols.intern(name);
    // Replaces the provisional name fields by symbol ids. The VM also needs the matching
    // symbol_names, set next, before class names can be looked up as text.
    vm.patch_builtin_class_names(names);
    vm.symbol_names = symbols.names();
    auto all = vm.get_all_class_names();
    ASSERT_EQ(all.size(), 52u);
    EXPECT_EQ(all[47], "Time");
    EXPECT_EQ(all[48], "Template");
    // A class whose name symbol is unknown is skipped.
    vm.classes.push_back(RegClass{});
    // Far beyond the 53 symbols interned above. There are now 53 classes, but the list of names
    // stays at 52.
    vm.classes.back().name = 100000;
    EXPECT_EQ(vm.get_all_class_names().size(), 52u);
}

// Module 0, "Core", exists from construction, so the first registered name gets 1. Registering it
// again returns the same index and adds no record.
TEST(Modules, RegistryKeepsOneRecordPerName) {
    ModuleRegistry r;
    EXPECT_EQ(r.modules[0].name, "Core");
    EXPECT_EQ(r.register_module("Http"), 1u);
    EXPECT_EQ(r.register_module("Http"), 1u);
    EXPECT_EQ(r.modules.size(), 2u);
    EXPECT_EQ(*r.find("Core"), 0u);
}
