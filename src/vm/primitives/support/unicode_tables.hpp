#pragma once
// Code-point tables generated from the Unicode Character Database by
// tools/gen_unicode_tables.pl: the derived properties utf8proc lacks and the
// case mappings that turn one character into several.
#include <cstddef>
#include <cstdint>

namespace morlix::unicode_tables {

// An inclusive range of code points; tables are sorted and disjoint.
struct CodeRange {
    uint32_t lo;
    uint32_t hi;
};

// A full case mapping of one code point to two or three (unused slots 0).
struct MultiMapping {
    uint32_t from;
    uint32_t to[3];
};

extern const CodeRange kAlphabetic[];
extern const std::size_t kAlphabeticCount;
extern const CodeRange kUppercase[];
extern const std::size_t kUppercaseCount;
extern const CodeRange kLowercase[];
extern const std::size_t kLowercaseCount;
extern const CodeRange kCased[];
extern const std::size_t kCasedCount;
extern const CodeRange kCaseIgnorable[];
extern const std::size_t kCaseIgnorableCount;
extern const MultiMapping kFullUpper[];
extern const std::size_t kFullUpperCount;
extern const MultiMapping kFullLower[];
extern const std::size_t kFullLowerCount;

}  // namespace morlix::unicode_tables
