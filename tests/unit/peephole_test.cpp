#include <gtest/gtest.h>

#include "vm/interp/opcode.hpp"
#include "vm/compiler/peephole.hpp"
#include "vm/object/value.hpp"

namespace morlix {
namespace {

using opcode::abc;
using opcode::abx;

uint32_t nop() { return abc(Op::NOP, 0, 0, 0); }

struct Optimized {
    std::vector<uint32_t> code;
    std::vector<uint32_t> lines;
};

Optimized run(std::vector<uint32_t> code) {
    std::vector<uint32_t> lines;
    for (std::size_t i = 0; i < code.size(); ++i) lines.push_back(static_cast<uint32_t>(i + 1));
    optimize_bytecode(code, lines);
    return {code, lines};
}

std::vector<std::string> texts(const std::vector<uint32_t>& code) {
    std::vector<std::string> out;
    for (uint32_t w : code) out.push_back(opcode::text(w));
    return out;
}

TEST(Peephole, ZeroInitialisationBecomesOneLoad) {
    auto o = run({abc(Op::LOADNIL, 1, 0, 0), abx(Op::LOADI, 5, 0), abc(Op::MOVE, 1, 5, 0),
                  abc(Op::HALT, 0, 0, 0)});
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"LOADI(r1, r0, r0)", "HALT(r0, r0, r0)"}));
    EXPECT_EQ(o.lines, (std::vector<uint32_t>{1, 4}));
}

TEST(Peephole, ZeroInitialisationKeptWhenALoopStartsInside) {
    // The loop's back jump targets the LOADI: the LOADNIL stays, and only the
    // copy is forwarded into the load, which keeps the loop's target.
    auto o = run({abc(Op::LOADNIL, 1, 0, 0), abx(Op::LOADI, 5, 0), abc(Op::MOVE, 1, 5, 0),
                  abc(Op::JUMPIFNOT, 0, 1, 2), opcode::jump(-3), abc(Op::HALT, 0, 0, 0)});
    EXPECT_EQ(texts(o.code),
              (std::vector<std::string>{"LOADNIL(r1, r0, r0)", "LOADI(r1, r0, r0)",
                                        "JUMPIFNOT(r0, r1, r2)", "JUMP(r255, r255, r254)",
                                        "HALT(r0, r0, r0)"}));
}

TEST(Peephole, ResultForwardedIntoTheCopy) {
    auto o = run({abc(Op::ADD, 7, 1, 2), abc(Op::MOVE, 3, 7, 0), abc(Op::RETURN, 3, 0, 0)});
    EXPECT_EQ(texts(o.code),
              (std::vector<std::string>{"ADD(r3, r1, r2)", "RETURN(r3, r0, r0)"}));
}

TEST(Peephole, ForwardingNeedsTheTemporaryDead) {
    // r2 is read later: the ADD must keep writing it.
    // (The leading jump keeps copy propagation out of the picture.)
    std::vector<uint32_t> code = {opcode::jump(1), abc(Op::ADD, 2, 0, 1), abc(Op::MOVE, 3, 2, 0),
                                  abc(Op::MUL, 4, 2, 3), abc(Op::RETURN, 4, 0, 0)};
    EXPECT_EQ(run(code).code, code);
    // Also when the temporary is the higher register: a later reader keeps it.
    std::vector<uint32_t> kept = {abc(Op::ADD, 7, 1, 2), abc(Op::MOVE, 3, 7, 0),
                                  abc(Op::EQ, 9, 7, 8), abc(Op::RETURN, 9, 0, 0)};
    EXPECT_EQ(run(kept).code, kept);
}

TEST(Peephole, LoadsForwardOnlyDownwards) {
    auto o = run({abx(Op::LOADI, 5, 10), abc(Op::MOVE, 3, 5, 0), abc(Op::RETURN, 3, 0, 0)});
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"LOADI(r3, r0, r10)", "RETURN(r3, r0, r0)"}));
    std::vector<uint32_t> up = {abx(Op::LOADI, 2, 10), abc(Op::MOVE, 3, 2, 0),
                                abc(Op::JUMP, 0, 0, 1), abc(Op::RETURN, 3, 0, 0)};
    EXPECT_EQ(run(up).code[0], abx(Op::LOADI, 2, 10));
}

TEST(Peephole, MoveThatIsAJumpTargetIsNotFolded) {
    std::vector<uint32_t> code = {abc(Op::JUMPIF, 0, 1, 2), abc(Op::ADD, 7, 1, 2),
                                  abc(Op::MOVE, 3, 7, 0), abc(Op::RETURN, 3, 0, 0)};
    EXPECT_EQ(run(code).code, code);
}

TEST(Peephole, CopyPropagationInStraightLineCode) {
    auto o = run({abc(Op::MOVE, 2, 1, 0), abc(Op::ADD, 4, 2, 3), abx(Op::LOADI, 2, 0),
                  abc(Op::BLOCKRET, 4, 0, 0)});
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"ADD(r4, r1, r3)", "LOADI(r2, r0, r0)",
                                                       "BLOCKRET(r4, r0, r0)"}));
}

TEST(Peephole, CopiesAreForgottenAcrossCallsAndCellWrites) {
    // A call or SETUPVAL may change r1 through an open cell, so the ADD must
    // keep reading the copy taken before.
    for (uint32_t barrier : {abc(Op::CALLVALUE, 6, 5, 0), abc(Op::SETUPVAL, 0, 5, 0),
                             abc(Op::LT, 6, 5, 5)}) {
        std::vector<uint32_t> code = {abc(Op::MOVE, 2, 1, 0), barrier, abc(Op::ADD, 4, 2, 3),
                                      abc(Op::BLOCKRET, 4, 0, 0)};
        auto o = run(code);
        EXPECT_EQ(o.code, code) << opcode::text(barrier);
    }
}

TEST(Peephole, DeadCopyRemovedKeptBeforeReadersAndBarriers) {
    auto o = run({abc(Op::MOVE, 2, 1, 0), abx(Op::LOADI, 2, 4), abc(Op::RETURN, 2, 0, 0)});
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"LOADI(r2, r0, r4)", "RETURN(r2, r0, r0)"}));
    std::vector<uint32_t> sent = {abc(Op::JUMP, 0, 0, 1), abc(Op::MOVE, 5, 1, 0),
                                  abc(Op::SEND, 4, 5, 0), abc(Op::RETURN, 4, 0, 0)};
    EXPECT_EQ(run(sent).code, sent);
}

TEST(Peephole, MainProgramsFinalMoveSurvivesHalt) {
    std::vector<uint32_t> code = {abc(Op::JUMP, 0, 0, 1), abc(Op::SEND, 3, 1, 0),
                                  abc(Op::MOVE, 0, 3, 0), abc(Op::HALT, 0, 0, 0)};
    EXPECT_EQ(run(code).code, code);
}

TEST(Peephole, CompactionCorrectsJumps) {
    // A conditional jump over two removed words loses 2; a backward jump over
    // three removed words moves three steps toward zero.
    std::vector<uint32_t> code = {
        abc(Op::LOADI, 1, 0, 1),   abc(Op::JUMPIFNOT, 0, 1, 5), nop(), nop(),
        abc(Op::LOADI, 2, 0, 2),   abx(Op::LOADI, 3, 3),        nop(), opcode::jump(-6),
        abc(Op::RETURN, 2, 0, 0),
    };
    auto o = run(code);
    EXPECT_EQ(texts(o.code),
              (std::vector<std::string>{"LOADI(r1, r0, r1)", "JUMPIFNOT(r0, r1, r3)",
                                        "LOADI(r2, r0, r2)", "LOADI(r3, r0, r3)",
                                        "JUMP(r255, r255, r253)", "RETURN(r2, r0, r0)"}));
    EXPECT_EQ(o.lines, (std::vector<uint32_t>{1, 2, 5, 6, 8, 9}));
}

TEST(Peephole, WordsThatWriteNoRegisterKeepTheCopyBeforeThem) {
    // SETHANDLERCLASS of class 300 (fields A=0, B=1, C=44) and the words with
    // no effect write no register: r0 still holds the copy when HALT reads it.
    for (uint32_t w : {uint32_t(Op::SETHANDLERCLASS) << 24 | 300u, abc(Op::NEWDICT, 0, 2, 0),
                       abc(Op::ARRSORT, 0, 2, 0), abc(Op(0x05), 0, 2, 0)}) {
        std::vector<uint32_t> code = {abc(Op::JUMP, 0, 0, 1), abc(Op::MOVE, 0, 1, 0), w,
                                      abc(Op::HALT, 0, 0, 0)};
        EXPECT_EQ(run(code).code, code) << opcode::text(w);
    }
}

// Method bodies: the optimizer is told each selector constant's argument
// count.  Constant 0 is a unary selector, constant 1 takes one argument.
Optimized run_method(std::vector<uint32_t> code) {
    std::vector<uint32_t> lines(code.size(), 1);
    const std::vector<NanValue> constants = {
        NanValue::from_bits(NanValue::kSymbolBits | 7u),
        NanValue::from_bits(NanValue::kSymbolBits | (1u << 24) | 8u),
    };
    optimize_bytecode(code, lines, true, &constants);
    return {code, lines};
}

TEST(Peephole, MethodBodyForwardsAcrossJumpsWhenNoPathReadsTheTemporary) {
    // x := x next on one branch: the send writes x itself.
    auto o = run_method({abc(Op::JUMPIFNOT, 0, 0, 3), abc(Op::SEND, 5, 1, 0), abc(Op::MOVE, 1, 5, 0),
                         abc(Op::RETURN, 1, 0, 0)});
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"JUMPIFNOT(r0, r0, r2)", "SEND(r1, r1, r0)",
                                                       "RETURN(r1, r0, r0)"}));
    // A loop reads the temporary again at its top: the copy stays.
    std::vector<uint32_t> loop = {abc(Op::MOVE, 2, 5, 0), abc(Op::SEND, 5, 1, 0), abc(Op::MOVE, 1, 5, 0),
                                  abc(Op::JUMPIF, 0, 1, uint8_t(-3)), abc(Op::RETURN, 2, 0, 0)};
    EXPECT_EQ(run_method(loop).code, loop);
}

TEST(Peephole, MethodBodySendReadsExactlyItsWindow) {
    // SEND r6 <- r2 with one argument reads r2 and r3: the copy into r3
    // stays, the copy into r4 is read by nothing and goes.
    auto o = run_method({opcode::jump(1), abc(Op::MOVE, 3, 0, 0), abc(Op::MOVE, 4, 0, 0),
                         abc(Op::SEND, 6, 2, 1), abc(Op::RETURN, 6, 0, 0)});
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"JUMP(r0, r0, r1)", "MOVE(r3, r0, r0)",
                                                       "SEND(r6, r2, r1)", "RETURN(r6, r0, r0)"}));
    // A result lands in the register after a unary send's receiver, but never
    // inside the window of a send that takes an argument.
    auto unary = run_method({abc(Op::SEND, 7, 5, 0), abc(Op::MOVE, 6, 7, 0), abc(Op::RETURN, 6, 0, 0)});
    EXPECT_EQ(texts(unary.code), (std::vector<std::string>{"SEND(r6, r5, r0)", "RETURN(r6, r0, r0)"}));
    std::vector<uint32_t> keyword = {opcode::jump(1), abc(Op::SEND, 7, 5, 1), abc(Op::MOVE, 6, 7, 0),
                                     abc(Op::RETURN, 6, 0, 0)};
    EXPECT_EQ(run_method(keyword).code, keyword);
}

TEST(Peephole, MethodBodyKeepsRegistersThatCellsReferTo) {
    // r1 is boxed: a call may read it through its cell, so the store before
    // the send stays, and no result is forwarded into it.
    std::vector<uint32_t> code = {abc(Op::NEWUPVAL, 4, 1, 0), abc(Op::ADDUPVAL, 4, 0, 0),
                                  abc(Op::MOVE, 1, 0, 0),     abc(Op::SEND, 6, 2, 0),
                                  abc(Op::GETIVAR, 7, 0, 0),  abc(Op::MOVE, 1, 7, 0),
                                  abc(Op::SEND, 6, 2, 0),     abc(Op::RETURN, 6, 0, 0)};
    EXPECT_EQ(run_method(code).code, code);
}

TEST(Peephole, MethodBodyJumpsPastTheTestOfAConstant) {
    // (a and: [b foo]) ifTrue: [1] ifFalse: [2]: when a is false, the and:
    // loads false and tests it; the first test goes straight to the false
    // branch.  Not so when that branch reads the loaded register.
    auto code = [](uint32_t false_branch) {
        return std::vector<uint32_t>{abc(Op::JUMPIFNOT, 0, 0, 3), abc(Op::SEND, 2, 1, 0), opcode::jump(2),
                                     abc(Op::LOADFALSE, 2, 0, 0), abc(Op::JUMPIFNOT, 0, 2, 3),
                                     abx(Op::LOADI, 3, 1),        abc(Op::RETURN, 3, 0, 0),
                                     false_branch,                abc(Op::RETURN, 3, 0, 0)};
    };
    auto o = run_method(code(abx(Op::LOADI, 3, 2)));
    EXPECT_EQ(opcode::text(o.code[0]), "JUMPIFNOT(r0, r0, r7)");
    auto kept = run_method(code(abc(Op::MOVE, 3, 2, 0)));
    EXPECT_EQ(opcode::text(kept.code[0]), "JUMPIFNOT(r0, r0, r3)");
}

TEST(Peephole, MethodBodyLoadsNilOnceForTestsThatShareIt) {
    // [x isNil] whileFalse: [y isNil. x := x next]: the second nil load
    // finds nil in r3 already, and the back jump skips the first one.  When
    // the loop writes r3, the back jump still loads it.
    auto loop = [](uint32_t step) {
        return std::vector<uint32_t>{abc(Op::LOADNIL, 3, 0, 0), abc(Op::EQ, 4, 1, 3), abc(Op::JUMPIF, 0, 4, 5),
                                     abc(Op::LOADNIL, 3, 0, 0), abc(Op::EQ, 5, 2, 3), step,
                                     opcode::jump(-6),            abc(Op::RETURN, 4, 0, 0)};
    };
    auto o = run_method(loop(abc(Op::SEND, 1, 1, 0)));
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"LOADNIL(r3, r0, r0)", "EQ(r4, r1, r3)",
                                                       "JUMPIF(r0, r4, r4)", "EQ(r5, r2, r3)",
                                                       "SEND(r1, r1, r0)", "JUMP(r255, r255, r252)",
                                                       "RETURN(r4, r0, r0)"}));
    auto written = run_method(loop(abc(Op::SEND, 3, 1, 0)));
    EXPECT_EQ(texts(written.code), (std::vector<std::string>{"LOADNIL(r3, r0, r0)", "EQ(r4, r1, r3)",
                                                             "JUMPIF(r0, r4, r4)", "EQ(r5, r2, r3)",
                                                             "SEND(r3, r1, r0)", "JUMP(r255, r255, r251)",
                                                             "RETURN(r4, r0, r0)"}));
}

TEST(Peephole, MethodBodyComparesWithANilAlreadyLoaded) {
    // x isNil ifFalse: [y isNil]: the second test compares with r3, unless
    // its own nil register is read afterwards.
    auto tests = [](uint32_t last) {
        return std::vector<uint32_t>{abc(Op::LOADNIL, 3, 0, 0), abc(Op::EQ, 4, 1, 3), abc(Op::JUMPIF, 0, 4, 3),
                                     abc(Op::LOADNIL, 6, 0, 0), abc(Op::NE, 5, 2, 6), last};
    };
    auto o = run_method(tests(abc(Op::RETURN, 5, 0, 0)));
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"LOADNIL(r3, r0, r0)", "EQ(r4, r1, r3)",
                                                       "JUMPIF(r0, r4, r2)", "NE(r5, r2, r3)",
                                                       "RETURN(r5, r0, r0)"}));
    std::vector<uint32_t> read = tests(abc(Op::RETURN, 6, 0, 0));
    EXPECT_EQ(run_method(read).code, read);
}

TEST(Peephole, MethodBodyLoadsSelfOnceForSendsThatShareTheWindow) {
    // self foo. self bar: the callee never writes the caller's registers, so
    // r3 still holds self; not so when a result lands in r3 in between.
    auto sends = [](uint32_t between) {
        return std::vector<uint32_t>{abc(Op::LOADSELF, 3, 0, 0), abc(Op::SEND, 2, 3, 0), between,
                                     abc(Op::LOADSELF, 3, 0, 0), abc(Op::SEND, 2, 3, 0), abc(Op::RETURN, 2, 0, 0)};
    };
    auto o = run_method(sends(abc(Op::GETIVAR, 4, 0, 0)));
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"LOADSELF(r3, r0, r0)", "SEND(r2, r3, r0)",
                                                       "GETIVAR(r4, r0, r0)", "SEND(r2, r3, r0)",
                                                       "RETURN(r2, r0, r0)"}));
    auto written = run_method(sends(abc(Op::GETIVAR, 3, 0, 0)));
    EXPECT_EQ(texts(written.code), (std::vector<std::string>{"LOADSELF(r3, r0, r0)", "SEND(r2, r3, r0)",
                                                             "GETIVAR(r3, r0, r0)", "LOADSELF(r3, r0, r0)",
                                                             "SEND(r2, r3, r0)", "RETURN(r2, r0, r0)"}));
}

TEST(Peephole, MethodBodyReturnReadsOnlyItsValue) {
    // The nil an ifTrue: leaves in r0 is read by no path: the return reads r2.
    auto o = run_method({opcode::jump(1), abc(Op::LOADNIL, 0, 0, 0), abc(Op::GETIVAR, 2, 0, 0),
                         abc(Op::RETURN, 2, 0, 0)});
    EXPECT_EQ(texts(o.code), (std::vector<std::string>{"JUMP(r0, r0, r1)", "GETIVAR(r2, r0, r0)",
                                                       "RETURN(r2, r0, r0)"}));
}

TEST(Peephole, ReadsRegisterTable) {
    EXPECT_TRUE(reads_register(abc(Op::HALT, 0, 0, 0), 0));
    EXPECT_TRUE(reads_register(abc(Op::ARRPUT, 1, 2, 3), 1));
    EXPECT_FALSE(reads_register(abc(Op::LOADK, 0, 1, 2), 1));
    EXPECT_TRUE(reads_register(abc(Op::MOVE, 1, 2, 0), 2));
    EXPECT_TRUE(reads_register(abc(Op::EXTENDED, 20, 5, 7), 9));
    EXPECT_FALSE(reads_register(abc(Op::EXTENDED, 20, 5, 7), 10));
    EXPECT_TRUE(reads_register(abc(Op::NEWARR, 1, 4, 0), 4));
    EXPECT_FALSE(reads_register(abc(Op::NEWARR, 1, 4, 1), 4));
    EXPECT_TRUE(reads_register(abc(Op::SETGLOBAL, 3, 0, 0), 3));
}

}  // namespace
}  // namespace morlix
