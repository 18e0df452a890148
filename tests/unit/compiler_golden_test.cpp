// Compares the golden listings and checks that every golden program also
// compiles without the optimizer.
#include <gtest/gtest.h>

#include "compiler_golden.hpp"
#include "compiler_harness.hpp"

namespace morlix {
namespace {

using testing_support::compile_source;
using testing_support::GoldenCase;

class CompilerGolden : public ::testing::TestWithParam<GoldenCase> {};

// The comparison is exact text, so a changed register, jump distance or "; line" suffix fails the
// case.
TEST_P(CompilerGolden, MatchesListing) {
    const GoldenCase& c = GetParam();
    auto out = compile_source(c.source);
    ASSERT_FALSE(out->error) << out->error->to_string();
    // substr(1) drops the line feed after R"gold( and would throw std::out_of_range on an empty
    // expected text.
    EXPECT_EQ(out->listing(), std::string(c.expected).substr(1));
}

// One line entry per word in every function, optimized or not.
TEST_P(CompilerGolden, CompilesWithoutOptimizer) {
    testing_support::CompileOptions options;
    options.optimize = false;
    auto out = compile_source(GetParam().source, options);
    // Has to return here on failure: compile_source leaves main empty when it sets error, and the
    // lines below dereference it.
    ASSERT_FALSE(out->error) << out->error->to_string();
    EXPECT_EQ(out->main->code.size(), out->main->line_table.size());
    for (const RegMethod& m : out->blocks) EXPECT_EQ(m.code.size(), m.line_table.size());
    for (const RegMethod& m : out->methods) EXPECT_EQ(m.code.size(), m.line_table.size());
}

// GoogleTest accepts just letters, digits and underscores here, unique within a suite; lines_do
// runs as Idioms/CompilerGolden.MatchesListing/lines_do.
std::string case_name(const ::testing::TestParamInfo<GoldenCase>& info) {
    return info.param.name;
}

// GoogleTest evaluates ValuesIn when it registers the tests, after static initialization, so the
// vectors defined in other source files are already filled.
INSTANTIATE_TEST_SUITE_P(Expressions, CompilerGolden,
                         ::testing::ValuesIn(testing_support::kExpressionGoldens), case_name);
INSTANTIATE_TEST_SUITE_P(Control, CompilerGolden,
                         ::testing::ValuesIn(testing_support::kControlGoldens), case_name);
INSTANTIATE_TEST_SUITE_P(Idioms, CompilerGolden,
                         ::testing::ValuesIn(testing_support::kIdiomGoldens), case_name);

}  // namespace
}  // namespace morlix
