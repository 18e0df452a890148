// The verifier of compiled functions (tests/verify) on functions built by
// hand: one that each rule rejects, and the shapes it must accept (a read
// after a write on every path, a loop writing before it reads, a handler's
// resume point, a closure's captures, a send's argument run, the words that
// run in pairs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "verifier.hpp"
#include "vm_test_support.hpp"

namespace morlix {
namespace {

using test::Asm;

NanValue selector(uint32_t id, uint32_t argc) {
    return NanValue::from_bits(NanValue::symbol(id).bits() | (uint64_t(argc) << 24));
}

// A block method capturing `cells` cells and taking `args` parameters.
RegMethod block_method(uint32_t cells, uint8_t args = 0) {
    Asm a;
    a.op(Op::LOADNIL, args).op(Op::BLOCKRET, args);
    RegMethod m = a.done(uint8_t(args + 1), args);
    for (uint32_t k = 0; k < cells; ++k) m.upvalue_names.push_back("v" + std::to_string(k));
    return m;
}

struct Case {
    const char* what;
    RegMethod method;
    // "INDEX KIND" of every finding, in order; empty: accepted.
    std::vector<std::string> findings;
};

std::vector<std::string> found(const RegMethod& m, const std::vector<RegMethod>& blocks, const SymbolTable& symbols) {
    verify::Surroundings s;
    s.blocks = &blocks;
    s.symbols = &symbols;
    std::vector<std::string> out;
    for (const verify::Finding& f : verify::verify_function(m, "f", s)) {
        out.push_back(std::to_string(f.index) + " " + f.kind);
    }
    return out;
}

TEST(Verifier, RejectsAndAcceptsHandMadeFunctions) {
    SymbolTable symbols;
    const uint32_t print = symbols.intern("printNl");
    const uint32_t at_put = symbols.intern("at:put:");
    // Block 0 captures one cell, block 1 two.
    const std::vector<RegMethod> blocks = {block_method(1), block_method(2)};
    std::vector<Case> cases;
    auto add = [&](const char* what, Asm& a, uint8_t regs, uint8_t args, std::vector<std::string> want) {
        cases.push_back(Case{what, a.done(regs, args), std::move(want)});
    };
    {
        Asm a;  // r0 is read before anything wrote it
        a.op(Op::MOVE, 1, 0).op(Op::RETURN, 1);
        add("read of a register nothing wrote", a, 2, 0, {"0 unwritten read"});
    }
    {
        Asm a;  // a parameter counts as written
        a.op(Op::MOVE, 1, 0).op(Op::RETURN, 1);
        add("read of a parameter", a, 2, 1, {});
    }
    {
        Asm a;  // x ifTrue: [w := 5]. ^ w
        a.op(Op::LOADFALSE, 0).jumpifnot(0, 2).loadi(1, 5).op(Op::RETURN, 1);
        add("a write on one branch, then a read", a, 2, 0, {"3 unwritten read"});
    }
    {
        Asm a;  // both branches write r1
        a.op(Op::LOADFALSE, 0).jumpifnot(0, 3).loadi(1, 5).jump(2).loadi(1, 6).op(Op::RETURN, 1);
        add("a write on every branch, then a read", a, 2, 0, {});
    }
    {
        Asm a;  // 1 to: 3 do: [:i | t := i * 2]: t written in the loop before it is read there
        a.loadi(0, 1).loadi(2, 3)                         // 0, 1
            .op(Op::LE, 3, 0, 2).jumpifnot(3, 5)          // 2, 3
            .op(Op::ADD, 1, 0, 0).op(Op::ADD, 1, 1, 1)    // 4, 5: t := i + i; t := t + t
            .op(Op::ADDI, 0, 0, 1).jump(-5)               // 6, 7
            .op(Op::RETURN, 0);                           // 8
        add("a loop that writes before it reads", a, 4, 0, {});
    }
    {
        Asm a;  // the loop body reads t, which only a later iteration writes
        a.loadi(0, 1).loadi(2, 3).op(Op::LE, 3, 0, 2).jumpifnot(3, 5).op(Op::ADD, 3, 1, 0).loadi(1, 4)
            .op(Op::ADDI, 0, 0, 1).jump(-5).op(Op::RETURN, 0);
        add("a loop that reads before it writes", a, 4, 0, {"4 unwritten read"});
    }
    {
        Asm a;
        a.op(Op::LOADNIL, 1).opbx(Op::CLOSURE, 0, 1)
            .op(Op::PUSHHANDLER, 3, 0, 0).op(Op::CALLBLOCK, 3, 0).op(Op::POPHANDLER).op(Op::RETURN, 3);
        add("a handler whose value is read after it", a, 4, 0, {});
    }
    {
        Asm a;  // r2 is written inside the protected part only: the handler's way skips it
        a.op(Op::LOADNIL, 1).opbx(Op::CLOSURE, 0, 1)
            .op(Op::PUSHHANDLER, 3, 0, 0).loadi(2, 1).op(Op::CALLBLOCK, 3, 0).op(Op::POPHANDLER).op(Op::RETURN, 2);
        add("a write the handler's way skips", a, 4, 0, {"6 unwritten read"});
    }
    {
        Asm a;  // block 1 captures r1 and r2; r2 was never written
        a.op(Op::LOADNIL, 1).opbx(Op::CLOSURE, 0, 2).op(Op::RETURN, 0);
        add("a closure capturing a register nothing wrote", a, 3, 0, {"1 unwritten read"});
    }
    {
        Asm a;  // r3 after the captures is none of them
        a.op(Op::LOADNIL, 1).op(Op::LOADNIL, 2).opbx(Op::CLOSURE, 0, 2).op(Op::RETURN, 0);
        add("a closure's captures, all written", a, 4, 0, {});
    }
    {
        Asm a;  // r1 at: r2 put: r3 -- r3 never written; r4 after the run is not read
        const uint32_t k = a.k(selector(at_put, 2));
        a.op(Op::LOADNIL, 1).op(Op::LOADNIL, 2).op(Op::SEND, 0, 1, k).op(Op::RETURN, 0);
        add("a send's argument run, one argument unwritten", a, 5, 0, {"2 unwritten read"});
    }
    {
        Asm a;
        const uint32_t k = a.k(selector(print, 0));
        a.op(Op::LOADNIL, 1).op(Op::SEND, 0, 1, k).op(Op::RETURN, 0);
        add("a unary send reads its receiver only", a, 5, 0, {});
    }
    {
        Asm a;  // r5 in a window of 4; an argument run past the window
        const uint32_t k = a.k(selector(at_put, 2));
        a.loadi(5, 1).op(Op::LOADNIL, 2).op(Op::LOADNIL, 3).op(Op::SEND, 0, 2, k).op(Op::RETURN, 0);
        add("registers outside the window", a, 4, 0, {"0 outside window", "3 outside window"});
    }
    {
        Asm a;
        a.jump(5).op(Op::RETURN, 0);
        add("a jump outside the function", a, 1, 1, {"0 bad jump"});
    }
    {
        Asm a;  // the last word goes on past the end
        a.loadi(0, 1);
        add("a way out past the last word", a, 1, 0, {"0 bad jump"});
    }
    {
        Asm a;  // f value: 1 in a block whose cell 0 holds f: the SEND reads r2 from the SELFCALL
        const uint32_t k = a.k(selector(symbols.intern("value:"), 1));
        a.loadi(3, 1).op(Op::SELFCALL, 1, 2, 0).op(Op::SEND, 1, 2, k).op(Op::BLOCKRET, 1);
        RegMethod m = a.done(4, 1);
        m.upvalue_names = {"f"};
        cases.push_back(Case{"a self call and its send", std::move(m), {}});
    }
    {
        Asm a;  // a jump to the SEND that a SELFCALL takes with it
        const uint32_t k = a.k(selector(symbols.intern("value:"), 1));
        a.op(Op::LOADTRUE, 4).jumpif(4, 3).loadi(3, 1).op(Op::SELFCALL, 1, 2, 0).op(Op::SEND, 1, 2, k)
            .op(Op::BLOCKRET, 1);
        RegMethod m = a.done(5, 1);
        m.upvalue_names = {"f"};
        cases.push_back(Case{"a jump into a self call's pair", std::move(m),
                             {"1 bad jump", "4 unwritten read", "4 unwritten read"}});
    }
    {
        Asm a;
        a.loadi(3, 1).op(Op::SELFCALL, 1, 2, 0).op(Op::MOVE, 1, 2).op(Op::BLOCKRET, 1);
        RegMethod m = a.done(4, 1);
        m.upvalue_names = {"f"};
        cases.push_back(Case{"a self call without its send", std::move(m), {"1 bad jump"}});
    }
    {
        Asm a;  // 2-3 is the long form of a conditional jump; 1 jumps into it
        a.op(Op::LOADFALSE, 0).jumpif(0, 2).jumpifnot(0, 2).jump(2).op(Op::LOADNIL, 0).op(Op::RETURN, 0);
        add("a jump into a long conditional jump", a, 1, 0, {"1 bad jump"});
    }
    {
        Asm a;  // <primitive: 60>: A written on the way to the RETURN only
        a.op(Op::LOADSELF, 1).op(Op::PRIMITIVE, 0, 60, opcode::kPrimitiveFallback).op(Op::RETURN, 0)
            .op(Op::LOADNIL, 2).op(Op::RETURN, 2);
        add("a primitive pragma's stub", a, 3, 0, {});
    }
    {
        Asm a;
        a.op(Op::LOADSELF, 1).op(Op::PRIMITIVE, 0, 60, opcode::kPrimitiveFallback).op(Op::RETURN, 0)
            .op(Op::RETURN, 0);
        add("a primitive pragma's fallback reads its result", a, 3, 0, {"3 unwritten read"});
    }
    {
        Asm a;  // a block call hands C arguments: C 1 reads r1, C 0 does not
        a.op(Op::LOADNIL, 0).op(Op::CALLBLOCK, 2, 0, 0).op(Op::CALLBLOCK, 2, 0, 1).op(Op::RETURN, 2);
        add("a block call's arguments", a, 3, 0, {"2 unwritten read"});
    }
    {
        Asm a;  // indices beyond their pools
        const uint32_t small = a.k(NanValue::small_int(3));
        const uint32_t wrong = a.k(selector(at_put, 1));
        a.op(Op::LOADNIL, 1).opbx(Op::LOADK, 0, 3).opbx(Op::NEWSTR, 0, 0).opbx(Op::CLOSURE, 0, 3)
            .op(Op::SEND, 0, 0, small).op(Op::SEND, 0, 0, wrong).op(Op::GETUPVAL, 0, 0, 0).op(Op::RETURN, 0);
        add("indices beyond their pools", a, 2, 0,
            {"1 bad index", "2 bad index", "3 bad index", "4 bad index", "5 bad index", "6 bad index"});
    }
    {
        Asm a;  // the cell is appended on one branch only
        a.op(Op::LOADFALSE, 0).jumpifnot(0, 3).op(Op::NEWUPVAL, 1, 0).op(Op::ADDUPVAL, 1).op(Op::GETUPVAL, 2, 0, 0)
            .op(Op::RETURN, 2);
        add("a cell appended on one branch only", a, 3, 0, {"4 bad index"});
    }
    {
        Asm a;  // a cell over r0 read before r0 was written
        a.op(Op::NEWUPVAL, 1, 0).op(Op::ADDUPVAL, 1).op(Op::GETUPVAL, 2, 0, 0).op(Op::RETURN, 2);
        add("a read through a cell over an unwritten register", a, 3, 0, {"2 unwritten read"});
    }
    {
        Asm a;  // the cell is made first, the register written before the cell is read
        a.op(Op::NEWUPVAL, 1, 0).op(Op::ADDUPVAL, 1).op(Op::LOADNIL, 0).op(Op::GETUPVAL, 2, 0, 0).op(Op::RETURN, 2);
        add("a read through a cell over a written register", a, 3, 0, {});
    }
    {
        Asm a;  // a write through the cell writes r0
        a.op(Op::NEWUPVAL, 1, 0).op(Op::ADDUPVAL, 1).loadi(2, 5).op(Op::SETUPVAL, 0, 2, 0).op(Op::RETURN, 0);
        add("a write through a cell", a, 3, 0, {});
    }
    {
        Asm a;  // a counting loop's zero-step error never goes on
        a.raw(opcode::extended(Ext::ZEROSTEP, 0, 0));
        add("the zero-step error ends the way", a, 1, 0, {});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(found(c.method, blocks, symbols), c.findings) << c.what;
    }
}

}  // namespace
}  // namespace morlix
