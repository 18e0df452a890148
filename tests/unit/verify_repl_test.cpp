// The REPL harness of the verifier of compiled functions
// (tests/verify/repl_session.hpp) on a small session: every input runs in a
// real session, later inputs reaching the classes and globals of earlier
// ones, and the functions of each input's compilation -- a method with
// blocks compiled in line, a block of the input's own, methods compiled
// again for a class defined anew, methods of an input that did not compile
// -- are verified without a finding; and functions and binding records
// broken by hand on their way to the verifier are reported, each at its
// place.  The session compiles as the process does: verify/unit_plain runs
// these tests again with MORLIX_ST_NO_OPT=1.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "repl_session.hpp"
#include "vm/interp/opcode.hpp"

namespace morlix {
namespace {

// Inputs by line: 1 a class and a block (after the prelude's, which this
// input's compilation holds as well), 2-5 a method with blocks in line, 6 a global,
// 7 an input using both with a block of its own, 8 a method with a block in
// an input whose statement does not compile (nothing of it stays), 9 that
// method again, 10 the class defined anew (its methods compiled again for
// the new shape), 11 the instance made before, with both methods.
const std::string kSession =
    "Object subclass: #Counter instanceVariableNames: 'count'. double := [:x | x * 2]. double value: 21\n"
    "Counter >> bump: n\n"
    "    count isNil ifTrue: [count := 0].\n"
    "    1 to: n do: [:i | i even ifTrue: [count := count + i] ifFalse: [count := count - 1]].\n"
    "    ^ count !\n"
    "limit := 10\n"
    "c := Counter new. (c bump: limit) + ((1 to: limit) inject: 0 into: [:a :b | a + b])\n"
    "Counter >> twice ^ [:k | k * 2] value: count ! undefinedName + 1\n"
    "Counter >> twice ^ [:k | k * 2] value: count !\n"
    "Object subclass: #Counter instanceVariableNames: 'step count'\n"
    "(c bump: 2) + c twice\n";

verify::ReplSessionResult run_session(const std::string& text, const verify::ReplSessionOptions& options = {}) {
    std::string buffer = text;
    std::FILE* in = fmemopen(buffer.data(), buffer.size(), "r");
    if (!in) {
        ADD_FAILURE() << "fmemopen failed";
        return {};
    }
    verify::ReplSessionResult r = verify::verify_repl_session(in, options);
    std::fclose(in);
    return r;
}

// The compilation of the input that starts at `line`.
const verify::ReplCompilation* compilation_at(const verify::ReplSessionResult& r, uint32_t line) {
    for (const verify::ReplCompilation& c : r.compilations) {
        if (c.first_line == line) return &c;
    }
    return nullptr;
}

bool verified(const verify::ReplSessionResult& r, uint32_t line, const std::string& function) {
    const verify::ReplCompilation* c = compilation_at(r, line);
    if (!c) return false;
    for (const std::string& f : c->functions) {
        if (f == function) return true;
    }
    return false;
}

TEST(VerifierRepl, SessionRunsAndEveryInputVerifiesClean) {
    const verify::ReplSessionResult r = run_session(kSession);
    EXPECT_EQ(r.problem, "");
    ASSERT_EQ(r.outputs.size(), 8u);
    EXPECT_EQ(r.outputs[0], "=> 42");
    EXPECT_EQ(r.outputs[2], "=> 10");
    // 25 from bump: (30 for the even numbers, 5 taken for the odd ones), 55
    // from the block.
    EXPECT_EQ(r.outputs[3], "=> 80");
    EXPECT_NE(r.outputs[4].find("undefinedName"), std::string::npos) << r.outputs[4];
    // count keeps its 25 through the new shape: bump: 2 makes it 26, twice
    // answers 52.
    EXPECT_EQ(r.outputs[7], "=> 78");
    for (const verify::ReplCompilation& c : r.compilations) {
        EXPECT_EQ(c.report, "") << "the input of lines " << c.first_line << "-" << c.last_line;
    }
    struct Seen {
        uint32_t line;
        const char* function;
    };
    const std::vector<Seen> seen = {
        {1, "main"},
        {1, "block 0 of main"},
        {2, "Counter>>bump:"},
        {6, "main"},
        {7, "main"},
        {7, "block 0 of main"},
        {8, "Counter>>twice"},
        {8, "block 0 of Counter>>twice"},
        {9, "Counter>>twice"},
        {10, "Counter>>bump:"},
        {10, "Counter>>twice"},
        {10, "block 0 of Counter>>twice"},
        {11, "main"},
    };
    for (const Seen& s : seen) {
        EXPECT_TRUE(verified(r, s.line, s.function)) << s.function << " of the input at line " << s.line;
    }
    ASSERT_NE(compilation_at(r, 8), nullptr);
    EXPECT_FALSE(compilation_at(r, 8)->compiled);
    // The prelude's functions are not the first input's.
    ASSERT_NE(compilation_at(r, 1), nullptr);
    EXPECT_EQ(compilation_at(r, 1)->functions, (std::vector<std::string>{"block 0 of main", "main"}));
}

// The first word of the given opcode, or the code's size.
std::size_t find_op(const RegMethod& m, Op op) {
    for (std::size_t i = 0; i < m.code.size(); ++i) {
        if (opcode::op(m.code[i]) == uint8_t(op)) return i;
    }
    return m.code.size();
}

TEST(VerifierRepl, BrokenFunctionsAndRecordsAreReported) {
    // A finding the verifier must make: its line starts with `start` and
    // names `kind`.
    struct Wanted {
        std::string start;
        std::string kind;
    };
    struct Break {
        const char* what;
        uint32_t line;         // the input whose function is broken
        const char* function;  // its name
        // Breaks the function or its record and answers the finding; an
        // empty kind when it found nothing to break.
        std::function<Wanted(RegMethod&, FunctionRecord*)> change;
    };
    const std::vector<Break> breaks = {
        {"a read of a register nothing wrote at the entry", 2, "Counter>>bump:",
         [](RegMethod& m, FunctionRecord*) -> Wanted {
             if (m.num_regs <= m.num_args) return {};
             m.code[0] = opcode::abc(Op::MOVE, m.num_args, m.num_args, 0);
             return {"Counter>>bump:: 0: ", "unwritten read"};
         }},
        {"a block's last word jumping out of it", 1, "block 0 of main",
         [](RegMethod& m, FunctionRecord*) -> Wanted {
             m.code.back() = opcode::jump(5);
             return {"block 0 of main: " + std::to_string(m.code.size() - 1) + ": ", "bad jump"};
         }},
        {"a closure of a block the input does not have", 1, "main",
         [](RegMethod& m, FunctionRecord*) -> Wanted {
             const std::size_t at = find_op(m, Op::CLOSURE);
             if (at == m.code.size()) return {};
             m.code[at] = opcode::asbx(Op::CLOSURE, opcode::a(m.code[at]), opcode::sbx(m.code[at]) + 1);
             return {"main: " + std::to_string(at) + ": ", "bad index"};
         }},
        {"a closure naming the main method of its input", 9, "Counter>>twice",
         [](RegMethod& m, FunctionRecord*) -> Wanted {
             const std::size_t at = find_op(m, Op::CLOSURE);
             if (at == m.code.size()) return {};
             m.code[at] = opcode::asbx(Op::CLOSURE, opcode::a(m.code[at]), opcode::sbx(m.code[at]) - 1);
             return {"Counter>>twice: " + std::to_string(at) + ": ", "bad index"};
         }},
        {"a record reading another binding than the register holds", 2, "Counter>>bump:",
         [](RegMethod&, FunctionRecord* r) -> Wanted {
             if (!r || r->entry.empty()) return {};
             for (std::size_t i = 0; i < r->words.size(); ++i) {
                 for (OperandUse& u : r->words[i].uses) {
                     if (!u.write && u.binding != 0 && u.binding != r->entry[0]) {
                         u.binding = r->entry[0];
                         return {"Counter>>bump:: before the optimizer " + std::to_string(i) + ": ", "wrong binding"};
                     }
                 }
             }
             return {};
         }},
        {"a record whose window is smaller than the registers used", 10, "Counter>>twice",
         [](RegMethod&, FunctionRecord* r) -> Wanted {
             if (!r) return {};
             r->own_regs = 0;
             return {"Counter>>twice: ", "outside window"};
         }},
    };
    for (const Break& b : breaks) {
        SCOPED_TRACE(b.what);
        Wanted wanted;
        verify::ReplSessionOptions options;
        options.tamper = [&](uint32_t line, const std::string& name, RegMethod& m, FunctionRecord* record) {
            if (line == b.line && name == b.function && wanted.kind.empty()) wanted = b.change(m, record);
        };
        const verify::ReplSessionResult r = run_session(kSession, options);
        EXPECT_EQ(r.problem, "");
        ASSERT_FALSE(wanted.kind.empty()) << "nothing to break in " << b.function;
        for (const verify::ReplCompilation& c : r.compilations) {
            if (c.first_line != b.line) {
                EXPECT_EQ(c.report, "") << "the input at line " << c.first_line;
                continue;
            }
            bool found = false;
            std::size_t from = 0;
            while (!found && from < c.report.size()) {
                const std::size_t end = c.report.find('\n', from);
                const std::string line = c.report.substr(from, end - from);
                found = line.rfind(wanted.start, 0) == 0 && line.find(": " + wanted.kind + ": ") != std::string::npos;
                from = end == std::string::npos ? c.report.size() : end + 1;
            }
            EXPECT_TRUE(found) << "wanted a line starting \"" << wanted.start << "\" naming " << wanted.kind << " in\n"
                               << c.report;
        }
    }
}

}  // namespace
}  // namespace morlix
