#pragma once
// Verifying what the test harness compiled (tests/unit/compiler_harness.hpp):
// the functions of a compilation after the prelude's, named as the runner
// names them.
#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "compiler_harness.hpp"
#include "verifier.hpp"
#include "vm/object/classes.hpp"

namespace morlix::verify {

// The name of class `id` in a compilation.
inline std::string class_name_in(const testing_support::Compilation& c, uint32_t id) {
    if (id < kBuiltinClassCount) return std::string(builtin_class_name(id));
    for (const std::string& n : c.compiler->class_names()) {
        if (auto found = c.compiler->resolve_class(n); found && *found == id) return n;
    }
    return fmt::format("Class#{}", id);
}

struct Verified {
    std::size_t functions = 0;
    std::size_t findings = 0;
    std::string report;  // verify_all's
};

// Verifies the blocks from `first_block` and the methods from `first_method`
// on, and the main program.
inline Verified verify_compilation(const testing_support::Compilation& c, std::size_t first_block = 0,
                                   std::size_t first_method = 0) {
    auto functions = name_functions(
        c.main ? &*c.main : nullptr, c.blocks, c.methods, c.symbols,
        [&](uint32_t id) { return class_name_in(c, id); }, first_block, first_method);
    attach_records(functions, c.compiler->binding_records(), c.main ? &*c.main : nullptr, c.blocks, c.methods);
    Surroundings s;
    s.blocks = &c.blocks;
    s.symbols = &c.symbols;
    Verified v;
    v.functions = functions.size();
    v.report = verify_all(functions, s, &v.findings);
    return v;
}

// How many blocks and methods the prelude compiles, the plain way or not.
inline testing_support::PreludeCounts prelude_counts(bool plain) {
    static const auto counts = [](bool p) {
        testing_support::CompileOptions options;
        options.prelude = true;
        options.plain = p;
        auto empty = testing_support::compile_source("", options);
        return testing_support::PreludeCounts{empty->methods.size(), empty->blocks.size()};
    };
    static const testing_support::PreludeCounts fast = counts(false), slow = counts(true);
    return plain ? slow : fast;
}

}  // namespace morlix::verify
