#pragma once
// Test harness: compiles Smalltalk source text the way the runner does
// (builtin class ids, optional prelude, class collection and numbering,
// methods, main program) and renders what came out as listings.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "vm/compiler/bytecode_listing.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix::testing_support {

// The 52 builtin class names with their ids, as the runner enters them.
inline const std::vector<std::pair<std::string, uint32_t>>& builtin_class_table() {
    static const std::vector<std::pair<std::string, uint32_t>> table = {
        {"Object", 0}, {"Integer", 1}, {"Float", 2}, {"String", 3}, {"Array", 4},
        {"Dictionary", 5}, {"Block", 6}, {"Boolean", 7}, {"UndefinedObject", 8},
        {"Symbol", 9}, {"Character", 10}, {"ByteArray", 11}, {"Set", 12},
        {"OrderedCollection", 13}, {"Interval", 14}, {"Number", 15}, {"Module", 16},
        {"Point", 17}, {"Reserved18", 18}, {"Json", 19}, {"Env", 20}, {"Path", 21},
        {"Sqlite", 22}, {"StringStream", 23}, {"Http", 24}, {"Stdin", 25},
        {"ChildProcess", 26}, {"Yaml", 27}, {"Toml", 28}, {"Csv", 29}, {"Base64", 30},
        {"Sha2", 31}, {"DateTime", 32}, {"Process", 33}, {"File", 34}, {"System", 35},
        {"Directory", 36}, {"Random", 37}, {"Collection", 38}, {"CsvReader", 39},
        {"Hmac", 40}, {"Tcp", 41}, {"TcpListener", 42}, {"Exception", 43}, {"Error", 44},
        {"ZeroDivide", 45}, {"MessageNotUnderstood", 46}, {"Time", 47}, {"Template", 48},
        {"MmapLineStream", 49}, {"FileHandle", 50}, {"ParseTree", 51},
    };
    return table;
}

inline Program parse_or_die(const std::string& source) {
    Lexer lexer{source};
    auto tokens = lexer.tokenize();
    if (!tokens.ok()) {
        throw std::runtime_error("lex error: " + debug_string(tokens.error()));
    }
    Parser parser(std::move(tokens.value()));
    auto program = parser.parse_program();
    if (!program.ok()) {
        throw std::runtime_error("parse error: " + debug_string(program.error()));
    }
    return std::move(program.value());
}

struct Compilation {
    SymbolTable symbols;
    std::unique_ptr<RegCompiler> compiler;
    std::optional<RegMethod> main;
    std::optional<CompileError> error;
    std::vector<RegMethod> blocks;
    std::vector<RegMethod> methods;
    Program program;

    // The main program, its blocks and its methods as one listing.
    std::string listing() const {
        std::string out;
        if (main) {
            out += "main:\n" + listing_with_lines(*main);
        }
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            out += "block " + std::to_string(k) + ":\n" + listing_with_lines(blocks[k]);
        }
        for (std::size_t k = 0; k < methods.size(); ++k) {
            out += "method " + symbols.name(methods[k].selector_id) + ":\n" +
                   listing_with_lines(methods[k]);
        }
        return out;
    }
};

struct CompileOptions {
    bool optimize = true;
    bool prelude = false;
    bool globals_mode = false;
    bool reuse_registers = true;
    SourceResolver* resolver = nullptr;
};

// Compiles `source` like the runner: builtin ids, prelude (optional), class
// collection and numbering, methods, main program.
inline std::unique_ptr<Compilation> compile_source(const std::string& source,
                                                   CompileOptions options = {}) {
    static NullResolver null_resolver;
    auto out = std::make_unique<Compilation>();
    out->program = parse_or_die(source);
    SourceResolver& resolver = options.resolver ? *options.resolver : null_resolver;
    out->compiler = std::make_unique<RegCompiler>(out->symbols, resolver);
    RegCompiler& c = *out->compiler;
    c.optimize = options.optimize;
    c.globals_mode = options.globals_mode;
    c.reuse_registers = options.reuse_registers;
    c.set_source_text(source);
    for (const auto& [name, id] : builtin_class_table()) {
        c.set_class_id(name, id);
    }
    if (options.prelude) {
        c.preload_stdlib();
    }
    c.collect_classes(out->program);
    std::vector<std::string> fresh;
    for (const std::string& n : c.class_names()) {
        if (!c.has_class_id(n)) fresh.push_back(n);
    }
    std::sort(fresh.begin(), fresh.end());
    uint32_t next = c.max_class_id() ? *c.max_class_id() + 1 : 52;
    for (const std::string& n : fresh) {
        c.set_class_id(n, next++);
    }
    c.compile_methods(out->program);
    auto main = c.compile_program(out->program);
    if (main.ok()) {
        out->main = std::move(main.value());
    } else {
        out->error = main.error();
    }
    out->blocks = c.block_methods;
    out->methods = c.methods;
    return out;
}

}  // namespace morlix::testing_support
