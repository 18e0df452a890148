#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "vm/program/embedded_modules.hpp"

namespace {

using morlix::Expr;
namespace ast = morlix::ast;

// One importable library module as the executable carries it: the opening
// of its header comment, and the name and exports it declares ("" and {}
// for a module that declares neither).
struct LibraryModule {
    const char* name;
    const char* header;
    const char* module_name;
    std::vector<std::string> exports;
};

const LibraryModule kModules[] = {
    {"CLI", "\"\r\nMorlix Smalltalk - Command-line Argument Parser\r\n", "CLI", {"ParseResult", "ArgParser"}},
    {"CodeGen", "\"Morlix Smalltalk - Code Generation Utilities\"\r\n", "CodeGen", {"Template"}},
    {"Maybe", "\"\r\nMorlix Smalltalk - Maybe (Nil Tolerant Mode)\r\n", "", {}},
    {"Observer", "\"\r\nMorlix Smalltalk - Observer Pattern Library\r\n", "", {}},
    {"Terminal", "\"\r\nMorlix Smalltalk - Terminal Library\r\n", "", {}},
    {"Testing", "\"\r\nMorlix Smalltalk - Test Framework\r\n", "Testing", {"TestRunner"}},
    {"Text", "\"\r\nMorlix Smalltalk - Text Module\r\n", "Text", {"TablePrinter"}},
};

// The argument of the top-level statement `Module SELECTOR ARG`, if any.
const Expr* module_statement(const morlix::Program& p, std::string_view selector) {
    for (const Expr& st : p.statements) {
        const auto* send = st.as<ast::MessageSend>();
        const auto* recv = send ? send->receiver->as<ast::Identifier>() : nullptr;
        if (recv && recv->name == "Module" && send->message.selector() == selector) {
            return send->message.args()[0];
        }
    }
    return nullptr;
}

}  // namespace

// Each module is stored with CRLF line ends, opens with its header comment,
// parses, and declares the module name and exports that scripts rely on.
TEST(LibraryText, ModulesParseAndDeclareTheirNames) {
    for (const LibraryModule& m : kModules) {
        SCOPED_TRACE(m.name);
        const auto text = morlix::get_embedded_module(m.name);
        ASSERT_TRUE(text.has_value());
        EXPECT_TRUE(text->starts_with(m.header));
        ASSERT_TRUE(text->ends_with("\r\n"));
        for (std::size_t i = 0; i < text->size(); ++i) {
            if ((*text)[i] == '\n') {
                ASSERT_EQ((*text)[i - 1], '\r') << "LF without CR at " << i;
            }
        }

        auto tokens = morlix::Lexer(std::string(*text)).tokenize();
        ASSERT_TRUE(tokens.ok()) << debug_string(tokens.error());
        auto program = morlix::Parser(std::move(tokens.value())).parse_program();
        ASSERT_TRUE(program.ok()) << debug_string(program.error());

        const Expr* name = module_statement(program.value(), "name:");
        const Expr* exports = module_statement(program.value(), "export:");
        if (std::string_view(m.module_name).empty()) {
            EXPECT_EQ(name, nullptr);
            EXPECT_EQ(exports, nullptr);
            continue;
        }
        ASSERT_NE(name, nullptr);
        ASSERT_NE(name->as<ast::String>(), nullptr);
        EXPECT_EQ(name->as<ast::String>()->value, m.module_name);
        ASSERT_NE(exports, nullptr);
        const auto* list = exports->as<ast::ArrayLiteral>();
        ASSERT_NE(list, nullptr);
        std::vector<std::string> names;
        for (const Expr& e : list->elements) {
            if (const auto* s = e.as<ast::Symbol>()) names.push_back(s->value);
        }
        EXPECT_EQ(names, m.exports);
    }
}
