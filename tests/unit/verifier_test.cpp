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

// A function with binding records, written word by word: each word with the
// bindings its register operands read and write, and the bindings declared.
class Recorded {
public:
    // Declares a binding in register r; answers its id.
    uint32_t bind(BindingKind kind, const std::string& name, uint8_t r) {
        rec_.bindings.push_back(BindingDecl{kind, name, r, true});
        return static_cast<uint32_t>(rec_.bindings.size());
    }
    // Appends word w; `reads` and `writes` give (register, binding) pairs.
    Recorded& word(uint32_t w, std::vector<std::pair<uint8_t, uint32_t>> reads = {},
                   std::vector<std::pair<uint8_t, uint32_t>> writes = {}, uint32_t cell = 0) {
        asm_.raw(w);
        WordRecord wr;
        for (auto [r, b] : reads) wr.uses.push_back(OperandUse{r, b, false});
        for (auto [r, b] : writes) wr.uses.push_back(OperandUse{r, b, true});
        wr.cell_binding = cell;
        if (!renames_.empty()) wr.renames = std::exchange(renames_, {});
        rec_.words.push_back(std::move(wr));
        return *this;
    }
    // Before the next word: register r's binding `from` is `to`.
    Recorded& rename(uint8_t r, uint32_t from, uint32_t to) {
        renames_.push_back(Rename{r, from, to});
        return *this;
    }
    Recorded& net_nil(uint8_t r) {
        rec_.net_nils.push_back(r);
        return *this;
    }
    // The function (its window `regs`, `args` parameters whose bindings are
    // `entry`) and its record.
    std::pair<RegMethod, FunctionRecord> done(uint8_t regs, uint8_t args = 0, std::vector<uint32_t> entry = {}) {
        RegMethod m = asm_.done(regs, args);
        rec_.code = m.code;
        rec_.lines = m.line_table;
        rec_.num_args = args;
        rec_.own_regs = regs;
        rec_.entry = std::move(entry);
        return {std::move(m), std::move(rec_)};
    }

private:
    test::Asm asm_;
    FunctionRecord rec_;
    std::vector<Rename> renames_;
};

uint32_t w_abc(Op o, uint32_t a, uint32_t b = 0, uint32_t c = 0) { return opcode::abc(o, a, b, c); }
uint32_t w_loadi(uint32_t a, int32_t v) { return opcode::asbx(Op::LOADI, a, v); }

// The binding rule: each reject is one plausible fault of the compiler, made
// by hand (the faults' own small programs compiled by a compiler with the
// fault give the same findings); the accepts are the shapes the compiler
// makes all the time.
TEST(Verifier, BindingRuleRejectsAndAccepts) {
    struct BCase {
        const char* what;
        std::pair<RegMethod, FunctionRecord> f;
        std::vector<std::string> findings;  // "INDEX KIND" of the binding rule's findings
    };
    std::vector<BCase> cases;
    const auto V = BindingKind::Value;
    {
        // 1 to: 3 do: [:i | n := n + i] whose loop limit's register is given
        // back before the body: the body's sum takes it, the test reads it.
        Recorded f;
        const uint32_t n = f.bind(BindingKind::Temporary, "n", 0);
        const uint32_t i = f.bind(BindingKind::BlockVar, "i", 1);
        const uint32_t limit = f.bind(BindingKind::Loop, "to:do: limit", 2);
        const uint32_t sum = f.bind(V, "", 2);
        const uint32_t test = f.bind(V, "", 3);
        f.word(w_loadi(0, 0), {}, {{0, n}})
            .word(w_loadi(1, 1), {}, {{1, i}})
            .word(w_loadi(2, 3), {}, {{2, limit}})
            .word(opcode::jump(4))
            .word(w_abc(Op::ADD, 2, 0, 1), {{0, n}, {1, i}}, {{2, sum}})
            .word(w_abc(Op::MOVE, 0, 2), {{2, sum}}, {{0, n}})
            .word(w_abc(Op::ADDI, 1, 1, 1), {{1, i}}, {{1, i}})
            .word(w_abc(Op::LE, 3, 1, 2), {{1, i}, {2, limit}}, {{3, test}})
            .word(w_abc(Op::JUMPIFNOT, 0, 3, 2), {{3, test}})
            .word(opcode::jump(-5))
            .word(w_abc(Op::RETURN, 0), {{0, n}});
        cases.push_back({"a loop limit's register taken by a value of the body", f.done(4), {"7 wrong binding"}});
    }
    // A loop's cell for t renewed over another register: the one after t's,
    // and one past the window.
    auto renewed_over = [&](uint8_t reg) {
        Recorded f;
        const uint32_t t = f.bind(BindingKind::BlockVar, "t", 1);
        const uint32_t cell = f.bind(BindingKind::Special, "prologue scratch", 0);
        f.word(w_abc(Op::NEWUPVAL, 0, 1), {}, {{0, cell}}, t)
            .word(w_abc(Op::ADDUPVAL, 0), {{0, cell}})
            .word(w_loadi(1, 5), {}, {{1, t}})
            .word(w_abc(Op::RENEWUPVAL, 0, reg, 0), {}, {}, t)
            .word(w_abc(Op::RETURN, 1), {{1, t}});
        return f.done(3);
    };
    cases.push_back({"a cell renewed over another register", renewed_over(2), {"3 wrong cell"}});
    cases.push_back(
        {"a cell renewed over a register past the window", renewed_over(9), {"3 outside window", "3 wrong cell"}});
    {
        // | a b | ... [a := ...] with a's cell opened over b's register.
        Recorded f;
        const uint32_t a = f.bind(BindingKind::Temporary, "a", 0);
        const uint32_t b = f.bind(BindingKind::Temporary, "b", 1);
        const uint32_t box = f.bind(V, "", 2);
        f.word(w_abc(Op::LOADNIL, 0), {}, {{0, a}})
            .word(w_abc(Op::NEWUPVAL, 2, 1), {}, {{2, box}}, a)
            .word(w_abc(Op::ADDUPVAL, 2), {{2, box}})
            .word(w_abc(Op::LOADNIL, 1), {}, {{1, b}})
            .word(w_abc(Op::GETUPVAL, 2, 0, 0), {}, {{2, box}}, a)
            .word(w_abc(Op::RETURN, 2), {{2, box}});
        cases.push_back({"a cell opened over another binding's register", f.done(3), {"1 wrong cell", "4 wrong binding"}});
    }
    {
        // f ifTrue: [w := 1]. ^ w -- w's nil dropped where its register held
        // an earlier value.
        Recorded f;
        const uint32_t flag = f.bind(BindingKind::Temporary, "f", 0);
        const uint32_t early = f.bind(V, "", 1);
        const uint32_t w = f.bind(BindingKind::Assigned, "w", 1);
        f.word(w_abc(Op::LOADFALSE, 0), {}, {{0, flag}})
            .word(w_loadi(1, 7), {}, {{1, early}})
            .word(w_abc(Op::JUMPIFNOT, 0, 0, 2), {{0, flag}})
            .word(w_loadi(1, 1), {}, {{1, w}})
            .word(w_abc(Op::RETURN, 1), {{1, w}});
        cases.push_back({"a name's nil dropped", f.done(2), {"4 wrong binding"}});
    }
    {
        // {3 * 8. true ifFalse: [9]} with the conditional's nil dropped: the
        // result's register still holds the product on the way that skips.
        Recorded f;
        const uint32_t product = f.bind(V, "", 1);
        const uint32_t test = f.bind(V, "", 0);
        const uint32_t result = f.bind(V, "", 1);
        f.word(w_loadi(1, 24), {}, {{1, product}})
            .word(w_abc(Op::LOADTRUE, 0), {}, {{0, test}})
            .word(w_abc(Op::JUMPIF, 0, 0, 2), {{0, test}})
            .word(w_loadi(1, 9), {}, {{1, result}})
            .word(w_abc(Op::RETURN, 1), {{1, result}});
        cases.push_back({"a result not set on one path", f.done(2), {"4 wrong binding"}});
    }
    {
        // A counter put in a register no binding holds.
        Recorded f;
        f.word(w_loadi(1, 0), {}, {{1, 0}}).word(w_abc(Op::RETURN, 1), {{1, 0}});
        cases.push_back({"a register no binding holds", f.done(2), {"0 no binding", "1 no binding"}});
    }
    {
        // A variable of a form in a loop that ran no time, read after it.
        Recorded f;
        const uint32_t test = f.bind(V, "", 0);
        const uint32_t t = f.bind(BindingKind::BlockVar, "t", 1);
        f.word(w_abc(Op::LOADFALSE, 0), {}, {{0, test}})
            .word(w_abc(Op::JUMPIFNOT, 0, 0, 2), {{0, test}})
            .word(w_loadi(1, 1), {}, {{1, t}})
            .word(w_abc(Op::RETURN, 1), {{1, t}});
        cases.push_back({"a variable read where nothing wrote it", f.done(2), {"3 unwritten read"}});
    }
    {
        // A read through the cell of another variable.
        Recorded f;
        const uint32_t a = f.bind(BindingKind::Temporary, "a", 0);
        const uint32_t b = f.bind(BindingKind::Temporary, "b", 1);
        const uint32_t box = f.bind(V, "", 2);
        f.word(w_abc(Op::LOADNIL, 0), {}, {{0, a}})
            .word(w_abc(Op::LOADNIL, 1), {}, {{1, b}})
            .word(w_abc(Op::NEWUPVAL, 2, 0), {}, {{2, box}}, a)
            .word(w_abc(Op::ADDUPVAL, 2), {{2, box}})
            .word(w_abc(Op::GETUPVAL, 2, 0, 0), {}, {{2, box}}, b)
            .word(w_abc(Op::RETURN, 2), {{2, box}});
        cases.push_back({"a read through another variable's cell", f.done(3), {"4 wrong cell"}});
    }
    {
        // A loop's slot renewed for another binding on one of two paths.
        Recorded f;
        const uint32_t a = f.bind(BindingKind::BlockVar, "a", 1);
        const uint32_t b = f.bind(BindingKind::BlockVar, "b", 2);
        const uint32_t cell = f.bind(BindingKind::Special, "prologue scratch", 0);
        f.word(w_abc(Op::NEWUPVAL, 0, 1), {}, {{0, cell}}, a)
            .word(w_abc(Op::ADDUPVAL, 0), {{0, cell}})
            .word(w_abc(Op::LOADNIL, 1), {}, {{1, a}})
            .word(w_abc(Op::LOADNIL, 2), {}, {{2, b}})
            .word(w_abc(Op::JUMPIFNOT, 0, 1, 2), {{1, a}})
            .word(w_abc(Op::RENEWUPVAL, 0, 2, 0), {}, {}, b)
            .word(w_abc(Op::RETURN, 1), {{1, a}});
        cases.push_back({"paths meeting with a slot for two cells", f.done(3), {"6 wrong cell"}});
    }
    {
        Recorded f;
        const uint32_t v = f.bind(V, "", 0);
        f.word(w_abc(Op::LOADNIL, 0), {}, {{0, v}}).word(w_abc(Op::RETURN, 0), {{0, v}}).net_nil(1);
        cases.push_back({"the last safety net gave a register nil", f.done(2), {"0 net nil"}});
    }
    // Accepts.
    {
        // x := 3. ^ x -- the value's register becomes x's.
        Recorded f;
        const uint32_t three = f.bind(V, "", 0);
        const uint32_t x = f.bind(BindingKind::Assigned, "x", 0);
        f.word(w_loadi(0, 3), {}, {{0, three}}).rename(0, three, x).word(w_abc(Op::RETURN, 0), {{0, x}});
        cases.push_back({"a value that becomes a variable", f.done(1), {}});
    }
    {
        // c ifTrue: [| t | t := 1]. ^ t -- t set to nil before the test.
        Recorded f;
        const uint32_t c = f.bind(BindingKind::Parameter, "c", 0);
        const uint32_t t = f.bind(BindingKind::BlockVar, "t", 1);
        f.word(w_abc(Op::LOADNIL, 1), {}, {{1, t}})
            .word(w_abc(Op::JUMPIFNOT, 0, 0, 2), {{0, c}})
            .word(w_loadi(1, 1), {}, {{1, t}})
            .word(w_abc(Op::RETURN, 1), {{1, t}});
        cases.push_back({"a variable set to nil before its form", f.done(2, 1, {c}), {}});
    }
    {
        // A cell over its variable's register, written and read through.
        Recorded f;
        const uint32_t a = f.bind(BindingKind::Temporary, "a", 0);
        const uint32_t box = f.bind(V, "", 1);
        const uint32_t five = f.bind(V, "", 2);
        const uint32_t got = f.bind(V, "", 2);
        f.word(w_abc(Op::LOADNIL, 0), {}, {{0, a}})
            .word(w_abc(Op::NEWUPVAL, 1, 0), {}, {{1, box}}, a)
            .word(w_abc(Op::ADDUPVAL, 1), {{1, box}})
            .word(w_loadi(2, 5), {}, {{2, five}})
            .word(w_abc(Op::SETUPVAL, 0, 2, 0), {{2, five}}, {}, a)
            .word(w_abc(Op::GETUPVAL, 2, 0, 0), {}, {{2, got}}, a)
            .word(w_abc(Op::RETURN, 2), {{2, got}});
        cases.push_back({"a variable written and read through its cell", f.done(3), {}});
    }
    for (const BCase& c : cases) {
        std::vector<verify::Finding> out;
        verify::verify_bindings(c.f.second, c.f.first, "f", verify::Surroundings{}, out);
        std::vector<std::string> got;
        for (const verify::Finding& x : out) got.push_back(std::to_string(x.index) + " " + x.kind);
        EXPECT_EQ(got, c.findings) << c.what;
    }
}

TEST(Verifier, KnownCalleesTakeTheArgumentsHandedThem) {
    const std::vector<RegMethod> blocks = {block_method(0, 0), block_method(0, 1)};
    verify::Surroundings s;
    s.blocks = &blocks;
    auto kinds = [&](const RegMethod& m) {
        std::vector<std::string> out;
        for (const verify::Finding& f : verify::verify_function(m, "f", s)) out.push_back(std::to_string(f.index) + " " + f.kind);
        return out;
    };
    test::Asm one;  // [...] on: ... with the protected block handed one argument it does not take
    one.opbx(Op::CLOSURE, 0, 1).op(Op::LOADNIL, 1).op(Op::CALLBLOCK, 2, 0, 1).op(Op::RETURN, 2);
    EXPECT_EQ(kinds(one.done(3, 0)), std::vector<std::string>{"2 bad call"});
    test::Asm fits;  // a block of one parameter called with none, or with its one
    fits.opbx(Op::CLOSURE, 0, 2).op(Op::CALLBLOCK, 2, 0, 0).op(Op::LOADNIL, 1).op(Op::CALLBLOCK, 2, 0, 1)
        .op(Op::RETURN, 2);
    EXPECT_TRUE(kinds(fits.done(3, 0)).empty());
}

}  // namespace
}  // namespace morlix
