// The compiler driver: class collection and numbering, the prelude, modules
// and file-ins at compile time, and the class-name lookups.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "compiler_harness.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/open_coded.hpp"

namespace morlix {
namespace {

using testing_support::compile_source;
using testing_support::CompileOptions;

// A resolver over a fixed map of path -> text that records every request.
class MapResolver : public SourceResolver {
public:
    // Keyed by the exact path the compiler asks for, such as "lib/Text/Text.st". A path in neither
    // map counts as not found.
    std::map<std::string, std::string> files;
    // Paths that exist but cannot be read, each with its reason. This map is consulted first, so a
    // path in both maps fails.
    std::map<std::string, std::string> errors;
    // Kept in order and with repeats, so a test can check which paths were tried, in what sequence
    // and how often.
    std::vector<std::string> requests;

    SourceLookup resolve(std::string_view path) override {
        requests.emplace_back(path);
        // The map has no lookup by string_view, so the path is turned into a std::string for the
        // search.
        if (auto e = errors.find(std::string(path)); e != errors.end()) {
            return SourceLookup::error(e->second);
        }
        if (auto f = files.find(std::string(path)); f != files.end()) {
            return SourceLookup::found(f->second);
        }
        // Not found is a separate answer from an error. File-ins report the two differently, while
        // module imports report both as a module that cannot be found.
        return SourceLookup::not_found();
    }
};

// One compilation together with what it wrote to stderr. Problems in libraries, imports and
// file-ins show up in err, and in these tests they leave out->error unset.
struct Run {
    std::unique_ptr<testing_support::Compilation> out;
    std::string err;
};

// GoogleTest allows one stderr capture at a time, so the compile has to lie between the Capture
// and Get calls. The options hold a plain pointer to r, which must outlive the compile. The
// prelude is off by default, so requests then show what the source itself asked for.
Run compile_with(MapResolver& r, const std::string& source, bool prelude = false) {
    CompileOptions o;
    o.resolver = &r;
    o.prelude = prelude;
    ::testing::internal::CaptureStderr();
    auto out = compile_source(source, o);
    return {std::move(out), ::testing::internal::GetCapturedStderr()};
}

// Gives the opcode names in code order with one space between them and leaves the operands out.
// Tests can thus compare the shape of the code without fixing register numbers. Empty code gives
// an empty string.
std::string op_names(const RegMethod& m) {
    std::string out;
    for (uint32_t w : m.code) {
        if (!out.empty()) out += " ";
        out += opcode::name(opcode::op(w));
    }
    return out;
}

// Double spaces and tabs separate names without producing empty ones, so 'a  b\tc' gives three.
// The second Foo is ignored, 'z' included. A list that is not a string (42) still defines the
// class, with no variables, but a class name written as a string and not as a symbol defines
// nothing.
TEST(ClassCollection, FirstDefinitionWinsAndIvarsSplitAtWhiteSpace) {
    auto out = compile_source(
        "Object subclass: #Foo instanceVariableNames: 'a  b\tc'.\n"
        "Object subclass: #Foo instanceVariableNames: 'z'.\n"
        "Object subclass: #Num instanceVariableNames: 42.\n"
        "Object subclass: 'Str' instanceVariableNames: ''.\n"
        "1");
    const RegCompiler& c = *out->compiler;
    ASSERT_TRUE(c.find_class("Foo"));
    EXPECT_EQ(c.find_class("Foo")->ivars, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(c.find_class("Num")->ivars.empty());
    EXPECT_FALSE(c.find_class("Str"));
}

// A class can come into being without a subclass: statement. Bar has just a method and is placed
// under Object; Gadget has just variables and gets no superclass. Json looks like Bar in the
// source, yet no class is collected for it.
TEST(ClassCollection, InstanceVariableFormAndMethodOnlyClasses) {
    auto out = compile_source(
        "Error instanceVariableNames: 'code'.\n"
        "Gadget instanceVariableNames: 'x'.\n"
        "Bar >> baz ^ 1 !\n"
        "Json >> qux ^ 2 !\n"
        "FileHandle >> extra ^ 3 !\n"
        "1");
    const RegCompiler& c = *out->compiler;
    EXPECT_EQ(c.find_class("Error")->superclass, "Exception");
    EXPECT_FALSE(c.find_class("Gadget")->superclass);
    EXPECT_EQ(c.find_class("Bar")->superclass, "Object");
    EXPECT_FALSE(c.find_class("Json"));
    ASSERT_TRUE(c.find_class("FileHandle"));
    // FileHandle keeps its builtin number even though get_builtin_class_id() gives nothing for
    // that name, so adding a method to it does not create a new class.
    EXPECT_EQ(c.resolve_class("FileHandle"), 50u);
    // Gadget and Bar are new: numbered from 52 in byte order.
    EXPECT_EQ(c.resolve_class("Bar"), 52u);
    EXPECT_EQ(c.resolve_class("Gadget"), 53u);
}

// The instance-variable form on a name not collected before implies the
// superclass of the builtin class the name stands for, unless that is Object;
// Dict, only a name for lookups, implies none.
TEST(ClassCollection, InstanceVariableFormImpliesBuiltinSuperclass) {
    // nullopt covers two situations: builtin classes directly under Object, such as Number and
    // Block, and names without a builtin class, such as Widget.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Set", "Collection"},   {"OrderedCollection", "Collection"}, {"Character", "String"},
        {"Symbol", "String"},    {"Float", "Number"},                  {"Error", "Exception"},
        {"ZeroDivide", "Error"}, {"ZeroDivisionError", "Error"},       {"MessageNotUnderstood", "Error"},
        {"Dict", std::nullopt},  {"Number", std::nullopt},             {"Exception", std::nullopt},
        {"Block", std::nullopt}, {"FileHandle", std::nullopt},         {"Widget", std::nullopt},
    };
    for (const auto& [name, super] : cases) {
        // Each name gets a compile of its own, because the implied superclass depends on the name
        // not having been collected before.
        auto out = compile_source(std::string(name) + " instanceVariableNames: 'x'.\n1");
        const CompiledClass* c = out->compiler->find_class(name);
        ASSERT_TRUE(c) << name;
        EXPECT_EQ(c->superclass, super) << name;
        EXPECT_EQ(c->ivars, (std::vector<std::string>{"x"})) << name;
    }
}

// The compiler resolves every builtin class by its own name except the four
// it leaves to the runner's class ids, and two other names besides.
TEST(ClassIds, BuiltinNamesTheCompilerResolves) {
    // These ids have names, but the lookup must give nothing for them. Moving a class into or out
    // of the compiler's own table means changing this set.
    const std::set<uint32_t> left_out = {kClassReserved18, kClassMmapLineStream, kClassFileHandle,
                                         kClassParseTree};
    // A round trip from id to name and back, which must return the same id. It covers the whole
    // builtin range, so a class added later is checked without touching the test.
    for (uint32_t id = 0; id < kBuiltinClassCount; ++id) {
        const auto got = RegCompiler::get_builtin_class_id(builtin_class_name(id));
        EXPECT_EQ(got, left_out.count(id) ? std::nullopt : std::optional<uint32_t>(id)) << builtin_class_name(id);
    }
    EXPECT_EQ(RegCompiler::get_builtin_class_id("Dict"), std::optional<uint32_t>(kClassDictionary));
    EXPECT_EQ(RegCompiler::get_builtin_class_id("Reserved18"), std::nullopt);
    // The lookup is case-sensitive: "Object" resolves, "object" does not.
    EXPECT_EQ(RegCompiler::get_builtin_class_id("object"), std::nullopt);
    EXPECT_EQ(RegCompiler::get_builtin_class_id(""), std::nullopt);
}

// Variables are listed from the root class down, so an inherited one keeps its index: a1 is 0 in
// A, B and C, while b is 2 in both B and C. An unknown class gives an empty list and no error.
TEST(ClassCollection, InheritedIvarsComeFirst) {
    auto out = compile_source(
        "Object subclass: #A instanceVariableNames: 'a1 a2'.\n"
        "A subclass: #B instanceVariableNames: 'b'.\n"
        "B subclass: #C instanceVariableNames: 'c'.\n"
        "C >> sum ^ a1 + b + c !\n"
        "1");
    EXPECT_EQ(out->compiler->get_all_ivars("C"),
              (std::vector<std::string>{"a1", "a2", "b", "c"}));
    EXPECT_TRUE(out->compiler->get_all_ivars("Nope").empty());
    auto classes = out->compiler->build_classes();
    for (const BuiltClass& bc : classes) {
        if (bc.name == "C") {
            // The count covers inherited variables too: a1, a2 and b from above plus C's own c
            // make 4. The superclass is stored as a class id and the name as a symbol id, which is
            // why both are translated before comparing.
            EXPECT_EQ(bc.record.ivar_count, 4);
            EXPECT_EQ(bc.record.superclass, out->compiler->resolve_class("B"));
            EXPECT_EQ(bc.record.methods.size(), 1u);
            EXPECT_EQ(out->symbols.name(bc.record.name), "C");
        }
    }
}

// Numbers follow byte order, where 'Z' (90) comes before 'a' (97). class_names() returns another
// order, alpha before Zeta, so a position in that list must not be used to work out a class id.
TEST(ClassCollection, NamesWithCapitalsSortFirst) {
    auto out = compile_source(
        "Object subclass: #alpha instanceVariableNames: ''.\n"
        "Object subclass: #Zeta instanceVariableNames: ''.\n1");
    EXPECT_EQ(out->compiler->resolve_class("Zeta"), 52u);
    EXPECT_EQ(out->compiler->resolve_class("alpha"), 53u);
    EXPECT_EQ(out->compiler->class_names(), (std::vector<std::string>{"alpha", "Zeta"}));
}

TEST(ClassCollection, DefinitionStatementsAreLeftOutOfTheProgram) {
    auto out = compile_source(
        "Object subclass: #A instanceVariableNames: ''.\n"
        "A subclass: #B instanceVariableNames: ''.\n"
        "B instanceVariableNames: 'x'.\n"
        "Undeclared instanceVariableNames: 'y'.\n");
    ASSERT_FALSE(out->error);
    // The instance-variable form is a declaration too: nothing is sent.
    EXPECT_EQ(op_names(*out->main), "LOADNIL HALT");
    // B was first defined with no variables, and the later instance-variable form still sets them.
    // A second subclass: statement for the same name would have been ignored, as the Foo case
    // above shows.
    EXPECT_EQ(out->compiler->get_all_ivars("B"), std::vector<std::string>{"x"});
    EXPECT_EQ(out->compiler->find_class("Undeclared")->ivars, std::vector<std::string>{"y"});
}

// Each library text is numbered by itself, in load order, and the script comes last. Sorting the
// names together would have put Association before Stack, yet Stack gets 52, Association 53 and
// Mine 54.
TEST(Prelude, LoadsCollectionsThenCoreAndNumbersTheirClasses) {
    MapResolver r;
    r.files["lib/Collections.st"] =
        "Object subclass: #Stack instanceVariableNames: 'items'.\n"
        "Stack >> push: x ^ x !\n"
        "'never runs' printNl.\n";
    r.files["lib/Core/Core.st"] =
        "Object subclass: #Association instanceVariableNames: 'key value'.\n"
        "Object >> -> v ^ v !\n";
    auto run = compile_with(r, "Object subclass: #Mine instanceVariableNames: ''.\nStack new",
                            true);
    ASSERT_FALSE(run.out->error);
    EXPECT_EQ(run.err, "");
    const RegCompiler& c = *run.out->compiler;
    EXPECT_EQ(c.resolve_class("Stack"), 52u);
    EXPECT_EQ(c.resolve_class("Association"), 53u);
    EXPECT_EQ(c.resolve_class("Mine"), 54u);
    // Stack>>push: and Object>>->, then the compiled forms of the open-coded
    // selectors (one per row of their list).
    EXPECT_EQ(run.out->methods.size(), 2u + kOpenSelCount);
    // Object is a builtin class with id 0, so the method added to it is recorded in this separate
    // list and not with a newly numbered class.
    ASSERT_EQ(c.builtin_methods.size(), 1u);
    EXPECT_EQ(c.builtin_methods[0].class_id, 0u);
    EXPECT_EQ(r.requests, (std::vector<std::string>{"lib/Collections.st", "lib/Core/Core.st"}));
    // Library methods carry their own text's name and lines.
    EXPECT_EQ(run.out->methods[0].source_file, SourceName("lib/Collections.st"));
    // push: stands on the second line of its own text. Lines are counted per file, so neither the
    // script nor the other library shifts them.
    for (uint32_t line : run.out->methods[0].line_table) EXPECT_EQ(line, 2u);
}

// The two indexes count different things. The lexer's 5 is the position of the opening quote in "x
// := '...". The parser's 5 counts tokens: Foo, >>, bar, ^ and 1 are 0 to 4, and the text ends
// where a "!" was still needed. Neither failure stops the script from compiling.
TEST(Prelude, ReportsTextsThatDoNotLexOrParse) {
    MapResolver r;
    r.files["lib/Collections.st"] = "x := 'unterminated";
    r.files["lib/Core/Core.st"] = "Foo >> bar ^ 1";
    auto run = compile_with(r, "1", true);
    EXPECT_FALSE(run.out->error);
    EXPECT_EQ(run.err,
              "stdlib: lex error in lib/Collections.st: LexError { message: \"unterminated "
              "string\", index: 5 }\n"
              "stdlib: parse error in lib/Core/Core.st: ParseError { message: \"unexpected eof\", "
              "index: 5 }\n");
}

// The shebang line has no newline after it, so skipping it must cope with reaching the end of the
// text. lib/Core/Core.st is absent from the map here, and the empty err shows that a missing
// prelude library goes unreported.
TEST(Prelude, ShebangOnlyLibraryLoadsAsEmpty) {
    MapResolver r;
    r.files["lib/Collections.st"] = "#!/usr/bin/env morlix-st";
    auto run = compile_with(r, "1", true);
    EXPECT_FALSE(run.out->error);
    EXPECT_EQ(run.err, "");
}

TEST(Modules, TopLevelImportIsLoadedDuringCollection) {
    MapResolver r;
    r.files["lib/Text/Text.st"] =
        "Module name: 'Text'.\n"
        "Module export: #(Cell).\n"
        "Object subclass: #TablePrinter instanceVariableNames: 'rows'.\n"
        "Object subclass: #Cell instanceVariableNames: ''.\n"
        "TablePrinter >> rows ^ rows !\n"
        "'module statement' printNl.\n";
    auto run = compile_with(r,
                            "Module import: 'Text'.\n"
                            "Object subclass: #Local instanceVariableNames: ''.\n"
                            "Text.TablePrinter new");
    ASSERT_FALSE(run.out->error) << run.out->error->to_string();
    const RegCompiler& c = *run.out->compiler;
    // The module's classes are numbered before the script's own.
    // Its Module export: is not acted on here: every class stays visible.
    EXPECT_EQ(c.resolve_qualified_class("Text", "Cell"), 52u);
    // Within the module, byte order decides and not the order of definition: Cell comes second in
    // the text but takes 52, ahead of TablePrinter.
    EXPECT_EQ(c.resolve_qualified_class("Text", "TablePrinter"), 53u);
    EXPECT_EQ(c.resolve_class("Local"), 54u);
    EXPECT_EQ(run.out->methods.size(), 1u);
    // The import statement itself is only nil: the module's statements never run.
    EXPECT_EQ(op_names(*run.out->main), "LOADNIL LOADCLASS SEND MOVE HALT");
    // Entry 0 is the script itself and the imported module is entry 1. Imports are stored as
    // indexes into this same list.
    EXPECT_EQ(c.modules()[0].imports, (std::vector<uint32_t>{1}));
}

// Unlike the top-level import above, this one does apply the export list: Widget can be reached
// through the module's name and Hidden cannot.
TEST(Modules, ImportInsideABlockLoadsTheModuleButNeverItsStatements) {
    MapResolver r;
    r.files["lib/Late/Late.st"] =
        "Module name: 'Late'.\n"
        "Module export: #(#Widget).\n"
        "Object subclass: #Widget instanceVariableNames: ''.\n"
        "Object subclass: #Hidden instanceVariableNames: ''.\n"
        "Widget >> ping ^ 1 !\n"
        "42.\n";
    auto run = compile_with(r, "[Module import: 'Late'] value. Late.Widget new");
    ASSERT_FALSE(run.out->error) << run.out->error->to_string();
    const RegCompiler& c = *run.out->compiler;
    EXPECT_TRUE(c.resolve_qualified_class("Late", "Widget"));
    EXPECT_FALSE(c.resolve_qualified_class("Late", "Hidden"));
    ASSERT_EQ(run.out->blocks.size(), 1u);
    // The import is only nil: neither Module name: nor 42 is compiled.
    EXPECT_EQ(op_names(run.out->blocks[0]), "LOADNIL BLOCKRET");
    // The one method is Widget>>ping. Methods of the module are compiled even though its
    // statements are dropped.
    EXPECT_EQ(run.out->methods.size(), 1u);
}

// A plain name stands for lib/NAME/NAME.st. A name with a slash is used as a path, with ".st"
// added unless it is already there, so 'a/b' becomes a/b.st and 'c/d.st' stays as it is.
TEST(Modules, ImportPathsAndMessages) {
    MapResolver r;
    r.files["lib/Bad/Bad.st"] = "x := 'open";
    // This reason does not reach the output: the import of 'io/err' is reported just like a
    // missing module.
    r.errors["io/err.st"] = "permission denied";
    auto run = compile_with(r,
                            "[Module import: 'a/b'. Module import: 'c/d.st'. Module import: "
                            "'Nope'. Module import: 'Bad'. Module import: #sym. Module name: 3."
                            "Module import: 'io/err']");
    EXPECT_FALSE(run.out->error);
    EXPECT_EQ(run.err,
              "Module import: cannot find module 'a/b'\n"
              "Module import: cannot find module 'c/d.st'\n"
              "Module import: cannot find module 'Nope'\n"
              "Module import: lex error in lib/Bad/Bad.st: LexError { message: \"unterminated "
              "string\", index: 5 }\n"
              "Module import: module name must be a string literal\n"
              "Module name: name must be a string literal\n"
              "Module import: cannot find module 'io/err'\n");
    // Seven statements lead to five requests. The two with an argument that is not a string are
    // refused without asking the resolver, and a path that fails is not tried again in another
    // place.
    EXPECT_EQ(r.requests, (std::vector<std::string>{"a/b.st", "c/d.st", "lib/Nope/Nope.st",
                                                    "lib/Bad/Bad.st", "io/err.st"}));
}

// The first import owns the name. M2's version is dropped entirely, so M2.Dup does not resolve to
// M1's class either.
TEST(Modules, SameClassInTwoModulesKeepsTheFirst) {
    MapResolver r;
    r.files["lib/M1/M1.st"] = "Object subclass: #Dup instanceVariableNames: 'one'.\n";
    r.files["lib/M2/M2.st"] = "Object subclass: #Dup instanceVariableNames: 'two'.\n";
    auto run = compile_with(r, "Module import: 'M1'. Module import: 'M2'. Dup new");
    const RegCompiler& c = *run.out->compiler;
    EXPECT_EQ(c.find_class("Dup")->ivars, std::vector<std::string>{"one"});
    EXPECT_TRUE(c.resolve_qualified_class("M1", "Dup"));
    EXPECT_FALSE(c.resolve_qualified_class("M2", "Dup"));
}

TEST(FileIn, CompilesTheFileOnceAndNeverItsStatements) {
    MapResolver r;
    r.files["extra.st"] =
        "Object subclass: #Extra instanceVariableNames: ''.\n"
        "Extra >> hi ^ 1 !\n"
        "7.\n";
    auto run = compile_with(r,
                            "Smalltalk fileIn: 'extra.st'. Smalltalk fileIn: './extra.st'. Extra new");
    ASSERT_FALSE(run.out->error);
    EXPECT_EQ(run.err, "");
    // Collection reads the file; the first send compiles its methods, the
    // second spelling of the same file adds nothing, and its 7 never runs.
    EXPECT_EQ(run.out->methods.size(), 1u);
    // The method is recorded under the path without "./", the form that both spellings come down
    // to.
    EXPECT_EQ(run.out->methods[0].source_file, SourceName("extra.st"));
    EXPECT_EQ(run.out->methods[0].line_table.front(), 2u);
    EXPECT_EQ(run.out->compiler->resolve_class("Extra"), 52u);
    // Each fileIn: leaves one LOADNIL, and the next three instructions belong to "Extra new".
    EXPECT_EQ(op_names(*run.out->main), "LOADNIL LOADNIL LOADCLASS SEND MOVE HALT");
}

// A failed file-in is reported and the rest still run, so one compile shows four messages in
// source order. An unreadable file passes on the resolver's reason. For "(1" the index is 2, just
// past its two tokens.
TEST(FileIn, ReportsEveryFailure) {
    MapResolver r;
    r.errors["locked.st"] = "Permission denied";
    r.files["broken.st"] = "(1";
    auto run = compile_with(r,
                            "[Smalltalk fileIn: 'gone.st'. Smalltalk fileIn: 'locked.st'. "
                            "Smalltalk fileIn: 'broken.st'. Smalltalk fileIn: 3]");
    EXPECT_FALSE(run.out->error);
    EXPECT_EQ(run.err,
              "fileIn: cannot find gone.st\n"
              "fileIn: cannot read locked.st: Permission denied\n"
              "fileIn: parse error in broken.st: ParseError { message: \"unexpected eof\", "
              "index: 2 }\n"
              "fileIn: path must be a string literal\n");
}

TEST(ClassIds, SetHasMaxAndModuleMaps) {
    // The compiler is built by hand here, with no source text. Both objects are declared before it
    // and so are destroyed after it.
    SymbolTable symbols;
    NullResolver resolver;
    RegCompiler c(symbols, resolver);
    EXPECT_FALSE(c.max_class_id());
    c.set_class_id("Object", 0);
    c.set_class_id("Thing", 70);
    // Setting a name again replaces its number. The maximum is then 60 and not 70, so it follows
    // the numbers currently in use and can go down.
    c.set_class_id("Thing", 60);
    EXPECT_TRUE(c.has_class_id("Thing"));
    EXPECT_EQ(c.max_class_id(), 60u);
    // Entry 0 exists from the start, before anything is compiled, and set_class_id() records its
    // names there.
    EXPECT_EQ(c.modules()[0].classes.at("Thing"), 60u);
    EXPECT_EQ(RegCompiler::get_builtin_class_id("Dict"), 5u);
    EXPECT_EQ(RegCompiler::get_builtin_class_id("ZeroDivisionError"), 45u);
    EXPECT_FALSE(RegCompiler::get_builtin_class_id("FileHandle"));
}

}  // namespace
}  // namespace morlix
