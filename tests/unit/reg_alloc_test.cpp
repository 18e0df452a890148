#include <gtest/gtest.h>

#include "vm/reg_alloc.hpp"

namespace morlix {
namespace {

TEST(RegAlloc, FreedRegistersAreReusedLastFirst) {
    RegAlloc a;
    for (int i = 0; i < 8; ++i) a.alloc();
    a.free(5);
    a.free(7);
    EXPECT_EQ(a.alloc(), 7);
    EXPECT_EQ(a.alloc(), 5);
    EXPECT_EQ(a.alloc(), 8);
    EXPECT_EQ(a.max_reg, 9);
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
    EXPECT_EQ(a.free_regs, (std::vector<Reg>{w, static_cast<Reg>(w + 2)}));
    a.free_consecutive(w, 0);
    EXPECT_EQ(a.free_regs.size(), 2u);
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
