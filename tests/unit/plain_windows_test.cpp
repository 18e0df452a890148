// The register window of every function is the same whether it is compiled
// the fast way or the plain way (MORLIX_ST_NO_OPT=1), over the prelude and
// every script test: frames lie alike in the register file, so a stack
// overflow comes at the same depth and reports the same base either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "compiler_harness.hpp"

namespace morlix {
namespace {

// Compiles `source` both ways and compares the windows of its functions
// (those after the prelude's `skip_methods` methods and `skip_blocks`
// blocks); answers how many it compared.
std::size_t compare_windows(const std::string& label, const std::string& source, const std::string& dir,
                            std::size_t skip_methods, std::size_t skip_blocks) {
    auto compile = [&](bool plain) {
        testing_support::CompileOptions options;
        options.prelude = true;
        options.plain = plain;
        options.optimize = !plain;
        return testing_support::compile_script(source, dir, options);
    };
    // Scripts that test lex and parse errors have nothing to compile.
    try {
        testing_support::parse_or_die(source);
    } catch (const std::runtime_error&) {
        return 0;
    }
    ::testing::internal::CaptureStderr();
    auto fast = compile(false);
    auto plain = compile(true);
    ::testing::internal::GetCapturedStderr();
    if (fast->error || plain->error) return 0;
    auto functions = [&](const testing_support::Compilation& c) {
        std::vector<std::pair<std::string, const RegMethod*>> out;
        for (std::size_t i = skip_methods; i < c.methods.size(); ++i) {
            out.emplace_back("method " + c.symbols.name(c.methods[i].selector_id), &c.methods[i]);
        }
        for (std::size_t i = skip_blocks; i < c.blocks.size(); ++i) {
            out.emplace_back(fmt::format("block {}", i), &c.blocks[i]);
        }
        if (c.main) out.emplace_back("main", &*c.main);
        return out;
    };
    const auto f = functions(*fast);
    const auto p = functions(*plain);
    EXPECT_EQ(f.size(), p.size()) << label;
    const std::size_t n = std::min(f.size(), p.size());
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(unsigned(f[i].second->num_regs), unsigned(p[i].second->num_regs))
            << label << " " << f[i].first << " (fast, plain)";
    }
    return n;
}

TEST(PlainWindows, EveryFunctionHasOneWindowBothWays) {
    std::size_t compared = compare_windows("prelude", "", ".", 0, 0);
    const testing_support::PreludeCounts prelude = testing_support::prelude_counts();
    const std::size_t scripts = testing_support::for_each_script_test(
        [&](const std::string& path, const std::string& text, const std::string& dir) {
            compared += compare_windows(path, text, dir, prelude.methods, prelude.blocks);
        });
    ASSERT_GT(scripts, 0u);
    std::cout << fmt::format("{} functions compared\n", compared);
    EXPECT_GT(compared, 5000u);
}

}  // namespace
}  // namespace morlix
