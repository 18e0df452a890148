#pragma once
// Golden listing cases: a source text and the listing (main program, blocks,
// methods, with line numbers) that compiling it with the optimizer gives.
#include <vector>

namespace morlix::testing_support {

struct GoldenCase {
    const char* name;
    const char* source;
    const char* expected;
};

extern const std::vector<GoldenCase> kExpressionGoldens;
extern const std::vector<GoldenCase> kControlGoldens;
extern const std::vector<GoldenCase> kIdiomGoldens;

}  // namespace morlix::testing_support
