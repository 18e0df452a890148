// The copying collector: roots, renumbering, identity, dictionary keys,
// temporary roots and the statistics line.
#include <gtest/gtest.h>

#include <random>

#include "vm/interp/host_state.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/reg_vm.hpp"

using namespace morlix;

namespace {

// A VM with one live frame of `regs` registers at base 0.
void push_test_frame(RegVM& vm, uint8_t regs) {
    RegMethod m;
    m.code = {0};  // HALT
    m.num_regs = regs;
    uint32_t idx = vm.add_method(std::move(m));
    Frame f;
    f.method = idx;
    f.frame_id = vm.next_frame_id++;
    vm.frames.push_back(f);
}

std::string gc_line(RegVM& vm) {
    testing::internal::CaptureStderr();
    vm.perform_gc();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(Gc, EmptyVmPrintsZeroCounts) {
    RegVM vm;
    std::string line = gc_line(vm);
    EXPECT_EQ(line.rfind("[GC] heap: 0 → 0, strings: 0 → 0 (", 0), 0u) << line;
    EXPECT_NE(line.find(" µs, 0.0% reclaimed)\n"), std::string::npos) << line;
}

TEST(Gc, PercentageHasOneFixedDecimal) {
    RegVM vm;
    push_test_frame(vm, 50);
    for (int i = 0; i < 100; ++i) vm.new_array({});
    for (int i = 0; i < 50; ++i) vm.alloc_string("s");
    for (int i = 0; i < 30; ++i) vm.registers[i] = NanValue::object(i);
    for (int i = 0; i < 20; ++i) vm.registers[30 + i] = NanValue::string(i);
    std::string line = gc_line(vm);
    EXPECT_NE(line.find("heap: 100 → 30, strings: 50 → 20 ("), std::string::npos) << line;
    EXPECT_NE(line.find("µs, 66.7% reclaimed)"), std::string::npos) << line;
}

TEST(Gc, LiveArraySurvivesWithItsElementsAndDeadOnesGo) {
    RegVM vm;
    push_test_frame(vm, 4);
    vm.new_array({});  // garbage at index 0
    NanValue s = vm.alloc_string("kept");
    vm.alloc_string("dropped");
    NanValue inner = vm.new_array({NanValue::small_int(7)});
    NanValue arr = vm.new_array({s, inner, s});
    vm.registers[0] = arr;
    vm.registers[1] = s;  // the same string from two places
    vm.registers[2] = s;
    gc_line(vm);
    EXPECT_EQ(vm.heap.size(), 2u);
    EXPECT_EQ(vm.strings.size(), 1u);
    NanValue narr = vm.registers[0];
    auto* a = vm.object_as<RegHeapObject::Array>(narr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->elements[0], vm.registers[1]);
    EXPECT_EQ(vm.registers[1], vm.registers[2]);
    EXPECT_EQ(*vm.get_str(a->elements[2]), "kept");
    auto* in = vm.object_as<RegHeapObject::Array>(a->elements[1]);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->elements[0].as_int(), 7);
}

TEST(Gc, DictionaryObjectKeysAreRenumberedAndStillFound) {
    RegVM vm;
    push_test_frame(vm, 2);
    vm.new_array({});
    vm.new_array({});
    NanValue keyobj = vm.new_array({NanValue::small_int(1)});
    NanValue dict = vm.alloc_object(RegHeapObject::Dictionary{});
    auto* d = vm.object_as<RegHeapObject::Dictionary>(dict);
    d->map.insert_or_assign(vm.to_dict_key(keyobj), NanValue::small_int(42));
    d->map.insert_or_assign(DictKey::float_bits(NanValue::from_double(1.5).bits()), NanValue::small_int(15));
    vm.registers[0] = dict;  // the key object is reachable only through the dictionary
    gc_line(vm);
    ASSERT_EQ(vm.heap.size(), 2u);
    auto* nd = vm.object_as<RegHeapObject::Dictionary>(vm.registers[0]);
    ASSERT_NE(nd, nullptr);
    NanValue newkey;
    for (const auto& e : nd->map) {
        if (e.key.kind() == DictKey::Kind::Contents) newkey = NanValue::object(e.key.as_u32());
    }
    ASSERT_NE(vm.object_as<RegHeapObject::Array>(newkey), nullptr);
    EXPECT_EQ(nd->map.find(vm.to_dict_key(newkey))->as_int(), 42);
    // Float keys are untouched by renumbering.
    EXPECT_EQ(nd->map.find(vm.to_dict_key(NanValue::from_double(1.5)))->as_int(), 15);
}

TEST(Gc, TemporaryRootsAndPendingObjectAreRewritten) {
    RegVM vm;
    push_test_frame(vm, 1);
    vm.gc_threshold = 0;  // every allocation collects
    vm.gc_stress = true;
    testing::internal::CaptureStderr();
    vm.new_array({});  // garbage
    GcRoot a(vm, vm.alloc_string("a"));
    GcRoot b(vm, vm.alloc_string("b"));
    GcRootedValues many(vm);
    for (int i = 0; i < 5; ++i) many.push_back(vm.alloc_string(std::to_string(i)));
    // The Array holds values read before the call; the collection it triggers
    // rewrites them inside the new object.
    NanValue arr = vm.new_array({a.get(), b.get(), many[4]});
    vm.registers[0] = arr;
    vm.alloc_string("trigger");
    testing::internal::GetCapturedStderr();
    auto* x = vm.object_as<RegHeapObject::Array>(vm.registers[0]);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(*vm.get_str(x->elements[0]), "a");
    EXPECT_EQ(*vm.get_str(x->elements[1]), "b");
    EXPECT_EQ(*vm.get_str(x->elements[2]), "4");
    EXPECT_EQ(*vm.get_str(a.get()), "a");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*vm.get_str(many[i]), std::to_string(i));
}

// A large random graph, collected repeatedly: every reference must still lead
// to an object with the same identity tag, and unreachable objects must go.
// Survivors stay in place of the old heap whether few of them (the store is
// refilled) or many (the stores trade places) survive: both roads keep the
// breadth-first numbering, identity and every reference.
TEST(Gc, LargeGraphSurvivesRepeatedCollections) {
    for (int garbage : {500, 30000}) {
        SCOPED_TRACE(garbage);
        RegVM vm;
        push_test_frame(vm, 8);
        std::mt19937 rng(12345);
        constexpr int kNodes = 3000;
        std::vector<int> shared(kNodes);  // the node each node's second field refers to
        {
            // Node i: Array [tag i, ref, ref, string]; rooted while the graph
            // is built, since the garbage may start automatic collections.
            GcRootedValues nodes(vm);
            for (int i = 0; i < kNodes; ++i) {
                NanValue s = vm.alloc_string("n" + std::to_string(i));
                nodes.push_back(vm.new_array({NanValue::small_int(i), NanValue::nil(), NanValue::nil(), s}));
            }
            for (int i = 0; i < kNodes; ++i) {
                auto* a = vm.object_as<RegHeapObject::Array>(nodes[i]);
                shared[i] = int(rng() % kNodes);
                a->elements[1] = nodes[shared[i]];
                a->elements[2] = nodes[(i + 1) % kNodes];  // a ring keeps every node reachable
            }
            for (int i = 0; i < garbage; ++i) vm.new_array({});
            vm.registers[0] = nodes[0];
            vm.registers[1] = vm.alloc_object(RegHeapObject::Dictionary{});
            for (int i = 0; i < kNodes; i += 7) {
                vm.object_as<RegHeapObject::Dictionary>(vm.registers[1])
                    ->map.insert_or_assign(vm.to_dict_key(nodes[i]), NanValue::small_int(i));
            }
        }
        for (int i = 0; i < garbage; ++i) vm.alloc_string("junk");
        for (int round = 0; round < 4; ++round) {
            gc_line(vm);
            ASSERT_EQ(vm.heap.size(), size_t(kNodes + 1));
            ASSERT_EQ(vm.strings.size(), size_t(kNodes));
            // Numbered breadth-first from the roots, in root order.
            EXPECT_EQ(vm.registers[0].as_index(), 0u);
            EXPECT_EQ(vm.registers[1].as_index(), 1u);
            // Walk the ring and check each node's fields.
            NanValue cur = vm.registers[0];
            for (int i = 0; i < kNodes; ++i) {
                auto* a = vm.object_as<RegHeapObject::Array>(cur);
                ASSERT_NE(a, nullptr);
                int tag = a->elements[0].as_int();
                ASSERT_EQ(tag, i);
                ASSERT_EQ(*vm.get_str(a->elements[3]), "n" + std::to_string(i));
                // A node many refer to is moved once and found by all of them.
                auto* other = vm.object_as<RegHeapObject::Array>(a->elements[1]);
                ASSERT_NE(other, nullptr);
                ASSERT_EQ(other->elements[0].as_int(), shared[i]);
                if (tag % 7 == 0) {
                    auto* d = vm.object_as<RegHeapObject::Dictionary>(vm.registers[1]);
                    const NanValue* found = d->map.find(vm.to_dict_key(cur));
                    ASSERT_NE(found, nullptr);
                    ASSERT_EQ(found->as_int(), tag);
                }
                cur = a->elements[2];
            }
            // Garbage made between collections is dropped again.
            for (int i = 0; i < garbage; ++i) vm.new_array({});
        }
    }
}

// A cycle that leaves nothing alive keeps the heap's chunk mapped for the
// next round of allocations instead of unmapping and mapping it afresh.
TEST(Gc, HeapMemoryIsKeptForReuseWhenNothingSurvives) {
    RegVM vm;
    push_test_frame(vm, 1);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) vm.new_array({});
        const RegHeapObject* first = &vm.heap[0];
        gc_line(vm);
        EXPECT_TRUE(vm.heap.empty());
        EXPECT_EQ(vm.heap.chunk_count(), 1u);
        vm.new_array({});
        EXPECT_EQ(&vm.heap[0], first) << "the same memory is refilled";
    }
}

// Objects holding operating-system resources are moved, never duplicated and
// dropped: the resource stays open while the object is reachable and is
// released once when it is not.
TEST(Gc, ResourcesSurviveCollectionsAndCloseWhenUnreachable) {
    for (int garbage : {1, 40}) {
        SCOPED_TRACE(garbage);
        RegVM vm;
        push_test_frame(vm, 2);
        int released = 0;
        auto make_handle = [&released]() {
            return std::shared_ptr<FileHandleState>(reinterpret_cast<FileHandleState*>(new int(7)),
                                                    [&released](FileHandleState* p) {
                                                        ++released;
                                                        delete reinterpret_cast<int*>(p);
                                                    });
        };
        for (int i = 0; i < garbage; ++i) vm.new_array({});  // few survivors or many
        vm.registers[0] = vm.alloc_object(RegHeapObject::FileHandle{make_handle()});
        auto proc = std::make_unique<ChildProcessState>();
        proc->handle = std::shared_ptr<ProcessHandle>(reinterpret_cast<ProcessHandle*>(new int(1)), [&released](ProcessHandle* p) {
            ++released;
            delete reinterpret_cast<int*>(p);
        });
        vm.registers[1] = vm.alloc_object(RegHeapObject::ChildProcess{std::move(proc)});
        for (int i = 0; i < 3; ++i) gc_line(vm);
        EXPECT_EQ(released, 0);
        auto* fh = vm.object_as<RegHeapObject::FileHandle>(vm.registers[0]);
        ASSERT_NE(fh, nullptr);
        EXPECT_EQ(*reinterpret_cast<int*>(fh->file.get()), 7);
        auto* cp = vm.object_as<RegHeapObject::ChildProcess>(vm.registers[1]);
        ASSERT_NE(cp, nullptr);
        EXPECT_TRUE(cp->state->handle);
        vm.registers[0] = NanValue::nil();
        vm.registers[1] = NanValue::nil();
        gc_line(vm);
        EXPECT_EQ(released, 2);
        EXPECT_TRUE(vm.heap.empty());
    }
}

// Holders outside the registers: globals, the interrupt handler, a Block's
// captured self, a frame's receiver, a Message's receiver and arguments, and
// a line reader's slot.
TEST(Gc, EveryOtherHolderIsTracedAndRewritten) {
    RegVM vm;
    push_test_frame(vm, 1);
    for (int i = 0; i < 3; ++i) vm.new_array({});  // garbage in front
    vm.globals[5] = vm.alloc_string("global");
    NanValue self_obj = vm.new_array({NanValue::small_int(1)});
    vm.host->interrupt_handler = vm.alloc_object(RegHeapObject::Block{0, 0, 0, self_obj, {}});
    NanValue recv = vm.new_array({NanValue::small_int(2)});
    NanValue arg = vm.alloc_string("arg");
    vm.globals[6] = vm.alloc_object(RegHeapObject::Message{1, recv, {arg}});
    vm.frames[0].receiver = vm.new_array({NanValue::small_int(3)});
    auto buf = std::make_shared<const std::string>("line");
    NanValue slot = vm.alloc_object(RegHeapObject::HeapString{buf, 0, 4, true});
    RegHeapObject::MmapLineStream reader;
    reader.line_slot = slot.as_index();
    vm.globals[7] = vm.alloc_object(std::move(reader));
    gc_line(vm);
    EXPECT_EQ(*vm.get_str(vm.globals[5]), "global");
    auto* blk = vm.object_as<RegHeapObject::Block>(*vm.host->interrupt_handler);
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(vm.object_as<RegHeapObject::Array>(blk->captured_self)->elements[0].as_int(), 1);
    auto* msg = vm.object_as<RegHeapObject::Message>(vm.globals[6]);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(vm.object_as<RegHeapObject::Array>(msg->receiver)->elements[0].as_int(), 2);
    EXPECT_EQ(*vm.get_str(msg->arguments[0]), "arg");
    EXPECT_EQ(vm.object_as<RegHeapObject::Array>(vm.frames[0].receiver)->elements[0].as_int(), 3);
    auto* r = vm.object_as<RegHeapObject::MmapLineStream>(vm.globals[7]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*vm.get_str(NanValue::object(r->line_slot)), "line");
    EXPECT_EQ(vm.heap.size(), 7u);
}

// Every other kind of root keeps its object alive and is rewritten to the
// object's new index (garbage in front makes the survivor move to index 0).
TEST(Gc, EveryRootKindKeepsItsObjectAndFollowsTheMove) {
    struct Case {
        const char* what;
        void (*plant)(RegVM&, NanValue);
        NanValue (*read)(RegVM&);
    };
    const Case cases[] = {
        {"handler block",
         [](RegVM& vm, NanValue v) {
             HandlerRecord h;
             h.frame_depth = 1;
             h.handler_block = v;
             vm.handlers.push_back(h);
         },
         [](RegVM& vm) { return vm.handlers[0].handler_block; }},
        {"handler filter",
         [](RegVM& vm, NanValue v) {
             HandlerRecord h;
             h.by_value = true;
             h.filter_value = v;
             vm.handlers.push_back(h);
         },
         [](RegVM& vm) { return vm.handlers[0].filter_value; }},
        {"ensure block", [](RegVM& vm, NanValue v) { vm.ensures.push_back(EnsureEntry{1, v}); },
         [](RegVM& vm) { return vm.ensures[0].block; }},
        {"open upvalue", [](RegVM& vm, NanValue v) { vm.open_upvalues.push_back(v.as_index()); },
         [](RegVM& vm) { return NanValue::object(vm.open_upvalues[0]); }},
        {"frame upvalue id",
         [](RegVM& vm, NanValue v) {
             vm.frames[0].upvalue_count = 2;
             vm.frames[0].upvalue_ids[0] = v.as_index();
             vm.frames[0].upvalue_ids[1] = v.as_index();
         },
         [](RegVM& vm) { return NanValue::object(vm.frames[0].upvalue_ids[1]); }},
        {"frame block self", [](RegVM& vm, NanValue v) { vm.frames[0].block_self = v; },
         [](RegVM& vm) { return vm.frames[0].block_self; }},
        {"pending return", [](RegVM& vm, NanValue v) { vm.pending_return = PendingReturn{v, 0, 0}; },
         [](RegVM& vm) { return vm.pending_return->value; }},
        {"pending throw handler",
         [](RegVM& vm, NanValue v) {
             PendingThrow t;
             t.handler.handler_block = v;
             vm.pending_throw = std::move(t);
         },
         [](RegVM& vm) { return vm.pending_throw->handler.handler_block; }},
        {"pending throw object",
         [](RegVM& vm, NanValue v) {
             PendingThrow t;
             t.thrown_object = v;
             vm.pending_throw = std::move(t);
         },
         [](RegVM& vm) { return *vm.pending_throw->thrown_object; }},
        {"handler taken off by the pending throw",
         [](RegVM& vm, NanValue v) {
             PendingThrow t;
             t.removed_handlers.emplace_back();
             t.removed_handlers[0].handler_block = v;
             vm.pending_throw = std::move(t);
         },
         [](RegVM& vm) { return vm.pending_throw->removed_handlers[0].handler_block; }},
        {"suspended throw object",
         [](RegVM& vm, NanValue v) {
             PendingThrow t;
             t.thrown_object = v;
             vm.suspended_throws.push_back(std::move(t));
         },
         [](RegVM& vm) { return *vm.suspended_throws[0].thrown_object; }},
        {"primitive argument slot",
         [](RegVM& vm, NanValue v) {
             vm.prim_arg_depth = 1;
             vm.prim_arg_slots[RegVM::kPrimArgSlots - 1] = v;
         },
         [](RegVM& vm) { return vm.prim_arg_slots[RegVM::kPrimArgSlots - 1]; }},
    };
    for (const Case& c : cases) {
        RegVM vm;
        push_test_frame(vm, 4);
        for (int i = 0; i < 3; ++i) vm.new_array({});  // garbage in front
        c.plant(vm, vm.new_array({NanValue::small_int(77)}));
        gc_line(vm);
        EXPECT_EQ(vm.heap.size(), 1u) << c.what;
        auto* a = vm.object_as<RegHeapObject::Array>(c.read(vm));
        ASSERT_NE(a, nullptr) << c.what;
        EXPECT_EQ(a->elements[0].as_int(), 77) << c.what;
    }
}

// Frame windows overlap (a callee's window starts at its caller's argument
// registers): a shared register is rewritten once.  Forwarding it twice
// would make it lead to the object that moved into its old index.
TEST(Gc, RegisterSharedByOverlappingWindowsIsRewrittenOnce) {
    RegVM vm;
    push_test_frame(vm, 4);
    Frame callee = vm.frames[0];
    callee.base = 2;
    vm.frames.push_back(callee);
    vm.new_array({});  // garbage
    vm.registers[0] = vm.new_array({NanValue::small_int(1)});  // index 1, traced first: moves to 0
    vm.new_array({});  // garbage
    vm.registers[3] = vm.new_array({NanValue::small_int(2)});  // index 3, in both windows: moves to 1
    gc_line(vm);
    ASSERT_EQ(vm.heap.size(), 2u);
    EXPECT_EQ(vm.object_as<RegHeapObject::Array>(vm.registers[0])->elements[0].as_int(), 1);
    EXPECT_EQ(vm.object_as<RegHeapObject::Array>(vm.registers[3])->elements[0].as_int(), 2);
}

namespace {

std::size_t count_gc_lines(const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find("[GC] "); at != std::string::npos; at = err.find("[GC] ", at + 1)) ++n;
    return n;
}

// Keeps `n` objects alive from register 0 (an Array of n empty Arrays).
void hold_live_objects(RegVM& vm, int n) {
    GcRootedValues held(vm);
    for (int i = 0; i < n; ++i) held.push_back(vm.new_array({}));
    vm.registers[0] = vm.new_array(held.values());
}

// Allocates garbage (empty Arrays) until objects plus strings reach `count`.
void fill_to(RegVM& vm, std::size_t count) {
    while (vm.heap.size() + vm.strings.size() < count) vm.new_array({});
}

}  // namespace

// Automatic collections are paced by what survives: the first comes when the
// heap holds kGcMinTrigger entries, the next when it has doubled the live set.
TEST(Gc, CollectionsArePacedByTheLiveSet) {
    RegVM vm;
    vm.gc_log = true;
    push_test_frame(vm, 1);
    constexpr std::size_t kFirst = RegVM::kGcMinTrigger;
    testing::internal::CaptureStderr();
    fill_to(vm, kFirst);
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 0u);
    testing::internal::CaptureStderr();
    vm.new_array({});  // the trigger: everything so far is garbage
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(vm.heap.size(), 1u);

    // 300,000 stay alive: the next collection waits for 600,000.
    testing::internal::CaptureStderr();
    hold_live_objects(vm, 300'000);
    testing::internal::GetCapturedStderr();
    vm.perform_gc();
    const std::size_t live = vm.heap.size() + vm.strings.size();
    testing::internal::CaptureStderr();
    fill_to(vm, 2 * live);
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 0u);
    testing::internal::CaptureStderr();
    vm.alloc_string("s");
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(vm.heap.size(), live);
}

// Survivors of up to a third of the heap go back into the memory it already
// has, so that the collector's to-space is written no further than they
// reach; more survivors stay in the to-space, which becomes the heap.
TEST(Gc, FewSurvivorsGoBackIntoTheHeapsMemory) {
    for (const auto& [kept, back] : {std::pair{99, true}, std::pair{150, false}}) {
        RegVM vm;
        push_test_frame(vm, 1);
        hold_live_objects(vm, kept);
        fill_to(vm, 300);
        const RegHeapObject* first = &vm.heap[0];
        gc_line(vm);
        ASSERT_EQ(vm.heap.size(), std::size_t(kept) + 1);
        EXPECT_EQ(&vm.heap[0] == first, back) << kept << " kept of 300";
        EXPECT_EQ(vm.object_as<RegHeapObject::Array>(vm.registers[0])->elements.size(), std::size_t(kept));
    }
}

// Arrays made and dropped bring collections forward by their elements,
// whatever the object count: kGcElementsPerEntry elements weigh an entry.
TEST(Gc, ArrayElementsBringCollectionsForward) {
    RegVM vm;
    vm.gc_log = true;
    push_test_frame(vm, 1);
    constexpr std::size_t kBig = 100'000;
    constexpr std::size_t kSmall = 4 * RegVM::kGcElementsPerEntry;
    // Arrays of kSmall elements weigh five entries each: the first
    // collection comes after a fifth of kGcMinTrigger of them.
    constexpr std::size_t kBelow = RegVM::kGcMinTrigger / 5 - 1;
    testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < kBelow; ++i) vm.new_array(ArrayElements(kSmall, NanValue::nil()));
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 0u);
    testing::internal::CaptureStderr();
    vm.new_array(ArrayElements(kSmall, NanValue::nil()));
    vm.new_array(ArrayElements(kSmall, NanValue::nil()));
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(vm.heap.size(), 1u);

    // A live Array of 4M elements: the next collection waits for as many
    // made again, whatever the object count.
    vm.registers[0] = vm.new_array(ArrayElements(40 * kBig, NanValue::nil()));
    testing::internal::CaptureStderr();
    vm.perform_gc();
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < 39; ++i) vm.new_array(ArrayElements(kBig, NanValue::nil()));
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 0u);
    testing::internal::CaptureStderr();
    vm.new_array(ArrayElements(kBig, NanValue::nil()));
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(vm.heap.size(), 2u);
}

// gc_threshold caps the growth, but a live set at or above it does not make
// every allocation collect: the next collection waits for half the live set.
TEST(Gc, ThresholdBelowTheLiveSetStillLetsTheHeapGrowByHalf) {
    RegVM vm;
    vm.gc_log = true;
    push_test_frame(vm, 1);
    vm.gc_threshold = 50'000;
    testing::internal::CaptureStderr();
    hold_live_objects(vm, 90'000);
    vm.perform_gc();
    testing::internal::GetCapturedStderr();
    const std::size_t live = vm.heap.size();
    testing::internal::CaptureStderr();
    fill_to(vm, live + live / 2);
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 0u);
    testing::internal::CaptureStderr();
    vm.new_array({});
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 1u);

    // A small live set: the threshold is the trigger again.
    vm.registers[0] = NanValue::nil();
    vm.perform_gc();
    vm.gc_threshold = 5'000;
    testing::internal::CaptureStderr();
    fill_to(vm, 5'000);
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 0u);
    testing::internal::CaptureStderr();
    vm.alloc_string("s");
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 1u);
}

// Only collections the program asks for print the statistics line, unless
// the log is switched on.
TEST(Gc, AutomaticCollectionsAreSilentUnlessLogged) {
    RegVM vm;
    push_test_frame(vm, 1);
    vm.gc_threshold = 0;
    vm.gc_stress = true;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) vm.new_array({});
    vm.alloc_string("s");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vm.heap.size(), 0u);  // they did run
    testing::internal::CaptureStderr();
    vm.perform_gc();
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 1u);
}

// At the heap limit a collection runs first; when it cannot make room (a
// sixteenth of the limit) the allocation fails, reporting the count that
// reached the limit.
TEST(Gc, HeapLimitCollectsOnceThenFails) {
    {
        RegVM vm;
        vm.gc_log = true;
        push_test_frame(vm, 1);
        vm.heap_limit = 120'000;
        testing::internal::CaptureStderr();
        hold_live_objects(vm, 100'000);
        vm.perform_gc();
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        fill_to(vm, 120'000);
        vm.new_array({});  // garbage is collected: room again
        EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 1u);
        EXPECT_EQ(vm.heap.size(), 100'002u);
        // Everything kept alive: the limit stops the allocation.
        GcRootedValues keep(vm);
        try {
            for (;;) keep.push_back(vm.new_array({}));
            ADD_FAILURE() << "no limit";
        } catch (const HeapLimitExceeded& e) {
            EXPECT_EQ(e.count, 120'000u);
            EXPECT_EQ(e.limit, 120'000u);
        }
    }
    {
        RegVM vm;
        vm.gc_log = true;
        push_test_frame(vm, 1);
        vm.heap_limit = 106'000;
        testing::internal::CaptureStderr();
        hold_live_objects(vm, 100'000);
        vm.perform_gc();
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        fill_to(vm, 106'000);
        try {
            vm.alloc_string("s");
            ADD_FAILURE() << "no limit";
        } catch (const HeapLimitExceeded& e) {
            EXPECT_EQ(e.count, 106'000u);
        }
        EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 1u);
    }
}

// The stress mode keeps collecting at every allocation even when more than
// the threshold stays alive.
TEST(Gc, StressModeCollectsAtEveryAllocationWhateverStaysAlive) {
    RegVM vm;
    vm.gc_log = true;
    vm.gc_stress = true;
    push_test_frame(vm, 1);
    hold_live_objects(vm, 20);
    vm.gc_threshold = 4;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) vm.new_array({});
    vm.alloc_string("s");
    EXPECT_EQ(count_gc_lines(testing::internal::GetCapturedStderr()), 11u);
}

// Strings beyond the string table's length limit are refused before they are
// made (the limit lowered so that a test reaches it).
TEST(Gc, StringLengthLimitIsChecked) {
    RegVM vm;
    vm.max_string_bytes = 8;
    EXPECT_NO_THROW(vm.alloc_string("12345678"));
    try {
        vm.alloc_string("123456789");
        ADD_FAILURE() << "no limit";
    } catch (const StringTooLong& e) {
        EXPECT_EQ(e.text(), "string too long: 9 bytes (limit: 8)");
    }
    auto buf = std::make_shared<const std::string>("0123456789");
    EXPECT_NO_THROW(vm.alloc_string_view(buf, 2, 8));
    EXPECT_THROW(vm.alloc_string_view(buf, 0, 10), StringTooLong);
    EXPECT_EQ(RegVM::kMaxStringBytes, uint64_t(1) << 30);  // 1 GiB
}
