// Register reuse: scripts and methods far longer than the register window
// compile and run, and reusing registers never makes a frame larger or
// changes the instructions compiled (only their register numbers).
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "compiler_harness.hpp"
#include "compiler_run_harness.hpp"
#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/object/printing.hpp"
#include "vm/program/runner.hpp"

namespace morlix {
namespace {

// The value of a program compiled and run with the prelude, printed, or the
// compile or run error.
std::string run_with_prelude(const std::string& source) {
    auto tokens = Lexer(source).tokenize();
    if (!tokens.ok()) return "lex error";
    auto program = Parser(std::move(tokens.value())).parse_program();
    if (!program.ok()) return "parse error";
    SymbolTable symbols;
    auto ready = runner::compile_program_to_vm_impl(
        program.value(), symbols, source, std::string("long.st"),
        make_shared_sandbox_policy(SandboxMode::Permissive));
    if (!ready.ok()) return "compile error: " + ready.error().to_string();
    auto result = ready.value().vm->run(ready.value().main_method);
    if (!result.ok()) return "run error: " + result.error->to_string();
    return value_to_print_string(*ready.value().vm, result.value);
}

// Statements of every kind: keyword, binary and unary sends, cascades,
// blocks and the inlined forms, accumulating into s, t, oc and d.  {0} stands
// for the statement's number, {1} for it modulo 40.
struct Totals {
    long long s = 0, t = 0, oc = 0;
    std::vector<bool> keys = std::vector<bool>(40, false);
};
struct Form {
    const char* text;
    bool needs_library;
    void (*effect)(int i, Totals& to);
};
const Form kForms[] = {
    {"s := s + (3 max: {0}).\n", true, [](int i, Totals& to) { to.s += std::max(3, i); }},
    {"oc add: 'ab' , '{0}'.\n", true, [](int, Totals& to) { to.oc += 1; }},
    {"s := s + 'x{0}' size.\n", true,
     [](int i, Totals& to) { to.s += 1 + static_cast<long long>(std::to_string(i).size()); }},
    {"oc add: {0}; add: {0} + 1; yourself.\n", true, [](int, Totals& to) { to.oc += 2; }},
    {"s := s + (#(1 2 3) inject: 0 into: [:a :b | a + b]).\n", true,
     [](int, Totals& to) { to.s += 6; }},
    {"d at: #k{1} put: {0}.\n", true, [](int i, Totals& to) { to.keys[i % 40] = true; }},
    {"s := s + ([:x | x * 2] value: {0}).\n", false, [](int i, Totals& to) { to.s += 2LL * i; }},
    {"({0} \\\\ 3 = 0) ifTrue: [s := s + 1] ifFalse: [s := s - 1].\n", false,
     [](int i, Totals& to) { to.s += i % 3 == 0 ? 1 : -1; }},
    {"1 to: 3 do: [:k | s := s + k].\n", false, [](int, Totals& to) { to.s += 6; }},
    {"n := 3. [n > 0] whileTrue: [n := n - 1. s := s + 1].\n", false,
     [](int, Totals& to) { to.s += 3; }},
    {"none ifNil: [t := t + 1] ifNotNil: [:v | t := t + v].\n", false,
     [](int, Totals& to) { to.t += 1; }},
    {"2 timesRepeat: [| u | u := {0} \\\\ 7. s := s + u].\n", false,
     [](int i, Totals& to) { to.s += 2LL * (i % 7); }},
    {"(s > 0 and: [t >= 0]) ifTrue: [t := t + 1].\n", false,
     [](int, Totals& to) { to.t += 1; }},
    {"1 to: 5 by: 2 do: [:k | | w | w := k. t := t + w].\n", false,
     [](int, Totals& to) { to.t += 9; }},
    {"a at: 1 put: {0}; at: 2 put: (a at: 1) + 1. s := s + (a at: 2).\n", false,
     [](int i, Totals& to) { to.s += i + 1; }},
    {"s := s + ({{{0}. 1}} at: 1).\n", false, [](int i, Totals& to) { to.s += i; }},
    // Inlined blocks whose parameters and temporaries all have names of
    // their own.
    {"1 to: 2 do: [:k{0} | s := s + k{0}].\n", false, [](int, Totals& to) { to.s += 3; }},
    {"t >= 0 ifTrue: [| w{0} | w{0} := 2. t := t + w{0}].\n", false,
     [](int, Totals& to) { to.t += 2; }},
    {"{0} ifNotNil: [:v{0} | t := t + 1].\n", false, [](int, Totals& to) { to.t += 1; }},
};

const char* kDeclarations = "| s t oc d n none a |\n"
                            "s := 0. t := 0. a := Array new: 2.\n";

// `count` statements cycling through the forms (those that need the library
// only when `library`), and the totals that running them must give.
std::string statements(int count, bool library, Totals& totals) {
    std::vector<const Form*> forms;
    for (const Form& f : kForms) {
        if (library || !f.needs_library) forms.push_back(&f);
    }
    std::string text = library ? "oc := OrderedCollection new. d := Dictionary new.\n" : "";
    for (int i = 0; i < count; ++i) {
        const Form& f = *forms[static_cast<std::size_t>(i) % forms.size()];
        text += fmt::format(fmt::runtime(f.text), i, i % 40);
        f.effect(i, totals);
    }
    return text;
}

std::string library_totals(const Totals& to) {
    return fmt::format("#({} {} {} {})", to.s, to.t, to.oc,
                       std::count(to.keys.begin(), to.keys.end(), true));
}

TEST(RegisterReuse, ScriptOfTenThousandStatementsRuns) {
    Totals totals;
    std::string source = std::string(kDeclarations) + statements(10000, true, totals) +
                         "{s. t. oc size. d size}\n";
    EXPECT_EQ(run_with_prelude(source), library_totals(totals));
}

TEST(RegisterReuse, MethodOfTwoThousandStatementsRuns) {
    Totals totals;
    std::string source = "Object subclass: #Long instanceVariableNames: ''.\n"
                         "Long >> run\n" +
                         std::string(kDeclarations) + statements(2000, true, totals) +
                         "^ {s. t. oc size. d size} !\n"
                         "Long new run\n";
    EXPECT_EQ(run_with_prelude(source), library_totals(totals));
}

TEST(RegisterReuse, LongScriptRunsTheSameWithAndWithoutOptimizer) {
    Totals totals;
    std::string source =
        std::string(kDeclarations) + statements(3000, false, totals) + "{s. t}\n";
    std::string expected = fmt::format("({} {})", totals.s, totals.t);
    for (bool optimize : {true, false}) {
        ::testing::internal::CaptureStderr();
        auto run = testing_support::run_source(source, optimize);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(run->outcome(), expected) << optimize;
    }
}

// Every function of the prelude and of every script test, compiled with and
// without register reuse (and without the optimizer, so that the words are
// the compiler's own): the same instructions in the same order, and never a
// larger frame.
struct FrameFigures {
    unsigned largest_before = 0;
    unsigned largest_after = 0;
    unsigned long sum_before = 0;
    unsigned long sum_after = 0;
    unsigned functions = 0;
};

// The opcodes of a function.  The main program's result may now land in
// register 0 itself, which leaves out the copy before HALT.
std::vector<uint8_t> opcodes(const RegMethod& m) {
    std::vector<uint8_t> out;
    for (uint32_t w : m.code) out.push_back(opcode::op(w));
    std::size_t n = out.size();
    if (n >= 2 && out[n - 1] == uint8_t(Op::HALT) && out[n - 2] == uint8_t(Op::MOVE) &&
        opcode::a(m.code[n - 2]) == 0) {
        out.erase(out.end() - 2);
    }
    return out;
}

// Functions compiled for the prelude come first in every compilation; a
// script's own start after `skip_methods` methods and `skip_blocks` blocks.
void compare_frames(const std::string& label, const std::string& source, const std::string& dir,
                    std::size_t skip_methods, std::size_t skip_blocks, FrameFigures& figures) {
    auto compile = [&](bool reuse) {
        testing_support::CompileOptions options;
        options.prelude = true;
        options.optimize = false;
        options.reuse_registers = reuse;
        return testing_support::compile_script(source, dir, options);
    };
    // Scripts that test lex and parse errors have nothing to compile.
    try {
        testing_support::parse_or_die(source);
    } catch (const std::runtime_error&) {
        return;
    }
    ::testing::internal::CaptureStderr();
    auto before = compile(false);
    auto after = compile(true);
    ::testing::internal::GetCapturedStderr();
    auto functions = [&](const testing_support::Compilation& c) {
        std::vector<const RegMethod*> out;
        for (std::size_t i = skip_methods; i < c.methods.size(); ++i) out.push_back(&c.methods[i]);
        for (std::size_t i = skip_blocks; i < c.blocks.size(); ++i) out.push_back(&c.blocks[i]);
        if (c.main) out.push_back(&*c.main);
        return out;
    };
    // What compiles without reuse compiles with it; the other way round a
    // script may only fit with reuse, and then there is nothing to compare.
    if (!before->error) {
        EXPECT_FALSE(after->error) << label << ": " << after->error->to_string();
    }
    if (before->error || after->error) {
        return;
    }
    auto old_fns = functions(*before);
    auto new_fns = functions(*after);
    ASSERT_EQ(old_fns.size(), new_fns.size()) << label;
    for (std::size_t i = 0; i < old_fns.size(); ++i) {
        const RegMethod& o = *old_fns[i];
        const RegMethod& n = *new_fns[i];
        EXPECT_LE(n.num_regs, o.num_regs) << label << " function " << i;
        EXPECT_EQ(opcodes(o), opcodes(n)) << label << " function " << i;
        figures.largest_before = std::max<unsigned>(figures.largest_before, o.num_regs);
        figures.largest_after = std::max<unsigned>(figures.largest_after, n.num_regs);
        figures.sum_before += o.num_regs;
        figures.sum_after += n.num_regs;
        ++figures.functions;
    }
}

TEST(RegisterReuse, NoFrameGrowsOverThePreludeAndTheScriptTests) {
    FrameFigures prelude;
    compare_frames("prelude", "", ".", 0, 0, prelude);
    const testing_support::PreludeCounts counts = testing_support::prelude_counts();
    FrameFigures scripts;
    const std::size_t files = testing_support::for_each_script_test(
        [&](const std::string& path, const std::string& text, const std::string& dir) {
            compare_frames(path, text, dir, counts.methods, counts.blocks, scripts);
        });
    ASSERT_GT(files, 0u);
    std::cout << fmt::format(
        "prelude: {} functions, largest frame {} -> {}, registers in all {} -> {}\n"
        "scripts: {} functions, largest frame {} -> {}, registers in all {} -> {}\n",
        prelude.functions, prelude.largest_before, prelude.largest_after, prelude.sum_before,
        prelude.sum_after, scripts.functions, scripts.largest_before, scripts.largest_after,
        scripts.sum_before, scripts.sum_after);
    EXPECT_GT(prelude.functions, 100u);
}

}  // namespace
}  // namespace morlix
