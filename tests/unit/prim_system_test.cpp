// Environment, path and System primitives.
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "prim_fixture.hpp"
#include "vm/interp/host_state.hpp"

using namespace morlix;

class SystemPrims : public test::PrimTest {
protected:
    NanValue i(int32_t v) { return NanValue::small_int(v); }
    const NanValue system_class = NanValue::class_ref(kClassSystem);
};

TEST_F(SystemPrims, ArgsPlatformAndHeapStatistics) {
    vm.set_script_args({"one", "dös", ""});
    EXPECT_EQ(texts(value(call(70, system_class))), (std::vector<std::string>{"one", "dös", ""}));
    vm.set_script_args({});
    EXPECT_TRUE(elements(value(call(70, system_class))).empty());
    EXPECT_EQ(text(value(call(73, system_class))), "linux");
    // The high threshold keeps a collection from running between the readings, which could lower
    // the counts and spoil the comparison with + 1.
    vm.gc_threshold = 1'000'000;
    int32_t heap = int_of(value(call(72, system_class)));
    int32_t strings = int_of(value(call(270, system_class)));
    // The array and the string are not held by anything. They still count, since the figures
    // include garbage that has not been collected yet.
    vm.new_array({});
    vm.alloc_string("s");
    // Objects and strings are counted separately: the array raises only 72 and the string only
    // 270.
    EXPECT_EQ(int_of(value(call(72, system_class))), heap + 1);
    EXPECT_EQ(int_of(value(call(270, system_class))), strings + 1);
}

TEST_F(SystemPrims, BasicNewByClass) {
    auto made = [&](NanValue cls) { return value(call(75, cls)); };
    EXPECT_TRUE(elements(made(NanValue::class_ref(kClassArray))).empty());
    EXPECT_NE(vm.object_as<RegHeapObject::Dictionary>(made(NanValue::class_ref(kClassDictionary))), nullptr);
    EXPECT_NE(vm.object_as<RegHeapObject::Set>(made(NanValue::class_ref(kClassSet))), nullptr);
    EXPECT_NE(vm.object_as<RegHeapObject::OrderedCollection>(made(NanValue::class_ref(kClassOrderedCollection))),
              nullptr);
    uint32_t base = add_class("Base", {"a"});
    // The list names the inherited variable a as well, so an instance has three slots and not
    // four. All of them start as nil.
    uint32_t derived = add_class("Derived", {"a", "b", "c"}, base);
    NanValue obj = made(NanValue::class_ref(derived));
    const auto* inst = vm.object_as<RegHeapObject::Instance>(obj);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->class_id, derived);
    EXPECT_EQ(inst->ivars, (std::vector<NanValue>(3, NanValue::nil())));
    // The receiver must name a class that exists, on its instance side. With the class side bit
    // set, with an unknown number or with a plain integer the primitive fails.
    EXPECT_TRUE(call(75, NanValue::class_ref(derived | kClassSideBit)).is_fail());
    EXPECT_TRUE(call(75, NanValue::class_ref(9999)).is_fail());
    EXPECT_TRUE(call(75, i(1)).is_fail());
}

TEST_F(SystemPrims, NilToleranceAndCollectionControl) {
    EXPECT_FALSE(bool_of(value(call(79, system_class))));
    // Calls to 77 and 78 nest through a depth counter, so two entries need two exits before 79
    // answers false again.
    value(call(77, system_class));
    value(call(77, system_class));
    EXPECT_TRUE(bool_of(value(call(79, system_class))));
    value(call(78, system_class));
    value(call(78, system_class));
    // One exit more than there were entries is accepted and answers nil. The depth must stay at 0:
    // it is unsigned, and counting below zero would wrap to a huge value and leave the tolerance
    // switched on.
    EXPECT_TRUE(value(call(78, system_class)).is_nil());
    EXPECT_EQ(vm.nil_tolerant_depth, 0u);
    EXPECT_FALSE(bool_of(value(call(79, system_class))));

    // The setter answers the value it was given. -1 is stored as UINT64_MAX, a threshold that is
    // out of reach in practice, and the getter turns it back into -1.
    EXPECT_EQ(value(call(199, system_class, {i(-1)})), i(-1));
    EXPECT_EQ(vm.gc_threshold, UINT64_MAX);
    EXPECT_EQ(value(call(198, system_class)), i(-1));
    value(call(199, system_class, {i(12345)}));
    EXPECT_EQ(value(call(198, system_class)), i(12345));
    EXPECT_TRUE(call(199, system_class, {NanValue::from_double(5.0)}).is_fail());
    EXPECT_TRUE(call(199, system_class).is_fail());
    vm.new_array({});  // garbage
    // The collection reports to stderr, so capturing has to start before the call.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(bool_of(value(call(197, system_class))));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[GC] heap: "), std::string::npos);
}

TEST_F(SystemPrims, ExitEndsTheProcessWithTheLowByte) {
    EXPECT_EXIT(call(74, system_class, {i(3)}), testing::ExitedWithCode(3), "");
    // Only the low eight bits reach the parent process: 256 is 0x100, and its low byte is 0.
    EXPECT_EXIT(call(74, system_class, {i(256)}), testing::ExitedWithCode(0), "");
    // An argument that is not an integer ends the process with 1, while a missing argument means
    // success with 0.
    EXPECT_EXIT(call(74, system_class, {NanValue::nil()}), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(call(74, system_class, {NanValue::from_double(2.5)}), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(call(74, system_class), testing::ExitedWithCode(0), "");
    // Output written before is flushed.
    EXPECT_EXIT(
        {
            std::fputs("pending", stderr);
            call(74, system_class, {i(0)});
        },
        testing::ExitedWithCode(0), "pending");
}

TEST_F(SystemPrims, OnInterruptChecksItsArgument) {
    // A missing argument and one of the wrong kind give different messages. Both are thrown before
    // a handler is stored, which the check below confirms.
    EXPECT_EQ(throw_text(call(264, system_class)), "onInterrupt: requires a block argument");
    EXPECT_EQ(throw_text(call(264, system_class, {i(42)})), "onInterrupt: argument must be a block");
    EXPECT_FALSE(vm.host->interrupt_handler.has_value());
    auto block = keep(vm.alloc_object(RegHeapObject::Block{}));
    // Clearing is allowed when no handler is set and answers nil as well.
    EXPECT_TRUE(value(call(265, system_class)).is_nil());
    EXPECT_FALSE(vm.host->interrupt_handler.has_value());
    (void)block;
}

// Installs the real SIGINT hook, so it runs in a child process of its own.
TEST_F(SystemPrims, OnInterruptInstallsTheHandlerAndTheHook) {
    // In this style the child starts the test program afresh instead of continuing from a bare
    // fork, which would carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The parent cannot see variables of the child, so the results are folded into the exit code:
    // 0 only if the second block replaced the first and survived the collection, the flag was set,
    // and 265 cleared the handler.
    EXPECT_EXIT(
        {
            auto first = keep(vm.alloc_object(RegHeapObject::Block{}));
            auto second = keep(vm.alloc_object(RegHeapObject::Block{}));
            value(call(264, system_class, {first}));
            value(call(264, system_class, {second}));
            // The handler is a root: it names the same Block after collections.
            vm.new_array({});
            vm.perform_gc();
            bool same = vm.host->interrupt_handler && *vm.host->interrupt_handler == second.get();
            kill(getpid(), SIGINT);  // caught: the process goes on
            bool flagged = false;
            for (int n = 0; n < 5000 && !flagged; ++n) {
                // The flag is set some time after the signal, so the loop polls for up to 5000
                // rounds with a pause of a millisecond each.
                flagged = vm.host->interrupt_flag->exchange(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            value(call(265, system_class));
            kill(getpid(), SIGINT);  // still caught after the handler is cleared
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(same && flagged && !vm.host->interrupt_handler ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(SystemPrims, Environment) {
    const NanValue env = NanValue::class_ref(kClassEnv);
    // A value left in the environment by the caller would break the first check, which expects nil
    // for an unset name.
    unsetenv("MORLIX_PRIM_TEST");
    EXPECT_TRUE(value(call(172, env, {str("MORLIX_PRIM_TEST")})).is_nil());
    EXPECT_TRUE(value(call(173, env, {str("MORLIX_PRIM_TEST"), heap_str("välue")})).is_nil());
    EXPECT_EQ(text(value(call(172, env, {str("MORLIX_PRIM_TEST")}))), "välue");
    // Reading through getenv shows that 173 changes the real process environment and not a copy
    // kept by the VM.
    EXPECT_STREQ(std::getenv("MORLIX_PRIM_TEST"), "välue");
    auto names = texts(value(call(171, env)));
    EXPECT_NE(std::find(names.begin(), names.end(), "MORLIX_PRIM_TEST"), names.end());
    // Names and values the environment cannot hold are not set, and nothing breaks.
    for (const char* bad : {"", "A=B"}) {
        EXPECT_TRUE(value(call(173, env, {str(bad), str("x")})).is_nil()) << bad;
    }
    // The explicit length keeps the zero byte in the text. A C string would end there and set the
    // shorter name A.
    EXPECT_TRUE(value(call(173, env, {str(std::string("A\0B", 3)), str("x")})).is_nil());
    EXPECT_TRUE(value(call(173, env, {str("MORLIX_PRIM_TEST"), str(std::string("x\0y", 3))})).is_nil());
    // The refused value x\0y must leave the old one in place. Had it been cut at the zero byte,
    // the variable would now hold x.
    EXPECT_STREQ(std::getenv("MORLIX_PRIM_TEST"), "välue");
    // A Symbol is not taken as a name here, although the string primitives read one as its text.
    EXPECT_TRUE(call(172, env, {symbol("PATH")}).is_fail());
    EXPECT_TRUE(call(173, env, {str("X")}).is_fail());
    // The byte FF cannot occur in UTF-8, so the variable is set but cannot become a String.
    // Reading it answers nil, as for an unset name.
    setenv("MORLIX_PRIM_TEST", "\xFF", 1);
    EXPECT_TRUE(value(call(172, env, {str("MORLIX_PRIM_TEST")})).is_nil());
    unsetenv("MORLIX_PRIM_TEST");
}

TEST_F(SystemPrims, Paths) {
    const NanValue path = NanValue::class_ref(kClassPath);
    struct Case {
        uint16_t id;
        const char* in;
        const char* out;
    };
    // A part that is missing comes back as the empty string and not as nil: / has neither a
    // directory nor a base name, and .profile has no extension.
    const Case cases[] = {
        {176, "archive.tar.gz", "gz"}, {176, ".profile", ""}, {176, "noext", ""}, {176, "a/b.txt/", "txt"},
        {175, "c.txt", ""},            {175, "/", ""},        {175, "/a", "/"},   {175, "a/b/c.txt", "a/b"},
        {174, "a/b/", "b"},            {174, "a/b/.", "b"},   {174, "a/..", ""},  {174, "/", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text(value(call(c.id, path, {str(c.in)}))), c.out) << c.id << c.in;
    // An absolute second part replaces the first completely. The cases below show that an empty
    // first part adds no slash and that an existing slash is not doubled.
    EXPECT_EQ(text(value(call(177, path, {str("a"), str("/abs")}))), "/abs");
    EXPECT_EQ(text(value(call(177, path, {str(""), str("b")}))), "b");
    EXPECT_EQ(text(value(call(177, path, {str("a/"), str("b")}))), "a/b");
    EXPECT_TRUE(call(177, path, {str("a")}).is_fail());
    EXPECT_TRUE(call(174, path, {symbol("a")}).is_fail());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(text(value(call(178, path, {str(".")}))), cwd);
    // A path that does not exist answers nil instead of failing, so 178 has to look at the file
    // system and not only at the text.
    EXPECT_TRUE(value(call(178, path, {str("/no/such/path/here")})).is_nil());
}
