// Compiler behaviour: errors and their texts, limits, jump patching, the
// constant pools, upvalue slots, line numbers and the primitive pragma stub.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "compiler_harness.hpp"
#include "stack_thread.hpp"
#include "vm/interp/opcode.hpp"

namespace morlix {
namespace {

using testing_support::compile_source;
using testing_support::CompileOptions;

CompileOptions no_opt() {
    CompileOptions o;
    o.optimize = false;
    return o;
}

std::string repeat(const std::string& piece, int n, const std::string& sep) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += sep;
        out += piece;
    }
    return out;
}

const RegMethod& method_named(const testing_support::Compilation& c, const std::string& sel) {
    for (const RegMethod& m : c.methods) {
        if (c.symbols.name(m.selector_id) == sel) return m;
    }
    throw std::runtime_error("no method " + sel);
}

// A keyword message to a builtin service class named in the source loads the
// class straight into the send's window; the same message to a parenthesized
// receiver (never a named receiver) compiles as an ordinary send.  Only the
// listed selectors take the named form.
TEST(NamedReceivers, ServiceClassKeywordSends) {
    const std::pair<const char*, bool> cases[] = {
        {"Csv parse: 'x'", true},
        {"Csv read: 'x'", false},
        {"Env at: 'x'", true},
        {"File anything: 'x'", true},
        {"Path join: 'x'", true},
        {"Yaml parse: 'x'", true},
        {"Toml parse: 'x'", true},
        {"Sha2 hash512: 'x'", true},
        {"Sha2 md5: 'x'", false},
        {"Hmac sha256: 'x' key: 'k'", true},
        {"Hmac sha256: 'x'", false},
        {"Http post: 'u' body: 'b' headers: 1", true},
        {"Http head: 'u'", false},
        {"Base64 decode: 'x'", true},
        {"Sqlite openWith: 'x'", true},
        {"Random nextInt: 5", true},
        {"Random seed: 5", false},
        {"DateTime parse: 'x'", true},
        {"Template render: 'a' with: 1", true},
        {"Process output: 'a' args: 1", true},
        {"Process spawn: 'a'", false},
        {"Json parse: 'x'", false},
    };
    for (const auto& [source, named] : cases) {
        const std::string text(source);
        const std::size_t space = text.find(' ');
        const std::string plain = "(" + text.substr(0, space) + ")" + text.substr(space);
        auto a = compile_source(text);
        auto b = compile_source(plain);
        ASSERT_FALSE(a->error) << source;
        ASSERT_FALSE(b->error) << plain;
        EXPECT_EQ(a->listing() != b->listing(), named) << source << "\n" << a->listing();
    }
}

TEST(CompileErrors, TextsAndDebugForms) {
    auto undefined = compile_source("y printNl");
    ASSERT_TRUE(undefined->error);
    EXPECT_EQ(undefined->error->to_string(), "Compile error: undefined identifier 'y'");
    EXPECT_EQ(undefined->error->debug_string(), "UndefinedIdentifier(\"y\")");

    auto qualified = compile_source("Foo.Bar new");
    ASSERT_TRUE(qualified->error);
    EXPECT_EQ(qualified->error->to_string(),
              "Compile error: cannot resolve Foo.Bar - module or class not found");
    EXPECT_EQ(qualified->error->debug_string(),
              "ModuleNotFound { module: \"Foo\", name: \"Bar\" }");
}

TEST(CompileErrors, AssignmentDeclaresButReadingUndeclaredFails) {
    auto ok = compile_source("x := 3. x + 1");
    EXPECT_FALSE(ok->error);
    auto bad = compile_source("x := y");
    ASSERT_TRUE(bad->error);
    EXPECT_EQ(bad->error->to_string(), "Compile error: undefined identifier 'y'");
}

TEST(CompileErrors, BlockCapturingSeventeenVariables) {
    auto names = [](int n) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) v.push_back(fmt::format("a{}", i));
        return v;
    };
    auto source = [&](int n) {
        auto v = names(n);
        return "| " + fmt::format("{}", fmt::join(v, " ")) + " | [" +
               fmt::format("{}", fmt::join(v, " + ")) + "]";
    };
    EXPECT_FALSE(compile_source(source(16))->error);
    auto out = compile_source(source(17));
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->to_string(),
              "Compile error: block captures too many variables (17 > 16)");
    EXPECT_EQ(out->error->debug_string(), "TooManyUpvalues { count: 17, max: 16 }");
}

TEST(CompileErrors, RegisterLimitAbandonsTheWholeCompilation) {
    std::string temps;
    for (int i = 0; i < 260; ++i) temps += fmt::format(" t{}", i);
    std::string source = "Object subclass: #R instanceVariableNames: ''.\n"
                         "R >> big |" + temps + " | ^ 1 !\n"
                         "R >> small ^ 2 !\n"
                         "3";
    ::testing::internal::CaptureStderr();
    auto out = compile_source(source);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->to_string(),
              "Compiler error: register limit exceeded (max 256). Split this method/script into "
              "smaller pieces.");
    EXPECT_TRUE(out->error->is<CompileError::Stopped>());
    // Nothing after the stop was compiled, and it is no "Error compiling" line.
    EXPECT_TRUE(out->methods.empty());
    EXPECT_EQ(err, "");
}

// Loops nested so deep that a method needs nearly every register: keeping
// their Float literals in registers of their own must not push it over the
// limit (it compiles with each literal loaded where used), and one level more
// stops as it always did.
TEST(CompileErrors, LoopConstantsNeverCostTheRegisterLimit) {
    auto nested = [](int depth) {
        std::string body = "x := x + 0.5";
        for (int i = 0; i < depth; ++i) {
            body = fmt::format("[ x < {} ] whileTrue: [ {}. x := x + {}.25 ]", i + 1, body, i);
        }
        return body;
    };
    for (bool in_method : {false, true}) {
        auto source = [&](int depth) {
            if (!in_method) return "| x | x := 0. " + nested(depth) + ". x";
            return "Object subclass: #N instanceVariableNames: ''.\nN >> run | x | x := 0. " + nested(depth) +
                   ". ^ x !\nN new run";
        };
        auto fits = compile_source(source(252));
        EXPECT_FALSE(fits->error) << fits->error->to_string();
        ::testing::internal::CaptureStderr();
        auto over = compile_source(source(253));
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(over->error);
        EXPECT_TRUE(over->error->is<CompileError::Stopped>());
    }
}

TEST(CompileErrors, FailingMethodIsReportedAndSkipped) {
    std::string source = "Object subclass: #Foo instanceVariableNames: ''.\n"
                         "Foo >> bar ^ zork !\n"
                         "Foo >> baz\n  ^ 2 !\n"
                         "1";
    ::testing::internal::CaptureStderr();
    auto out = compile_source(source);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(out->error);
    EXPECT_EQ(err, "Error compiling Foo>>#bar: Compile error: undefined identifier 'zork'\n");
    ASSERT_EQ(out->methods.size(), 1u);
    const RegMethod& baz = out->methods[0];
    EXPECT_EQ(out->symbols.name(baz.selector_id), "baz");
    EXPECT_EQ(baz.code.size(), baz.line_table.size());
    EXPECT_EQ(baz.line_table.front(), 4u);
}

// y := x for an undeclared y gives y a register of its own: changing y later
// leaves x alone.
TEST(CompilerMends, AssignmentOfAVariableDoesNotAlias) {
    auto out = compile_source("x := 3. y := x. y := 4. x", no_opt());
    ASSERT_FALSE(out->error);
    std::map<std::string, uint8_t> regs(out->main->local_names.begin(),
                                        out->main->local_names.end());
    EXPECT_NE(regs.at("x"), regs.at("y"));
    EXPECT_EQ(listing_with_lines(*out->main),
              "   0: LOADI(r0, r0, r3)  ; line 1\n"
              "   1: MOVE(r1, r0, r0)  ; line 1\n"
              "   2: LOADI(r2, r0, r4)  ; line 1\n"
              "   3: MOVE(r1, r2, r0)  ; line 1\n"
              "   4: HALT(r0, r0, r0)  ; line 1\n");
}

TEST(CompilerMends, DeepNestingIsACompileError) {
    Expr e{ast::Integer{1}, Span{}};
    for (int i = 0; i < 5000; ++i) {
        e = Expr{ast::Parenthesized{Box<Expr>(std::move(e))}, Span{}};
    }
    Program p;
    p.statements.push_back(std::move(e));
    SymbolTable symbols;
    NullResolver resolver;
    RegCompiler c(symbols, resolver);
    auto result = c.compile_program(p);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(),
              "Compile error: expression nested too deeply (more than 1000 levels)");
}

// Trees as deep as the parser accepts (1000 levels) compile, and so do send
// chains of any length, in a loop: 50,000 links of every kind compile on a
// stack that a recursion per link would overflow many times over.  The
// trees are built by hand so that only the compiler is exercised.
TEST(CompilerMends, DeepButParsableExpressionsAndLongChainsCompile) {
    auto x = [] { return Expr{ast::Identifier{"x"}, Span{}}; };
    Expr chain = x();
    for (int i = 0; i < 50000; ++i) {
        Message plus{ast::BinaryMessage{"+", Box<Expr>(x())}, Span{}};
        chain = Expr{ast::MessageSend{Box<Expr>(std::move(chain)), std::move(plus)}, Span{}};
        if (i % 3 == 0) {
            chain = Expr{ast::MessageSend{Box<Expr>(std::move(chain)), Message{ast::UnaryMessage{"abs"}, Span{}}},
                         Span{}};
        } else if (i % 3 == 1) {
            ast::Cascade cascade{Box<Expr>(std::move(chain)), {}};
            cascade.messages.push_back(Message{ast::UnaryMessage{"yourself"}, Span{}});
            cascade.messages.push_back(Message{ast::UnaryMessage{"abs"}, Span{}});
            chain = Expr{std::move(cascade), Span{}};
        }
    }
    Expr parens{ast::Integer{1}, Span{}};
    for (int i = 0; i < 990; ++i) {
        parens = Expr{ast::Parenthesized{Box<Expr>(std::move(parens))}, Span{}};
    }
    auto compiles = [](Expr e) {
        Program p;
        p.statements.push_back(Expr{ast::Assign{"x", Box<Expr>(Expr{ast::Integer{1}, Span{}})}, Span{}});
        p.statements.push_back(std::move(e));
        SymbolTable symbols;
        NullResolver resolver;
        RegCompiler c(symbols, resolver);
        auto result = c.compile_program(p);
        EXPECT_TRUE(result.ok()) << result.error().to_string();
    };
    compiles(std::move(parens));
    testing_support::on_stack_of(1u << 20, [&] { compiles(std::move(chain)); });
}

TEST(CompilerMends, SuperclassCycleIsReportedAndBroken) {
    std::string source = "A subclass: #B instanceVariableNames: 'x'.\n"
                         "B subclass: #A instanceVariableNames: 'y'.\n"
                         "A >> foo ^ y !\n"
                         "1";
    auto out = compile_source(source);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->to_string(), "Compile error: superclass cycle involving class 'B'");
    auto ivars = out->compiler->get_all_ivars("A");
    EXPECT_EQ(ivars.size(), 2u);
    for (const BuiltClass& c : out->compiler->build_classes()) {
        if (c.name == "A" || c.name == "B") {
            EXPECT_FALSE(c.record.superclass) << c.name;
        }
    }
}

TEST(CompilerMends, LongArraysAreNotTruncated) {
    std::vector<std::string> items;
    for (int i = 0; i < 300; ++i) items.push_back(std::to_string(i));
    for (std::string source : {"{" + fmt::format("{}", fmt::join(items, ". ")) + "}",
                               "#(" + fmt::format("{}", fmt::join(items, " ")) + ")"}) {
        auto out = compile_source(source, no_opt());
        ASSERT_FALSE(out->error);
        // The count comes from a register (C = 0) holding 300.
        EXPECT_EQ(opcode::text(out->main->code[0]), "LOADI(r1, r1, r44)");
        EXPECT_EQ(opcode::text(out->main->code[1]), "NEWARR(r0, r1, r0)");
        int puts = 0;
        for (uint32_t w : out->main->code) puts += opcode::op(w) == uint8_t(Op::ARRPUT);
        EXPECT_EQ(puts, 300);
    }
}

// Texts of the constants that LOADK loads and that SEND names, in order.
std::vector<std::string> named_constants(const testing_support::Compilation& c,
                                         const RegMethod& m) {
    std::vector<std::string> out;
    for (uint32_t w : m.code) {
        Op o = Op(opcode::op(w));
        std::size_t k;
        if (o == Op::LOADK) {
            k = w & 0xFFFF;
        } else if (o == Op::SEND) {
            k = opcode::c(w);
        } else {
            continue;
        }
        out.push_back(c.symbols.name(m.constants.at(k).as_symbol()));
    }
    return out;
}

TEST(CompilerMends, SelectorsStayAddressableBeyond256Constants) {
    std::string source;
    for (int i = 0; i < 300; ++i) source += fmt::format("#s{}. ", i);
    source += "3 zork. #s299 yourself. 4 s5";
    auto out = compile_source(source, no_opt());
    ASSERT_FALSE(out->error);
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) expected.push_back(fmt::format("s{}", i));
    expected.push_back("zork");
    expected.push_back("s299");
    expected.push_back("s5");
    EXPECT_EQ(named_constants(*out, *out->main), expected);
}

TEST(CompilerMends, TooManySelectorsIsAnError) {
    std::string source;
    for (int i = 0; i < 257; ++i) source += fmt::format("3 sel{}. ", i);
    auto out = compile_source(source);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->to_string(),
              "Compile error: too many selectors and global names in one method or block (max "
              "256)");
}

TEST(CompilerMends, TooManyConstantsIsAnError) {
    std::string source;
    for (int i = 0; i < 32769; ++i) source += fmt::format("{}.5. ", i);
    auto out = compile_source(source);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->to_string(),
              "Compile error: too many constants in one method or block (max 32768)");
    std::string strings;
    for (int i = 0; i < 32769; ++i) strings += fmt::format("'{}'. ", i);
    auto out2 = compile_source(strings);
    ASSERT_TRUE(out2->error);
    EXPECT_EQ(out2->error->to_string(),
              "Compile error: too many string literals in one method or block (max 32768)");
}

TEST(ConstantPool, EqualWordsShareOneEntry) {
    auto out = compile_source("a := 40000. b := 40000. c := 0.0. d := -0.0. #foo. 3 foo",
                              no_opt());
    ASSERT_FALSE(out->error);
    const auto& k = out->main->constants;
    ASSERT_EQ(k.size(), 4u);  // 40000, 0.0, -0.0, #foo shared with the selector foo
    EXPECT_EQ(k[0].bits(), 0xFFFC000000009C40ull);
    EXPECT_NE(k[1].bits(), k[2].bits());
}

// Compiled without the optimizer, so the patched forms show as emitted.
std::string branch_method(int statements) {
    return "Object subclass: #J instanceVariableNames: ''.\n"
           "J >> m: x | y | x ifTrue: [" + repeat("y := x", statements, ". ") + "] !\n1";
}

TEST(JumpPatching, DistanceOf127KeepsTheShortForm) {
    auto out = compile_source(branch_method(125), no_opt());
    const RegMethod& m = method_named(*out, "m:");
    // LOADNIL y; LOADNIL r; JUMPIFNOT x ...
    EXPECT_EQ(opcode::text(m.code[2]), "JUMPIFNOT(r0, r0, r127)");
}

TEST(JumpPatching, DistanceOf128TakesTheLongForm) {
    auto shorter = compile_source(branch_method(125), no_opt());
    auto out = compile_source(branch_method(126), no_opt());
    const RegMethod& m = method_named(*out, "m:");
    EXPECT_EQ(opcode::text(m.code[2]), "JUMPIF(r0, r0, r2)");
    EXPECT_EQ(m.code[3], opcode::jump(128));
    EXPECT_EQ(m.line_table[3], m.line_table[2]);
    EXPECT_EQ(m.code.size(), method_named(*shorter, "m:").code.size() + 2);
    EXPECT_EQ(m.code.size(), m.line_table.size());
}

// Position of the first word that loads `marker` as an immediate (the loops
// below read it as a receiver, which is loaded where it is used, not before
// the loop as an operand would be).
std::size_t marker_position(const RegMethod& m, int marker) {
    for (std::size_t i = 0; i < m.code.size(); ++i) {
        if (opcode::op(m.code[i]) == uint8_t(Op::LOADI) && opcode::sbx(m.code[i]) == marker) {
            return i;
        }
    }
    throw std::runtime_error("no marker");
}

// Target of the last backward JUMP.
std::size_t back_jump_target(const RegMethod& m) {
    for (std::size_t i = m.code.size(); i-- > 0;) {
        uint32_t w = m.code[i];
        if (opcode::op(w) == uint8_t(Op::JUMP) && opcode::sj(w) < 0) {
            return static_cast<std::size_t>(static_cast<int64_t>(i) + opcode::sj(w));
        }
    }
    throw std::runtime_error("no back jump");
}

TEST(JumpPatching, LongLoopBodyKeepsItsBackJumpOnTheLoopStart) {
    std::string source = "Object subclass: #J instanceVariableNames: ''.\n"
                         "J >> m: x | y | [12345 < x] whileTrue: [" + repeat("y := x", 200, ". ") +
                         ". x := x - 1] !\n1";
    auto out = compile_source(source);
    const RegMethod& m = method_named(*out, "m:");
    EXPECT_EQ(back_jump_target(m), marker_position(m, 12345));
}

TEST(JumpPatching, LoopInsideALongBranchKeepsItsBackJump) {
    // The branch's long form inserts a word before the whole loop; the loop's
    // back jump moved with it and must not be adjusted.
    std::string source = "Object subclass: #J instanceVariableNames: ''.\n"
                         "J >> m: x | y | x ifTrue: [" + repeat("y := x", 130, ". ") +
                         ". [12345 < x] whileTrue: [x := x - 1]] !\n1";
    auto out = compile_source(source, no_opt());
    const RegMethod& m = method_named(*out, "m:");
    EXPECT_EQ(opcode::op(m.code[3]), uint8_t(Op::JUMP));
    EXPECT_EQ(back_jump_target(m), marker_position(m, 12345));
}

TEST(JumpPatching, LongAndKeepsItsSkipJump) {
    std::string source = "x := true. z := x and: [" + repeat("y := x", 130, ". ") + "]. z";
    auto out = compile_source(source, no_opt());
    ASSERT_FALSE(out->error);
    const auto& code = out->main->code;
    // LOADTRUE; LOADNIL y (declared inside the block: nil from before the
    // statement on); JUMPIF x +2 (inverted); JUMP to the LOADFALSE; body;
    // JUMP +2; LOADFALSE.
    EXPECT_EQ(opcode::op(code[1]), uint8_t(Op::LOADNIL));
    EXPECT_EQ(opcode::text(code[2]), "JUMPIF(r0, r0, r2)");
    std::size_t false_at = static_cast<std::size_t>(3 + opcode::sj(code[3]));
    EXPECT_EQ(opcode::op(code[false_at]), uint8_t(Op::LOADFALSE));
    EXPECT_EQ(code[false_at - 1], opcode::jump(2));
}

// Upvalue cells are made once, by the function's prologue, whatever runs
// later: a loop or a branch cannot shift the slots that the code addresses.
TEST(UpvalueSlots, LateBoxesAreMadeOnceAtTheStart) {
    std::string source =
        "blocks := OrderedCollection new.\n"
        "f := [:c | | a b | a := 1. b := 2.\n"
        "  c ifTrue: [blocks add: [a]].\n"
        "  1 to: 3 do: [:i | | j | j := i. blocks add: [j + b]. j := j + 1].\n"
        "  [a < 5] whileTrue: [| t | t := a. blocks add: [t]. t := 0. a := a + 1].\n"
        "  blocks].\n"
        "f value: false";
    for (bool optimize : {true, false}) {
        CompileOptions o;
        o.optimize = optimize;
        auto out = compile_source(source, o);
        ASSERT_FALSE(out->error) << out->error->to_string();
        const RegMethod& f = out->blocks.back();
        // Outer cell (blocks) from CLOSURE, then a, j, t made by the prologue
        // (each assigned again after a block refers to it); b, assigned once
        // before any block refers to it, is captured by value.
        std::size_t adds = 0;
        for (std::size_t i = 0; i < f.code.size(); ++i) {
            if (opcode::op(f.code[i]) == uint8_t(Op::ADDUPVAL)) {
                EXPECT_EQ(i, 2 * adds + 1) << "ADDUPVAL outside the prologue";
                ++adds;
            }
        }
        EXPECT_EQ(adds, 3u);
        // Every slot addressed exists: 1 handed in + 3 appended.
        std::size_t value_cells = 0;
        for (uint32_t w : f.code) {
            Op op = Op(opcode::op(w));
            if (op == Op::GETUPVAL || op == Op::SETUPVAL || op == Op::GETUPVALREF) {
                EXPECT_LT(opcode::c(w), 4);
            }
            if (op == Op::NEWUPVAL && opcode::c(w) == opcode::kUpvalueClosedOnValue) ++value_cells;
        }
        EXPECT_EQ(value_cells, 1u);
    }
}

TEST(UpvalueSlots, TooManyCellsInOneFunctionIsAnError) {
    std::string temps, blocks;
    for (int i = 0; i < 17; ++i) {
        temps += fmt::format(" v{}", i);
        blocks += fmt::format("[v{}]. ", i);
    }
    auto out = compile_source("|" + temps + " | " + blocks);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(out->error->to_string(),
              "Compile error: block captures too many variables (17 > 16)");
}

TEST(LineNumbers, CountLineFeedsBeforeTheExpression) {
    // Words emitted after an inner expression carry the inner one's line.
    auto out = compile_source("x := 1.\n\ny := x +\n 300.\ny", no_opt());
    ASSERT_FALSE(out->error);
    EXPECT_EQ(out->main->line_table, (std::vector<uint32_t>{1, 4, 4, 5, 5}));
    SymbolTable symbols;
    NullResolver resolver;
    RegCompiler c(symbols, resolver);
    auto p = testing_support::parse_or_die("x := 1.\ny := 2");
    auto m = c.compile_program(p);
    ASSERT_TRUE(m.ok());
    for (uint32_t line : m->line_table) EXPECT_EQ(line, 0u);
}

TEST(PrimitivePragma, StubThenTemporariesThenFallback) {
    auto out = compile_source(
        "Object subclass: #Q instanceVariableNames: ''.\n"
        "Q >> at: i put: v | t | <primitive: 61> t := 9. ^ t !\n1",
        no_opt());
    const RegMethod& m = method_named(*out, "at:put:");
    EXPECT_EQ(listing_plain(m),
              "   0: LOADSELF(r3, r0, r0)\n"
              "   1: MOVE(r4, r0, r0)\n"
              "   2: MOVE(r5, r1, r0)\n"
              "   3: PRIMITIVE(r2, r61, r130)\n"
              "   4: RETURN(r2, r0, r0)\n"
              "   5: LOADNIL(r6, r0, r0)\n"
              "   6: LOADI(r7, r0, r9)\n"
              "   7: MOVE(r6, r7, r0)\n"
              "   8: RETURN(r6, r0, r0)\n"
              "   9: RETURN(r6, r0, r0)\n");
    EXPECT_EQ(m.num_args, 2);
}

TEST(MethodBodies, AreOptimizedAndKeepThePrimitiveStubWhole) {
    auto out = compile_source(
        "Object subclass: #Q instanceVariableNames: ''.\n"
        "Q >> m: x | y | y := x + 1. ^ y !\n"
        "Q >> at: i put: v | t | <primitive: 61> t := 9. ^ t !\n1");
    EXPECT_EQ(listing_plain(method_named(*out, "m:")),
              "   0: ADDI(r1, r0, r1)\n"
              "   1: RETURN(r1, r0, r0)\n"
              "   2: RETURN(r1, r0, r0)\n");
    // A failing primitive skips the word after it: that must stay the RETURN.
    const RegMethod& stub = method_named(*out, "at:put:");
    ASSERT_GE(stub.code.size(), 5u);
    EXPECT_EQ(opcode::text(stub.code[3]), "PRIMITIVE(r2, r61, r130)");
    EXPECT_EQ(opcode::text(stub.code[4]), "RETURN(r2, r0, r0)");
}

TEST(GlobalsMode, UnknownNamesBecomeGlobals) {
    CompileOptions o;
    o.globals_mode = true;
    auto out = compile_source("counter := 3. counter + 1", o);
    ASSERT_FALSE(out->error);
    EXPECT_TRUE(out->compiler->known_globals.count("counter"));
    const auto& code = out->main->code;
    EXPECT_EQ(opcode::op(code[1]), uint8_t(Op::SETGLOBAL));
    EXPECT_EQ(opcode::op(code[2]), uint8_t(Op::GETGLOBAL));
    // The name constant is the small integer of the name's symbol id.
    uint32_t id = *out->symbols.find("counter");
    EXPECT_EQ(out->main->constants.at(opcode::b(code[1])), NanValue::small_int(int32_t(id)));
    auto unknown = compile_source("other + 1", o);
    ASSERT_TRUE(unknown->error);
}

TEST(BuiltinMethods, DefinitionsOnBuiltinClassesAreListed) {
    auto out = compile_source("Integer >> double ^ self * 2 !\n"
                              "Integer class >> zero ^ 0 !\n"
                              "Json >> odd ^ 1 !\n"
                              "3 double");
    ASSERT_FALSE(out->error);
    const RegCompiler& c = *out->compiler;
    ASSERT_EQ(c.builtin_methods.size(), 2u);
    EXPECT_EQ(c.builtin_methods[0].class_id, 1u);
    EXPECT_EQ(out->symbols.name(c.builtin_methods[0].selector_id), "double");
    EXPECT_EQ(c.builtin_methods[0].method_index, 0u);
    EXPECT_EQ(c.builtin_methods[1].class_id, 19u);
    ASSERT_EQ(c.builtin_class_methods.size(), 1u);
    EXPECT_EQ(c.builtin_class_methods[0].method_index, 1u);
    EXPECT_EQ(out->methods[0].class_id, 1u);
}

}  // namespace
}  // namespace morlix

namespace morlix {
namespace {

// A REPL input appended after earlier ones: CLOSURE names the input's own
// block methods relative to where its main method will be placed.
TEST(Closures, BlockMethodIndexFollowsTheMainMethodIndex) {
    SymbolTable symbols;
    NullResolver resolver;
    RegCompiler c(symbols, resolver);
    c.main_method_index = 40;
    auto p = testing_support::parse_or_die("a := [[1]]. b := [2]");
    auto m = c.compile_program(p);
    ASSERT_TRUE(m.ok());
    std::vector<std::string> closures;
    for (uint32_t w : m->code) {
        if (opcode::op(w) == uint8_t(Op::CLOSURE)) closures.push_back(opcode::text(w));
    }
    // Blocks: [1] is 0, [[1]] is 1, [2] is 2; main at 40 puts them at 41..43.
    EXPECT_EQ(closures, (std::vector<std::string>{"CLOSURE(r0, r0, r42)", "CLOSURE(r1, r0, r43)"}));
    EXPECT_EQ(opcode::text(c.block_methods[1].code[0]), "CLOSURE(r0, r0, r41)");
}

}  // namespace
}  // namespace morlix
