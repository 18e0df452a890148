// The opcode list's columns: the registers a word reads and writes, jumps,
// the EXTENDED sub-operations, and the rules that tie the columns to the
// optimizer and the JIT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/interp/opcode.hpp"

namespace morlix {
namespace {

using opcode::abc;

std::vector<uint32_t> read_set(uint32_t w) {
    std::vector<uint32_t> out;
    const opcode::RegisterReads r = opcode::register_reads(w);
    for (uint32_t reg = 0; reg < 256; ++reg) {
        if (r.contains(reg)) out.push_back(reg);
    }
    return out;
}

std::vector<uint32_t> span(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    for (uint32_t r = from; r <= to; ++r) out.push_back(r);
    return out;
}

TEST(OpcodeFacts, RegistersRead) {
    struct Case {
        uint32_t word;
        std::vector<uint32_t> reads;
    };
    const Case cases[] = {
        // A send reads its receiver and every argument after it (the count
        // is in the selector constant, so the run reaches the window's end).
        {abc(Op::SEND, 4, 5, 9), span(5, 255)},
        {abc(Op::SUPERSEND, 4, 250, 9), span(250, 255)},
        {abc(Op::CALLBLOCK, 1, 3, 0), span(3, 255)},
        {abc(Op::CLOSURE, 6, 0, 2), span(7, 255)},
        // C arguments from B.
        {abc(Op::SELFCALL, 3, 5, 2), {6}},
        // Receiver A+1 and C arguments, the fallback bit aside; B is the
        // primitive's number.
        {abc(Op::PRIMITIVE, 2, 9, 2 | opcode::kPrimitiveFallback), {3, 4, 5}},
        {abc(Op::HALT, 0, 0, 0), {0}},
        {abc(Op::RETURN, 3, 0, 0), {3}},
        {abc(Op::THROW, 4, 0, 0), {4}},
        {abc(Op::GETGLOBAL, 1, 2, 0), {}},
        {abc(Op::SETGLOBAL, 1, 2, 0), {1}},
        {opcode::abx(Op::CALL, 1, 0x0203), {}},
        {abc(Op::NEWARR, 1, 4, 0), {4}},
        {abc(Op::NEWARR, 1, 4, 1), {}},
        {abc(Op::NEW, 1, 4, 0), {4}},
        {abc(Op::NEW, 1, 0, 7), {}},
        {abc(Op::ARRPUT, 1, 2, 3), {1, 2, 3}},
        {abc(Op::ARRADD, 1, 2, 3), {1, 2}},
        {abc(Op::PUSHHANDLER, 1, 2, 3), {3}},
        {abc(Op::JUMPIF, 0, 6, 0xFE), {6}},
        {opcode::jump(-5), {}},
        // EXTENDED reads its sub-operation's operands from C; B is the result.
        {opcode::extended(Ext::PADLEFT, 5, 7), {7, 8, 9}},
        {opcode::extended(Ext::ARRAY2, 5, 7), {7, 8}},
        {opcode::extended(Ext::PLUGINCALL, 1, 2), {2, 3, 4}},
        {opcode::extended(Ext::PLUGINLIST, 5, 0), {}},
        {abc(Op::EXTENDED, 7, 5, 1), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_set(c.word), c.reads) << opcode::text(c.word);
}

TEST(OpcodeFacts, RegisterWritten) {
    using opcode::Writes;
    for (Op op : {Op::SEND, Op::MOVE, Op::ADD, Op::PRIMITIVE, Op::CALLBLOCK, Op::GETIVAR, Op::GETGLOBAL}) {
        EXPECT_EQ(opcode::facts(uint8_t(op)).writes, Writes::A) << opcode::name(uint8_t(op));
    }
    for (Op op : {Op::JUMP, Op::JUMPIF, Op::RETURN, Op::HALT, Op::ARRPUT, Op::SETIVAR, Op::SETGLOBAL,
                  Op::ADDUPVAL, Op::SETHANDLERCLASS, Op::POPENSURE, Op::NEWDICT}) {
        EXPECT_EQ(opcode::facts(uint8_t(op)).writes, Writes::No) << opcode::name(uint8_t(op));
    }
    EXPECT_EQ(opcode::facts(uint8_t(Op::EXTENDED)).writes, Writes::B);
    EXPECT_EQ(opcode::facts(0x05).writes, Writes::No);  // outside the list
}

TEST(OpcodeFacts, JumpsAndTheirOffsets) {
    EXPECT_TRUE(opcode::is_jump(opcode::jump(-300)));
    EXPECT_EQ(opcode::jump_offset(opcode::jump(-300)), -300);
    EXPECT_EQ(opcode::jump_offset(abc(Op::JUMPIFNOT, 0, 1, 0xFE)), -2);
    EXPECT_EQ(opcode::jump_offset(abc(Op::JUMPIF, 0, 1, 5)), 5);
    for (Op op : {Op::MOVE, Op::RETURN, Op::SEND, Op::HALT}) EXPECT_FALSE(opcode::is_jump(abc(op, 0, 0, 1)));
}

TEST(OpcodeFacts, ExtendedSubOperations) {
    struct Case {
        Ext sub;
        const char* name;
        uint8_t operands;
    };
    const Case cases[] = {
        {Ext::PADLEFT, "PADLEFT", 3},   {Ext::PADRIGHT, "PADRIGHT", 3}, {Ext::ARRAY1, "ARRAY1", 1},
        {Ext::ARRAY3, "ARRAY3", 3},     {Ext::PLUGINLIST, "PLUGINLIST", 0},
        {Ext::MSGARGUMENTS, "MSGARGUMENTS", 1}, {Ext::ZEROSTEP, "ZEROSTEP", 0},
    };
    for (const Case& c : cases) {
        const opcode::ExtFacts& f = opcode::ext_facts(uint8_t(c.sub));
        EXPECT_TRUE(f.known) << c.name;
        EXPECT_STREQ(f.name, c.name);
        EXPECT_EQ(f.operands, c.operands) << c.name;
    }
    EXPECT_EQ(uint8_t(Ext::PADLEFT), 20);
    EXPECT_EQ(uint8_t(Ext::PLUGINLOAD), 40);
    EXPECT_EQ(uint8_t(Ext::MSGSELECTOR), 50);
    for (uint8_t unknown : {0, 10, 12, 33, 44, 53, 255}) EXPECT_FALSE(opcode::ext_facts(unknown).known) << int(unknown);
}

// A run of registers whose length the word does not carry is protected in
// the optimizer only by the word being a barrier, and the JIT cannot check
// it against the register window: every such opcode must be a barrier and
// none may be translated.  Likewise every opcode the JIT translates names at
// most three registers.
TEST(OpcodeFacts, OpenRunsAreBarriersAndNeverTranslated) {
    for (int op = 0; op < 256; ++op) {
        const opcode::Facts& f = opcode::facts(uint8_t(op));
        const uint32_t a = f.reads == opcode::Reads::Ext ? uint32_t(Ext::PADLEFT) : 1;
        const opcode::RegisterReads r = opcode::register_reads(abc(Op(op), a, 2, 3));
        if (r.run_length == opcode::RegisterReads::kOpen) {
            EXPECT_NE(f.effect, opcode::Effect::No) << f.name;
            EXPECT_EQ(f.jit, opcode::JitUse::No) << f.name;
        }
        if (f.jit != opcode::JitUse::No) {
            EXPECT_LE(r.count + r.run_length, 3u) << f.name;
        }
    }
}

// The exact facts: every run has its length, taken from the word or from the
// pools the context gives; each way out of a word says what it writes.
TEST(OpcodeFacts, ExactReadsAndWays) {
    auto exact = [](uint32_t w, opcode::WordContext ctx) {
        std::vector<uint32_t> out;
        const opcode::RegisterReads r = opcode::exact_register_reads(w, ctx);
        for (uint32_t reg = 0; reg < 256; ++reg) {
            if (r.contains(reg)) out.push_back(reg);
        }
        return out;
    };
    EXPECT_EQ(exact(abc(Op::SEND, 4, 5, 9), {2, 0}), span(5, 7));
    EXPECT_EQ(exact(abc(Op::SEND, 4, 5, 9), {0, 0}), span(5, 5));
    EXPECT_EQ(exact(abc(Op::CALLBLOCK, 1, 3, 1), {7, 7}), span(3, 4));
    EXPECT_EQ(exact(abc(Op::CLOSURE, 6, 0, 2), {0, 2}), span(7, 8));
    EXPECT_EQ(exact(abc(Op::NEWUPVAL, 1, 4, 0), {}), std::vector<uint32_t>{});
    EXPECT_EQ(exact(abc(Op::NEWUPVAL, 1, 4, opcode::kUpvalueClosedOnValue), {}), span(4, 4));
    EXPECT_EQ(exact(abc(Op::RENEWUPVAL, 0, 4, 1), {}), std::vector<uint32_t>{});
    EXPECT_EQ(exact(abc(Op::ADD, 1, 2, 3), {}), read_set(abc(Op::ADD, 1, 2, 3)));

    const uint32_t send = abc(Op::SEND, 3, 5, 0);
    const opcode::WordFlow self_call = opcode::word_flow(abc(Op::SELFCALL, 3, 5, 0), send);
    EXPECT_TRUE(self_call.pairs_with_next && self_call.to_next && self_call.to_skip);
    EXPECT_EQ(self_call.next_writes, 5);  // the SEND's receiver
    EXPECT_EQ(self_call.skip_writes, 3);  // the block's value
    const opcode::WordFlow stub = opcode::word_flow(abc(Op::PRIMITIVE, 2, 60, 1 | opcode::kPrimitiveFallback), 0);
    EXPECT_TRUE(stub.pairs_with_next && stub.to_skip);
    EXPECT_EQ(stub.next_writes, 2);
    EXPECT_EQ(stub.skip_writes, opcode::kNoRegister);
    EXPECT_EQ(opcode::word_flow(abc(Op::PRIMITIVE, 2, 60, 1), 0).to_skip, false);
    EXPECT_TRUE(opcode::word_flow(abc(Op::JUMPIFNOT, 0, 1, 2), opcode::jump(9)).pairs_with_next);
    EXPECT_FALSE(opcode::word_flow(abc(Op::JUMPIFNOT, 0, 1, 3), opcode::jump(9)).pairs_with_next);
    for (uint32_t w : {abc(Op::RETURN, 1, 0, 0), abc(Op::THROW, 1, 0, 0), opcode::jump(4),
                       opcode::extended(Ext::ZEROSTEP, 3, 0)}) {
        EXPECT_FALSE(opcode::word_flow(w, 0).to_next) << opcode::text(w);
    }
    EXPECT_EQ(opcode::word_flow(opcode::extended(Ext::ARRAY1, 3, 4), 0).next_writes, 3);
    EXPECT_EQ(opcode::word_flow(abc(Op::EXTENDED, 7, 3, 4), 0).next_writes, opcode::kNoRegister);

    // The resume point of a PUSHHANDLER: after the first POPHANDLER from two
    // words on, else four words on, never past the end.
    const uint32_t pop = abc(Op::POPHANDLER, 0, 0, 0), call = abc(Op::CALLBLOCK, 1, 2, 0);
    const uint32_t code[] = {abc(Op::PUSHHANDLER, 1, 2, 3), pop, call, pop, call, call, call};
    EXPECT_EQ(opcode::handler_resume(code, 7, 0), 4u);
    EXPECT_EQ(opcode::handler_resume(code, 7, 4), 7u);
    EXPECT_EQ(opcode::handler_resume(code, 3, 0), 3u);
}

TEST(OpcodeFacts, ListedNamesAndUnknownOpcodes) {
    EXPECT_STREQ(opcode::name(uint8_t(Op::SEND)), "SEND");
    EXPECT_STREQ(opcode::name(uint8_t(Op::EXTENDED)), "EXTENDED");
    for (Op op : {Op::GETGLOBAL, Op::SETGLOBAL, Op::IDENTICAL, Op::NEWCHAR}) {
        EXPECT_STREQ(opcode::name(uint8_t(op)), "UNKNOWN");
    }
    const opcode::Facts& none = opcode::facts(0x05);
    EXPECT_STREQ(none.name, "UNKNOWN");
    EXPECT_EQ(none.reads, opcode::Reads::No);
    EXPECT_EQ(none.effect, opcode::Effect::No);
    EXPECT_EQ(none.jit, opcode::JitUse::No);
}

}  // namespace
}  // namespace morlix
