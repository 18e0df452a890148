#pragma once
// Test harness: compiles Smalltalk source text the way the runner does
// (builtin class ids, optional prelude, class collection and numbering,
// methods, main program) and renders what came out as listings.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "vm/compiler/bytecode_listing.hpp"
#include "vm/compiler/reg_compiler.hpp"
#include "vm/program/source_resolvers.hpp"

namespace morlix::testing_support {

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

// Makes the compilers made while it lives keep binding records
// (vm/compiler/binding_record.hpp), for the verifier of compiled functions.
class RecordBindings : public BindingRecorder {
public:
    RecordBindings() : saved_(RegCompiler::set_binding_recorder(this)) {}
    ~RecordBindings() override { RegCompiler::set_binding_recorder(saved_); }
    RecordBindings(const RecordBindings&) = delete;
    RecordBindings& operator=(const RecordBindings&) = delete;
    void compiled(const RegCompiler&, const RegMethod*) override {}

private:
    BindingRecorder* saved_;
};

struct CompileOptions {
    // The compiler keeps binding records (for the verifier).
    bool record_bindings = true;
    bool optimize = true;
    bool prelude = false;
    bool globals_mode = false;
    bool reuse_registers = true;
    // The reference compilation (as MORLIX_ST_NO_OPT=1 asks for).
    bool plain = false;
    SourceResolver* resolver = nullptr;
};

// Called with every compilation compile_source makes, its source and its
// options, when set (the unit tests verify every compiled function with it).
using CompilationObserver =
    std::function<void(const Compilation&, const std::string& source, const CompileOptions&)>;
inline CompilationObserver& compilation_observer() {
    static CompilationObserver observer;
    return observer;
}

// Compiles `source` like the runner: builtin ids, prelude (optional), class
// collection and numbering, methods, main program.
inline std::unique_ptr<Compilation> compile_source(const std::string& source,
                                                   CompileOptions options = {}) {
    static NullResolver null_resolver;
    auto out = std::make_unique<Compilation>();
    out->program = parse_or_die(source);
    SourceResolver& resolver = options.resolver ? *options.resolver : null_resolver;
    {
        std::optional<RecordBindings> recording;
        if (options.record_bindings) recording.emplace();
        out->compiler = std::make_unique<RegCompiler>(out->symbols, resolver);
    }
    RegCompiler& c = *out->compiler;
    c.optimize = options.optimize;
    c.globals_mode = options.globals_mode;
    c.reuse_registers = options.reuse_registers;
    if (options.plain) c.compile_plainly();
    c.set_source_text(source);
    for (uint32_t id = 0; id < kBuiltinClassCount; ++id) {
        c.set_class_id(builtin_class_name(id), id);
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
    uint32_t next = c.max_class_id() ? *c.max_class_id() + 1 : kBuiltinClassCount;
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
    if (const CompilationObserver& observe = compilation_observer()) observe(*out, source, options);
    return out;
}

// Compiles a script test's `source` as the runner would from its directory
// `dir`: modules are looked up beside it first, then in the usual places.
inline std::unique_ptr<Compilation> compile_script(const std::string& source, const std::string& dir,
                                                   CompileOptions options) {
    ChainResolver resolver;
    resolver.add(std::make_unique<FileSystemResolver>(std::vector<std::string>{dir}));
    resolver.add(make_default_resolver_chain());
    options.resolver = &resolver;
    return compile_source(source, options);
}

// How many methods and blocks the prelude compiles: a script's own
// functions come after them in every compilation with the prelude.
struct PreludeCounts {
    std::size_t methods = 0;
    std::size_t blocks = 0;
};
inline PreludeCounts prelude_counts() {
    CompileOptions options;
    options.prelude = true;
    auto empty = compile_source("", options);
    return PreludeCounts{empty->methods.size(), empty->blocks.size()};
}

// Calls `each` with the path, text and directory of every script test
// (tests/scripts/**/*.st), in path order; answers how many there were.
inline std::size_t for_each_script_test(
    const std::function<void(const std::string& path, const std::string& text, const std::string& dir)>& each) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(MORLIX_SOURCE_DIR) / "tests" / "scripts")) {
        if (entry.is_regular_file() && entry.path().extension() == ".st") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        each(file.string(), text.str(), file.parent_path().string());
    }
    return files.size();
}

}  // namespace morlix::testing_support
