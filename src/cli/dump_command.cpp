// `run SCRIPT --dump`: the syntax tree of every statement and the bytecode of
// the main program and of every block, without running anything.  Its own
// small compile path: no VM, no prelude, and no library text is reachable.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/quoted_path.hpp"
#include "cli/script_source.hpp"
#include "vm/compiler/bytecode_listing.hpp"
#include "vm/compiler/reg_compiler.hpp"
#include "vm/program/runner.hpp"
#include "vm/program/source_resolvers.hpp"
#include "vm/program/text_file.hpp"

namespace morlix {

namespace {

// The builtin classes the listing's compiler knows by id, in binding order.
constexpr uint32_t kListingClassIds[] = {
    kClassObject,     kClassInteger, kClassFloat,   kClassString, kClassArray,
    kClassDictionary, kClassBlock,   kClassBoolean, kClassSymbol, kClassCharacter,
};

// The embedded-module lookup of the listing: finds nothing, so that neither
// files nor embedded modules reach the compiler.
std::optional<std::string_view> no_embedded(std::string_view) {
    return std::nullopt;
}

}  // namespace

int dump_command(const RunOptions& options) {
    TextFileResult file = read_text_file(options.script);
    if (!file.ok()) {
        fmt::print(stderr, "failed to read script {}: {}\n", quoted_path(options.script), file.error);
        return 1;
    }
    const std::string& text = file.text;
    std::optional<Program> parsed = parse_script_or_report(text);
    if (!parsed) return 1;
    const Program& program = parsed.value();

    std::string out = "=== AST ===\n";
    for (const Expr& statement : program.statements) {
        out += pretty_debug_string(statement);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);

    SymbolTable symbols;
    EmbeddedResolver resolver(no_embedded);
    RegCompiler compiler(symbols, resolver);
    compiler.set_source_text(text);
    for (uint32_t id : kListingClassIds) compiler.set_class_id(builtin_class_name(id), id);
    compiler.collect_classes(program);
    runner::BuiltinClassMap fixed;
    for (uint32_t id : kListingClassIds) fixed.emplace(builtin_class_name(id), id);
    runner::number_program_classes(compiler, fixed);
    compiler.compile_methods(program);
    Result<RegMethod, CompileError> main = compiler.compile_program(program);
    if (!main.ok()) {
        fmt::print(stderr, "Compile error: {}\n", main.error().debug_string());
        return 1;
    }
    const std::string listing = bytecode_listing(main.value(), compiler.block_methods);
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    return 0;
}

}  // namespace morlix
