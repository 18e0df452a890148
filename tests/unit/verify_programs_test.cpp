// What the compiler makes of the compiler tests' programs passes the
// verifier of compiled functions (tests/verify): every compilation that a
// test of tests/unit/compiler_*.cpp makes through the harness is verified as
// it is made and compiled the other way too (a finding fails that test, with
// the finding and the function's listing), and the golden programs are
// verified compiled both ways here.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "compiler_golden.hpp"
#include "compiler_harness.hpp"
#include "verify_compilation.hpp"

namespace morlix {
namespace {

using testing_support::Compilation;
using testing_support::CompileOptions;

// Verifies `c`, with the prelude it compiled (which may be the test's own);
// compiling it again would repeat what the test observes (its resolver's
// requests, the compiler's messages).
void verify_made(const Compilation& c, const std::string& source) {
    EXPECT_EQ(verify::verify_compilation(c).report, "") << "verifier: the program\n" << source;
}

// Runs `f` with standard error sent to /dev/null (a test may be capturing
// what the compilation it made wrote there).
template <class F>
auto quietly(F f) {
    std::fflush(stderr);
    std::cerr.flush();
    const int saved = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    auto result = f();
    std::fflush(stderr);
    std::cerr.flush();
    if (saved >= 0) ::dup2(saved, 2);
    if (null >= 0) ::close(null);
    if (saved >= 0) ::close(saved);
    return result;
}

// Verifies what the tests of the compiler_* files compile.
class VerifyCompilerTestPrograms : public ::testing::Environment {
public:
    void SetUp() override {
        testing_support::compilation_observer() = [](const Compilation& c, const std::string& source,
                                                     const CompileOptions& options) {
            const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
            static bool again_running = false;
            if (again_running) return;
            if (!test || std::string(test->file()).find("/compiler_") == std::string::npos) return;
            verify_made(c, source);
            // The other compilation (plain or optimised) of the same program,
            // unless the test watches its own resolver's requests.
            if (options.resolver) return;
            CompileOptions other = options;
            other.plain = !options.plain;
            again_running = true;
            auto again = quietly([&] { return testing_support::compile_source(source, other); });
            again_running = false;
            EXPECT_EQ(verify::verify_compilation(*again).report, "")
                << "verifier: the program, compiled " << (other.plain ? "plainly" : "optimised") << "\n"
                << source;
        };
    }
    void TearDown() override { testing_support::compilation_observer() = nullptr; }
};
[[maybe_unused]] ::testing::Environment* const kVerifyEnvironment =
    ::testing::AddGlobalTestEnvironment(new VerifyCompilerTestPrograms);

TEST(VerifyPrograms, GoldenProgramsBothWays) {
    std::size_t programs = 0;
    for (const auto* table : {&testing_support::kExpressionGoldens, &testing_support::kControlGoldens,
                              &testing_support::kIdiomGoldens}) {
        for (const testing_support::GoldenCase& g : *table) {
            for (const bool plain : {false, true}) {
                CompileOptions options;
                options.plain = plain;
                auto c = testing_support::compile_source(g.source, options);
                EXPECT_EQ(verify::verify_compilation(*c).report, "") << g.name << (plain ? " (plain)" : "");
            }
            ++programs;
        }
    }
    EXPECT_GT(programs, 0u);
}

}  // namespace
}  // namespace morlix
