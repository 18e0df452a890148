#include <gtest/gtest.h>

#include "vm/compiler/reg_alloc.hpp"

namespace morlix {
namespace {

TEST(RegAlloc, FreedRegistersBelowTheTopAreReusedLastFirst) {
    RegAlloc a;
    for (int i = 0; i < 8; ++i) a.alloc();
    a.free(3);
    a.free(5);
    EXPECT_EQ(a.alloc(), 5);
    EXPECT_EQ(a.alloc(), 3);
    EXPECT_EQ(a.alloc(), 8);
    EXPECT_EQ(a.max_reg, 9);
}

// Giving back the top registers lowers next_reg over them (and over any
// freed ones they uncover), so the next run reuses them; a register still in
// use stops the fall.
TEST(RegAlloc, FreeingTheTopLetsTheNextRunReuseIt) {
    RegAlloc a;
    Reg x = a.declare_local("x");  // 0
    Reg t = a.alloc();             // 1, stays in use
    Reg u = a.alloc();             // 2
    Reg w = a.alloc_consecutive(3);
    EXPECT_EQ(w, 3);
    a.free(u);
    EXPECT_EQ(a.next_reg, 6);
    a.free_consecutive(w, 3);
    EXPECT_EQ(a.next_reg, 2);
    EXPECT_TRUE(a.free_regs.empty());
    EXPECT_EQ(a.alloc_consecutive(2), 2);
    EXPECT_EQ(a.max_reg, 6);
    a.free_consecutive(2, 2);
    a.free(t);
    a.free(x);
    EXPECT_EQ(a.next_reg, 1);
    EXPECT_EQ(a.alloc_consecutive(4), 1);
}

TEST(RegAlloc, WithoutReuseRunsOnlyGrow) {
    RegAlloc a;
    a.reuse = false;
    Reg w = a.alloc_consecutive(3);
    a.free_consecutive(w, 3);
    EXPECT_EQ(a.alloc_consecutive(2), 3);
    EXPECT_EQ(a.max_reg, 5);
}

TEST(RegAlloc, FreeingTwiceOrALocalKeepsTheFreeListClean) {
    RegAlloc a;
    Reg x = a.declare_local("x");
    Reg t = a.alloc();
    a.free(t);
    a.free(t);
    a.free(x);
    EXPECT_EQ(a.free_regs, std::vector<Reg>{t});
}

TEST(RegAlloc, ConsecutiveRunStartsAboveEverythingInUse) {
    RegAlloc a;
    for (int i = 0; i < 12; ++i) a.alloc();
    a.next_reg = 10;
    a.free_regs = {11, 4};
    EXPECT_EQ(a.alloc_consecutive(3), 10);
    EXPECT_EQ(a.free_regs, std::vector<Reg>{4});
    EXPECT_EQ(a.next_reg, 13);
}

TEST(RegAlloc, RunUpToRegister254IsTheLimit) {
    RegAlloc a;
    a.next_reg = 253;
    EXPECT_EQ(a.alloc_consecutive(2), 253);
    RegAlloc b;
    b.next_reg = 253;
    try {
        b.alloc_consecutive(3);
        FAIL() << "expected a stop";
    } catch (const CompileStop& s) {
        EXPECT_EQ(s.message,
                  "Compiler error: register limit exceeded (requested 3 consecutive, current "
                  "253). Split this method/script into smaller pieces.");
    }
}

TEST(RegAlloc, Register255IsNeverHandedOut) {
    RegAlloc a;
    for (int i = 0; i < 255; ++i) EXPECT_EQ(a.alloc(), i);
    try {
        a.alloc();
        FAIL() << "expected a stop";
    } catch (const CompileStop& s) {
        EXPECT_EQ(s.message,
                  "Compiler error: register limit exceeded (max 256). Split this method/script "
                  "into smaller pieces.");
    }
}

TEST(RegAlloc, FreeConsecutiveKeepsBoundRegisters) {
    RegAlloc a;
    Reg w = a.alloc_consecutive(3);
    a.bind_local("y", static_cast<Reg>(w + 1));
    a.free_consecutive(w, 3);
    // w + 2 was the top and fell back; the bound w + 1 stops the fall.
    EXPECT_EQ(a.free_regs, std::vector<Reg>{w});
    EXPECT_EQ(a.next_reg, w + 2);
    a.free_consecutive(w, 0);
    EXPECT_EQ(a.free_regs.size(), 1u);
    EXPECT_EQ(a.get_local("y"), Reg(w + 1));
}

// A second declaration of an inlined block's name takes over the register of
// a finished earlier one; a binding whose form is still open, that was used
// after its form, that is boxed or that may never be retired keeps its
// register.
TEST(RegAlloc, FinishedInlinedBindingsAreRetiredOnRedeclaration) {
    struct Case {
        const char* what;
        bool close;
        bool use_after;
        bool boxed;
        bool retired;
    };
    // A finished form's binding is shadowed for good by the new one; its
    // register goes back unless code after the form used it or a cell
    // refers to it.
    const Case cases[] = {
        {"finished", true, false, false, true},
        {"form still open", false, false, false, false},
        {"used after its form", true, true, false, false},
        {"boxed", true, false, true, false},
    };
    for (const Case& c : cases) {
        RegAlloc a;
        a.declare_local("s");
        uint32_t from = a.next_serial;
        Reg k = a.bind_inline("k", std::nullopt, 40);
        if (c.boxed) {
            UpvalueSlot slot;
            slot.name = "k";
            slot.reg = k;
            a.upvalues.push_back(slot);
        }
        if (c.close) a.close_inline_bindings(from);
        if (c.use_after) a.note_use("k");
        Reg again = a.bind_inline("k", std::nullopt, 90);
        EXPECT_EQ(again == k, c.retired) << c.what;
        EXPECT_EQ(a.locals.size(), c.retired ? 2u : 3u) << c.what;
        EXPECT_EQ(a.locals.size(), a.binding_states.size()) << c.what;
        EXPECT_EQ(a.get_local("k"), again) << c.what;
    }
}

TEST(RegAlloc, FunctionVariablesAreNeverRetired) {
    RegAlloc a;
    Reg k = a.declare_local("k");
    EXPECT_NE(a.bind_inline("k", std::nullopt, 40), k);
    EXPECT_TRUE(a.is_local_register(k));
}

TEST(RegAlloc, LaterBindingShadowsEarlierOne) {
    RegAlloc a;
    a.bind_local("v", 1);
    a.bind_local("v", 4);
    EXPECT_EQ(a.get_local("v"), Reg{4});
    EXPECT_FALSE(a.get_local("w"));
}

TEST(RegAlloc, OuterNamesBecomeUpvaluesInOrderOfFirstUse) {
    RegAlloc a;
    a.outer_locals = {"a", "b"};
    EXPECT_EQ(a.get_or_create_upvalue("b"), uint8_t{0});
    EXPECT_EQ(a.get_or_create_upvalue("a"), uint8_t{1});
    EXPECT_EQ(a.get_or_create_upvalue("b"), uint8_t{0});
    EXPECT_FALSE(a.get_or_create_upvalue("c"));
    EXPECT_TRUE(a.upvalues[0].outer);
}

}  // namespace
}  // namespace morlix
