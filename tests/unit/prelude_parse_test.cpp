/*
 * Runs the embedded Collections and Core texts through the lexer and the parser and checks the
 * shape of the resulting syntax tree, without compiling or running anything. One helper parses a
 * module; the others reduce its top-level statements to plain strings, pairs and numbers. The
 * tests compare those with fixed lists, so an edit to a prelude text that adds, drops or reorders
 * what is listed must be matched here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "vm/program/embedded_modules.hpp"

namespace {

using morlix::Expr;
using morlix::Program;
namespace ast = morlix::ast;

// Lexes and parses one embedded prelude text; fails the test on an error.
Program parse_module(const char* name) {
    // The function returns a value, so it cannot use ASSERT. After a recorded failure it goes on
    // with an empty text or returns an empty Program, and the caller's checks then run on no
    // statements.
    const auto text = morlix::get_embedded_module(name);
    EXPECT_TRUE(text.has_value()) << name;
    auto tokens = morlix::Lexer(std::string(text.value_or(""))).tokenize();
    // error() is asked for only when there is one, since the message is built from a result that
    // may hold tokens instead.
    EXPECT_TRUE(tokens.ok()) << name << ": " << (tokens.ok() ? "" : debug_string(tokens.error()));
    if (!tokens.ok()) return {};
    auto program = morlix::Parser(std::move(tokens.value())).parse_program();
    EXPECT_TRUE(program.ok()) << name << ": " << (program.ok() ? "" : debug_string(program.error()));
    if (!program.ok()) return {};
    return std::move(program.value());
}

// "Class>>sel" or "Class class>>sel" for every method definition.
std::vector<std::string> method_names(const Program& p) {
    // Names keep the order of the source and duplicates stay in, which lets a caller detect a
    // method defined twice. A class-side method reads like "Array class>>with:with:with:with:".
    std::vector<std::string> out;
    for (const Expr& st : p.statements) {
        if (const auto* m = st.as<ast::MethodDef>()) {
            out.push_back(m->class_name + (m->is_class_method ? " class" : "") + ">>" +
                          morlix::header_selector(m->header));
        }
    }
    return out;
}

std::map<std::string, int> pragmas(const Program& p) {
    // Keys have the same form as in method_names, and methods without a primitive number are left
    // out. If a name came twice, the later number would replace the earlier.
    std::map<std::string, int> out;
    for (const Expr& st : p.statements) {
        const auto* m = st.as<ast::MethodDef>();
        if (m && m->primitive_id) {
            out[m->class_name + (m->is_class_method ? " class" : "") + ">>" +
                morlix::header_selector(m->header)] = *m->primitive_id;
        }
    }
    return out;
}

// The top-level statements other than method definitions, each as
// (receiver identifier, selector) when it is a send to an identifier.
std::vector<std::pair<std::string, std::string>> top_sends(const Program& p) {
    // Each such statement yields exactly one pair, with "?" for a part that does not fit, so the
    // size of the result is also the number of statements. A send to something other than an
    // identifier gives "?" and its selector.
    std::vector<std::pair<std::string, std::string>> out;
    for (const Expr& st : p.statements) {
        if (st.is<ast::MethodDef>()) continue;
        const auto* send = st.as<ast::MessageSend>();
        const auto* recv = send ? send->receiver->as<ast::Identifier>() : nullptr;
        out.emplace_back(recv ? recv->name : "?", send ? send->message.selector() : "?");
    }
    return out;
}

}  // namespace

// Collections: 191 methods on builtin classes, no class, one closing statement,
// no selector defined twice for one class and side.
TEST(PreludeParse, CollectionsParsesToItsMethods) {
    const Program p = parse_module("Collections");
    const auto names = method_names(p);
    EXPECT_EQ(names.size(), 191u);
    // A set drops repeats, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    const std::set<std::string> classes = {"Collection", "Array",   "OrderedCollection",
                                           "Set",        "Interval", "String",     "ByteArray",
                                           "Number",     "Integer", "Float",
                                           "Dictionary", "Object",  "UndefinedObject"};
    for (const Expr& st : p.statements) {
        if (const auto* m = st.as<ast::MethodDef>()) {
            // A method on a class outside this list fails, so a misspelt class name cannot slip in
            // while the total stays right.
            EXPECT_TRUE(classes.count(m->class_name)) << m->class_name;
        }
    }
    EXPECT_TRUE(pragmas(p).empty());
    const auto sends = top_sends(p);
    ASSERT_EQ(sends.size(), 1u);
    // Only the selector is compared; the receiver would read "?" if it is not a plain identifier.
    EXPECT_EQ(sends[0].second, "printNl");
    // A few that take the place of primitives of the same class.
    for (const char* m : {"Array>>first", "Array>>last", "Array>>indexOf:", "Array>>sort",
                          "String>>includes:", "Collection>>join:", "Collection>>includes:",
                          "Collection class>>withAll:", "Array class>>with:with:with:with:"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), m), names.end()) << m;
    }
}

// Core: the class declarations in order, the three pragma stubs, and the
// module statements around them.
TEST(PreludeParse, CoreDeclaresItsClassesAndStubs) {
    const Program p = parse_module("Core");
    const auto names = method_names(p);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const char* m : {"Object class>>new", "Object>>error:", "Object>>doesNotUnderstand:",
                          "UndefinedObject>>doesNotUnderstand:", "Exception class>>signal:",
                          "Error class>>signal:", "Association class>>key:value:",
                          "Association>>printNl", "Object>>->", "String>>displayWidth",
                          "Path class>>stem:", "Block>>timeToRun"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), m), names.end()) << m;
    }
    // The whole map is compared, so a stub that is added, removed or given another number fails
    // the test.
    EXPECT_EQ(pragmas(p), (std::map<std::string, int>{{"Object class>>basicNew", 75},
                                                      {"Exception>>signal", 94},
                                                      {"String>>rawDisplayWidth", 170},
                                                      {"Json class>>parse:", 130},
                                                      {"Yaml class>>parse:", 132},
                                                      {"Toml class>>parse:", 133},
                                                      {"Base64 class>>decode:", 141},
                                                      {"Object class>>signalReadFailure", 138},
                                                      {"OrderedCollection>>remove:", 215}}));

    std::vector<std::string> declared;
    for (const Expr& st : p.statements) {
        const auto* send = st.as<ast::MessageSend>();
        // Only this one form of declaration is collected. A line such as "Error subclass:
        // #ZeroDivide instanceVariableNames: ''" is recorded as "Error ZeroDivide", with the
        // superclass first.
        if (!send || send->message.selector() != "subclass:instanceVariableNames:") continue;
        const auto args = send->message.args();
        declared.push_back(send->receiver->as<ast::Identifier>()->name + " " +
                           args[0]->as<ast::Symbol>()->value);
    }
    // The order matters as well as the content: each superclass declared here, such as
    // FileException, comes before its own subclasses.
    EXPECT_EQ(declared, (std::vector<std::string>{
                            "Exception Error", "Exception Halt", "Exception Notification",
                            "Notification Warning", "Error ZeroDivide",
                            "Error MessageNotUnderstood", "Error SubscriptOutOfBounds",
                            "Error FileException", "FileException FileDoesNotExist",
                            "FileException FileWriteError", "Object Association", "Object ExceptionSet",
                            "Object StringStream"}));
    const auto sends = top_sends(p);
    // Guards the fixed positions read below. Only the first three statements and the last are
    // pinned; those between may change without failing these checks.
    ASSERT_GE(sends.size(), 3u);
    EXPECT_EQ(sends.front(), (std::pair<std::string, std::string>{"Module", "name:"}));
    EXPECT_EQ(sends[1], (std::pair<std::string, std::string>{"Module", "export:"}));
    EXPECT_EQ(sends[2], (std::pair<std::string, std::string>{"Exception", "instanceVariableNames:"}));
    EXPECT_EQ(sends.back(), (std::pair<std::string, std::string>{"Smalltalk", "fileIn:"}));
}
