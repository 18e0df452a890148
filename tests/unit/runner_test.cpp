// The program runner: class and method placement, metaclass records and
// rows, the unified method table, compile failures, and the interactive
// session's incremental compilation.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "vm/object/heap.hpp"
#include "vm/object/printing.hpp"
#include "vm/program/runner.hpp"

namespace morlix {
namespace {

// For sources that must lex and parse; a failure of either marks the test as failed and shows the
// source. Undefined names pass through here, because they are found only when the runner compiles
// the program.
Program parse(const std::string& source) {
    auto tokens = Lexer(source).tokenize();
    EXPECT_TRUE(tokens.ok()) << source;
    auto program = Parser(std::move(tokens.value())).parse_program();
    EXPECT_TRUE(program.ok()) << source;
    return std::move(program.value());
}

// A compiled program together with its symbol table. The two belong together: class names and
// selectors in the VM are ids that mean something only in the table they were compiled with.
struct Built {
    SymbolTable symbols;
    std::unique_ptr<RegVM> vm;
    uint32_t main = 0;

    // Scans in id order, so the lowest id wins. Metaclasses are records in the same list and are
    // found as "Zeta class".
    std::optional<uint32_t> class_named(std::string_view name) const {
        for (uint32_t id = 0; id < vm->classes.size(); ++id) {
            if (symbols.name(vm->classes[id].name) == name) return id;
        }
        return std::nullopt;
    }
    // Looks the text up without adding it. An unknown selector marks the test as failed and
    // answers 0 so that the test can run on.
    uint32_t selector(std::string_view text) const {
        const uint32_t* id = symbols.find(text);
        EXPECT_NE(id, nullptr) << text;
        return id ? *id : 0;
    }
};

// Compiles a whole program under the permissive policy without running it. The `Built` is made
// first because the compiler fills its symbol table in place. If compilation fails, the test is
// marked as failed and `vm` stays null.
std::unique_ptr<Built> build(const std::string& source) {
    auto b = std::make_unique<Built>();
    Program program = parse(source);
    auto ready = runner::compile_program_to_vm_impl(program, b->symbols, source, std::string("test.st"),
                                                    make_shared_sandbox_policy(SandboxMode::Permissive));
    EXPECT_TRUE(ready.ok()) << (ready.ok() ? "" : ready.error().to_string());
    if (!ready.ok()) return b;
    b->vm = std::move(ready.value().vm);
    b->main = ready.value().main_method;
    return b;
}

// The number of classes the prelude brings, counted on a program without any.
uint32_t prelude_class_count() {
    // Counted once, on the first call, and kept for later ones. Whatever lies beyond the built-in
    // classes comes in pairs, a class and its metaclass, hence the division by two.
    static const uint32_t n = [] {
        auto b = build("3");
        return static_cast<uint32_t>((b->vm->classes.size() - kBuiltinClassCount) / 2);
    }();
    return n;
}

TEST(Runner, ProgramWithoutClassesHoldsBuiltinAndPreludeClassesWithMetaclasses) {
    auto b = build("3 + 4");
    RegVM& vm = *b->vm;
    const uint32_t n = prelude_class_count();
    ASSERT_GT(n, 0u);
    EXPECT_EQ(b->main, 0u);
    EXPECT_EQ(vm.classes.size(), kBuiltinClassCount + 2 * n);
    EXPECT_EQ(vm.unified_methods.rows.size(), vm.classes.size());
    for (uint32_t i = 0; i < n; ++i) {
        // The built-in classes come first, then the n prelude classes, then their n metaclasses in
        // the same order. The metaclass of class `id` is therefore at `id + n`, and the method
        // table's rows must agree with the class records.
        const uint32_t id = kBuiltinClassCount + i;
        const RegClass& cls = vm.classes[id];
        ASSERT_TRUE(cls.metaclass);
        EXPECT_EQ(*cls.metaclass, id + n);
        const RegClass& meta = vm.classes[id + n];
        EXPECT_EQ(meta.described_class, id);
        EXPECT_EQ(b->symbols.name(meta.name), b->symbols.name(cls.name) + " class");
        EXPECT_EQ(vm.unified_methods.rows[id].metaclass, id + n);
        EXPECT_EQ(vm.unified_methods.rows[id].superclass, cls.superclass);
    }
    auto result = vm.run(b->main);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value.as_int(), 7);
}

TEST(Runner, NewClassesAreNumberedInByteOrderAfterThePrelude) {
    auto b = build("Object subclass: #alpha instanceVariableNames: ''.\n"
                   "Object subclass: #Zeta instanceVariableNames: 'a b'.\n");
    const uint32_t first = kBuiltinClassCount + prelude_class_count();
    // `alpha` is declared first but gets the higher id, since 'Z' (0x5A) sorts before 'a' (0x61)
    // in byte order.
    EXPECT_EQ(b->class_named("Zeta"), first);
    EXPECT_EQ(b->class_named("alpha"), first + 1);
    EXPECT_EQ(b->vm->classes[first].ivar_count, 2);
    // The metaclasses start after both new classes, at `first + 2`. Those of the prelude come
    // first there, so Zeta's is as many places further on as there are prelude classes; the 0 is
    // Zeta's place among the new ones.
    EXPECT_EQ(b->class_named("Zeta class"), first + 2 + prelude_class_count() + 0);
}

// The superclass of a metaclass is the metaclass of the superclass. Where that class is Object,
// the chain goes on to Object itself, so a class-side lookup ends among Object's instance methods.
TEST(Runner, MetaclassesChainLikeTheirClasses) {
    auto b = build("Object subclass: #A instanceVariableNames: ''.\n"
                   "A subclass: #B instanceVariableNames: ''.\n"
                   "Error subclass: #E instanceVariableNames: ''.\n");
    RegVM& vm = *b->vm;
    const uint32_t a = *b->class_named("A"), bb = *b->class_named("B"), e = *b->class_named("E");
    EXPECT_EQ(vm.classes[*vm.classes[bb].metaclass].superclass, vm.classes[a].metaclass);
    EXPECT_EQ(vm.classes[*vm.classes[a].metaclass].superclass, uint32_t(kClassObject));
    // E's superclass is a prelude class, which has a metaclass of its own.
    const uint32_t error = vm.classes[e].superclass.value();
    // Ids below `kBuiltinClassCount` are built-in classes. The test accepts either place for
    // `Error` and checks the metaclass link that goes with it.
    if (error >= kBuiltinClassCount) {
        EXPECT_EQ(vm.classes[*vm.classes[e].metaclass].superclass, vm.classes[error].metaclass);
    } else {
        EXPECT_EQ(vm.classes[*vm.classes[e].metaclass].superclass, uint32_t(kClassObject));
    }
}

TEST(Runner, BuiltinClassTakesDeclaredInstanceVariablesAndMethods) {
    // Without `subclass:` the declaration applies to the class that already has this name. Point
    // keeps its fixed id and gets the three names in the order written.
    auto b = build("Point instanceVariableNames: 'a b c'.\n"
                   "Point >> third ^ 3 !\n");
    RegVM& vm = *b->vm;
    EXPECT_EQ(b->class_named("Point"), uint32_t(kClassPoint));
    EXPECT_EQ(vm.classes[kClassPoint].ivar_count, 3);
    EXPECT_EQ(vm.classes[kClassPoint].ivar_names, (std::vector<std::string>{"a", "b", "c"}));
    const uint32_t third = b->selector("third");
    auto entry = vm.unified_methods.rows[kClassPoint].methods.find(third);
    ASSERT_NE(entry, vm.unified_methods.rows[kClassPoint].methods.end());
    EXPECT_TRUE(entry->second.is_bytecode());
    // A method is entered twice, in the class record and in the unified table. Both entries must
    // give the same method index.
    EXPECT_EQ(vm.classes[kClassPoint].methods.at(third), entry->second.index);
}

TEST(Runner, MethodOnBuiltinClassReplacesItsBinding) {
    auto fresh = build("3");
    const uint32_t print_nl = fresh->selector("printNl");
    // Establishes that the binding is a primitive when no source touches it, so the bytecode entry
    // found below can only come from the replacement.
    ASSERT_TRUE(fresh->vm->unified_methods.rows[kClassInteger].methods.at(print_nl).is_primitive());

    auto b = build("Integer >> printNl ^ #mine !\n3 printNl");
    // The selector is looked up again because each build has its own symbol table; an id from
    // `fresh` must not be used with `b`.
    const MethodEntry e = b->vm->unified_methods.rows[kClassInteger].methods.at(b->selector("printNl"));
    EXPECT_TRUE(e.is_bytecode());
    auto result = b->vm->run(b->main);
    ASSERT_TRUE(result.ok());
    // A symbol value is its id in the symbol table, so the answer of `^ #mine` can be compared
    // with the id directly.
    EXPECT_EQ(result.value.as_symbol(), b->selector("mine"));
}

TEST(Runner, ClassSideMethodsLiveInTheMetaclassRow) {
    auto b = build("Object subclass: #Account instanceVariableNames: ''.\n"
                   "Account class >> opening ^ 100 !\n"
                   "Account subclass: #Savings instanceVariableNames: ''.\n"
                   "Account class >> printNl ^ #classSide !\n");
    RegVM& vm = *b->vm;
    // Savings defines nothing on its class side. A lookup starting there has to go through its own
    // metaclass to Account's, whose row holds both `opening` and `printNl`.
    const uint32_t account = *b->class_named("Account");
    const uint32_t savings = *b->class_named("Savings");
    const uint32_t meta = vm.classes[account].metaclass.value();
    const uint32_t opening = b->selector("opening");
    EXPECT_TRUE(vm.unified_methods.rows[meta].methods.count(opening));
    EXPECT_FALSE(vm.unified_methods.rows[account].class_methods.count(opening));
    // Inherited on the class side, and ahead of Object's instance-side printNl.
    auto found = vm.unified_methods.lookup_class_method(savings, opening);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->is_bytecode());
    auto print_nl = vm.unified_methods.lookup_class_method(savings, b->selector("printNl"));
    ASSERT_TRUE(print_nl);
    EXPECT_TRUE(print_nl->is_bytecode());
    // Comparing the index, and not only the kind of entry, proves that the method found is the one
    // compiled for Account's class side.
    EXPECT_EQ(print_nl->index, vm.classes[meta].methods.at(b->selector("printNl")));
}

TEST(Runner, CompileErrorOfTheMainProgramIsAnsweredUnchanged) {
    SymbolTable symbols;
    Program program = parse("| x | x := nope + 1");
    // Also covers a program with empty source text and no file name.
    auto r = runner::compile_program_to_vm_impl(program, symbols, "", std::nullopt,
                                                make_shared_sandbox_policy(SandboxMode::Permissive));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "Compile error: undefined identifier 'nope'");
}

TEST(Runner, BuiltinOnlyVmHasFiftyTwoRows) {
    SymbolTable symbols;
    // A session's VM before any input holds only the built-in classes, one method row for each.
    // The VM's list of symbol names must be as long as the symbol table at that point.
    runner::ReplVm session = runner::create_repl_vm(symbols);
    EXPECT_EQ(session.vm->classes.size(), kBuiltinClassCount);
    EXPECT_EQ(session.vm->unified_methods.rows.size(), kBuiltinClassCount);
    EXPECT_NE(session.vm->well_known_selectors.value1, session.vm->well_known_selectors.value2);
    EXPECT_EQ(session.vm->symbol_names.size(), symbols.size());
}

TEST(Runner, RunOutcomesAreReported) {
    // The heap limit is checked when closures are made.
    auto b = build("| keep | keep := OrderedCollection new.\n"
                   "1 to: 100000 do: [:i | keep add: [i]]");
    // Set after the build, so the limit applies to the run alone. Each block is kept by the
    // collection and cannot be freed, so the 100000 rounds are sure to reach 500 objects.
    b->vm->heap_limit = 500;
    auto result = b->vm->run(b->main);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, VmError::Kind::HeapLimitExceeded);
    EXPECT_EQ(result.error->to_string(), "heap limit exceeded: 500 objects (limit: 500)");
}

// ---- Interactive session ----------------------------------------------------

struct Session {
    SymbolTable symbols;
    // Uses `symbols`, which must therefore stay declared above it: members are initialised in the
    // order of their declaration.
    runner::ReplVm repl = runner::create_repl_vm(symbols);
    // The variable names known after the inputs so far. Each compilation gets them, so an input
    // can use variables assigned by an earlier one.
    NameSet globals;

    // Compiles and runs one input; answers the display form of its value or
    // the error text.
    std::string eval(const std::string& input) {
        Program program = parse(input);
        auto compiled = runner::compile_repl_input(*repl.vm, program, input, symbols, repl.classes, globals);
        if (!compiled.ok()) return compiled.error().to_string();
        // Taken over only after a successful compilation, but before the run. A rejected input
        // adds no names, while the names of an input that fails as it runs stay known.
        globals = compiled.value().known_globals;
        auto result = repl.vm->run(compiled.value().main_method);
        if (!result.ok()) {
            // Drops what the failed run left on the frame stack before the next input runs.
            // Variables captured by closures that are still held must survive this.
            repl.vm->unwind_all_frames();
            const VmError& e = *result.error;
            return e.kind == VmError::Kind::UnhandledException ? "unhandled exception: " + e.message : e.to_string();
        }
        return format_value(*repl.vm, result.value);
    }
};

TEST(RunnerRepl, ClassesMethodsAndUsesAcrossInputs) {
    Session s;
    EXPECT_EQ(s.eval("Object subclass: #Counter instanceVariableNames: 'count'"), "nil");
    EXPECT_EQ(s.eval("Counter >> bump count := (count ifNil: [0]) + 1. ^ count !\n"
                     "Counter class >> startingAt: n ^ self new setCount: n !\n"
                     "Counter >> setCount: n count := n. ^ self !\n"
                     "Counter subclass: #Doubler instanceVariableNames: ''.\n"
                     "Doubler >> bump ^ super bump * 2 !"),
              "nil");
    EXPECT_EQ(s.eval("c := Counter startingAt: 41. c bump"), "42");
    // The cascade sends `bump` twice to the same receiver, taking the count from 42 to 44; the
    // last send makes it 45.
    EXPECT_EQ(s.eval("c bump; bump. c bump"), "45");
    // `self new` in the inherited class method makes a Doubler. Its `bump` gets 2 from the super
    // send and doubles it to 4.
    EXPECT_EQ(s.eval("(Doubler startingAt: 1) bump"), "4");
    RegVM& vm = *s.repl.vm;
    EXPECT_EQ(vm.unified_methods.rows.size(), vm.classes.size());
}

TEST(RunnerRepl, ClassIdsContinueAfterEarlierInputs) {
    Session s;
    s.eval("Object subclass: #First instanceVariableNames: ''");
    const std::size_t after_first = s.repl.vm->classes.size();
    const uint32_t first = s.repl.classes.ids.at("First");
    s.eval("Object subclass: #Second instanceVariableNames: 'x'. Second class >> make ^ self new !");
    const uint32_t second = s.repl.classes.ids.at("Second");
    // Within a session the classes are appended input by input, each new class followed by its
    // metaclass here. Ids given earlier do not move, so instances made by earlier inputs still
    // belong to their classes.
    EXPECT_EQ(second, after_first);
    EXPECT_GT(second, first);
    RegVM& vm = *s.repl.vm;
    EXPECT_EQ(vm.classes.size(), after_first + 2);
    EXPECT_EQ(vm.classes[second].metaclass, second + 1);
    EXPECT_EQ(vm.classes[second + 1].described_class, second);
    EXPECT_EQ(s.eval("Second make class == Second"), "true");
    EXPECT_EQ(s.eval("First new class == First"), "true");
}

// Blocks of a later input must not take over the numbers of earlier ones. If they did, `twice`
// would run the block of `thrice` and the second input would answer 12 + 3 = 15 and not 12 + 2 =
// 14.
TEST(RunnerRepl, ClosuresOfLaterInputsRunTheirOwnBlocks) {
    Session s;
    EXPECT_EQ(s.eval("twice := [:x | x * 2]. twice value: 4"), "8");
    EXPECT_EQ(s.eval("thrice := [:x | x * 3]. (thrice value: 4) + (twice value: 1)"), "14");
    EXPECT_EQ(s.eval("#(1 2 3) collect: [:e | thrice value: e]"), "#(3 6 9)");
    EXPECT_EQ(s.eval("twice value: 10"), "20");
}

TEST(RunnerRepl, FailedCompilationChangesNothing) {
    Session s;
    s.eval("kept := 5");
    RegVM& vm = *s.repl.vm;
    // Copies, not references, because the VM's own lists may grow. The failing input declares a
    // class before its undefined name, so the checks show that nothing of it was installed ahead
    // of the error.
    const std::size_t methods = vm.methods.size(), classes = vm.classes.size();
    const NameSet globals = s.globals;
    EXPECT_EQ(s.eval("Object subclass: #Late instanceVariableNames: ''. kept + undefinedName"),
              "Compile error: undefined identifier 'undefinedName'");
    EXPECT_EQ(vm.methods.size(), methods);
    EXPECT_EQ(vm.classes.size(), classes);
    EXPECT_EQ(s.globals, globals);
    EXPECT_FALSE(s.repl.classes.ids.count("Late"));
    EXPECT_EQ(s.eval("kept + 1"), "6");
}

TEST(RunnerRepl, RunFailureKeepsEarlierEffectsAndTheSessionGoesOn) {
    Session s;
    EXPECT_EQ(s.eval("before := 1. Error signal: 'stop'. before := 2"), "unhandled exception: stop");
    EXPECT_EQ(s.eval("before"), "1");
    EXPECT_EQ(s.eval("[:x | x] value: 9"), "9");
    // A closure kept from a failed input still sees the variable it captured
    // from that input's frames.
    EXPECT_EQ(s.eval("| n | n := 41. keep := [n := n + 1]. Error signal: 'fail'"), "unhandled exception: fail");
    EXPECT_EQ(s.eval("keep value. keep value"), "43");
}

TEST(RunnerRepl, RedefinedPreludeMethodSurvivesLaterInputs) {
    Session s;
    EXPECT_EQ(s.eval("(3 -> 4) key"), "3");
    EXPECT_EQ(s.eval("Association >> key ^ #patched !"), "nil");
    // The expected text comes from evaluating the symbol, so the test does not depend on how
    // symbols are displayed. A later input that brought back the prelude's `key` would answer 3.
    EXPECT_EQ(s.eval("(3 -> 4) key"), s.eval("#patched"));
    EXPECT_EQ(s.eval("(3 -> 4) value"), "4");
}

TEST(RunnerRepl, SendSitesInMethodsReachARedefinedMethod) {
    // The sends inside `twice` are cached by an earlier input; a later input
    // that redefines the method they reach (or its receiver's class gets one
    // of its own) must be seen by the next call through the same sites.
    Session s;
    EXPECT_EQ(s.eval("Object subclass: #Leaf instanceVariableNames: ''.\n"
                     "Leaf subclass: #Sub instanceVariableNames: ''.\n"
                     "Leaf >> one ^ 1 !\n"
                     "Leaf >> twice: x ^ x one + x one !"),
              "nil");
    // Each call gives 1 + 1, and the second one goes through sites the first has already filled.
    EXPECT_EQ(s.eval("| l | l := Leaf new. (l twice: l) + (l twice: l)"), "4");
    EXPECT_EQ(s.eval("Leaf >> one ^ 10 !"), "nil");
    // 10 + 10. A site still holding the old method would add 1 instead and give 2 or 11.
    EXPECT_EQ(s.eval("| l | l := Leaf new. l twice: l"), "20");
    EXPECT_EQ(s.eval("Sub >> one ^ 100 !"), "nil");
    // The receiver of `twice:` is still a Leaf, so the same method and sites run; only the
    // argument, the receiver of `one`, is a Sub. It now finds its own method: 100 + 100.
    EXPECT_EQ(s.eval("| l | l := Leaf new. l twice: Sub new"), "200");
}

TEST(RunnerRepl, SubclassOfPreludeClassKeepsInheritedInstanceVariables) {
    Session s;
    s.eval("3");
    EXPECT_EQ(s.eval("Association subclass: #Pair instanceVariableNames: 'extra'.\n"
                     "Pair >> extra: e extra := e. ^ self !\n"
                     "Pair >> sum ^ key + value + extra !"),
              "nil");
    // `extra` needs a slot after the inherited `key` and `value`. If it shared the slot of `key`,
    // setting it to 3 would make the sum 3 + 2 + 3 = 8 and not 6.
    EXPECT_EQ(s.eval("p := Pair new. p key: 1. p value: 2. p extra: 3. p sum"), "6");
}

}  // namespace
}  // namespace morlix
