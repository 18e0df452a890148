#pragma once
// Regular expressions of the language on RE2: a linear-time dialect with
// Perl-style syntax.  RE2 reads most of it directly; rewrite_pattern() adds
// the two things it lacks (the `(?<name>...)` group form and Unicode-aware
// \d \w \s), and compile_regex() rejects the group names RE2 lets through
// (duplicates and names that start with a digit).  Back-references,
// look-around, atomic groups and recursion stay invalid, as RE2 rejects them.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/primitives/support/regex_words.hpp"

namespace re2 {
class RE2;
}

namespace morlix {

// A compiled expression as the VM's pattern cache (RegVM::regex_cache) holds it,
// with the variants that capture one window of its groups each (made on
// first use by regex::match_groups for expressions with many groups).
// An expression holding \b or \B also has its word-boundary program, which
// searches text that is not pure ASCII.
struct CompiledRegex {
    std::unique_ptr<re2::RE2> re;
    std::vector<std::unique_ptr<re2::RE2>> windows;
    regex::WordProgramPtr words;
};

}  // namespace morlix

namespace morlix::regex {

// The pattern in RE2's syntax, or nothing when the rewrite alone shows it to
// be invalid (a negated class holding \W or \S beside other items, which RE2
// cannot express without class intersection).
std::optional<std::string> rewrite_pattern(std::string_view pattern);

// Expressions with more capture groups than this are invalid: capturing
// costs memory per group for every thread of the matcher.
inline constexpr int kMaxCaptureGroups = 1000;

// Compiles a pattern of the language; nullptr when it is invalid.  Never
// logs anything.
std::unique_ptr<re2::RE2> compile_regex(std::string_view pattern);

// compile_regex, with the word-boundary program when the pattern needs one.
std::unique_ptr<CompiledRegex> compile_expression(std::string_view pattern);

// The length in bytes of the character class that starts at `at` (a "["),
// in RE2's syntax; 0 when it is not terminated.
std::size_t class_length(std::string_view pattern, std::size_t at);

// The pattern cache: pattern text -> compiled expression.
using RegexCacheMap = std::unordered_map<std::string, std::shared_ptr<CompiledRegex>>;

// Bounded cache lookup: the compiled expression for `key`, compiling and
// storing it when new; nothing when the pattern is invalid (never stored).
// An insertion that finds kRegexCacheCapacity entries first clears the cache
// whole, so it never holds more and needs no use bookkeeping.
inline constexpr std::size_t kRegexCacheCapacity = 64;
std::shared_ptr<CompiledRegex> cached_regex(RegexCacheMap& cache, std::string_view key);

// One capture group of a match: its key ("name" or the decimal number) and
// its text.  Groups that took no part in the match are left out.
struct GroupCapture {
    std::string key;
    std::string text;
};

// Leftmost match of `re` in `text`: false when there is none.  Searches
// as matching with groups does (for the leftmost-first match), so it is
// never the slower of the two on any pattern.
bool search(const CompiledRegex& re, std::string_view text);

// The groups of the leftmost match, keyed by name or number; the whole match
// under "0" only when the expression has no groups.  Nothing on no match.
// An expression with more than kCaptureWindow groups is matched once for the
// match's bounds and then once per window of groups, each over the match
// alone, so that the matcher's memory grows with the window, not with all
// groups.
inline constexpr int kCaptureWindow = 64;
std::optional<std::vector<GroupCapture>> match_groups(CompiledRegex& re, std::string_view text);

// The expression a placeholder template stands for ("%name" holes become
// lazy named groups, the last one greedy when it ends the template), the
// placeholder names in order of appearance, and the literal texts around
// them (one more than the names).
struct ExtractPattern {
    std::string expression;
    std::vector<std::string> names;
    std::vector<std::string> literals;
};
ExtractPattern build_extract_pattern(std::string_view templ);

// What matching `pattern.expression` against `text` captures, found without
// the expression: in time linear in the text times the placeholders, and
// memory linear in the text times their square root.  Nothing on no match.
std::optional<std::vector<GroupCapture>> extract_match(const ExtractPattern& pattern, std::string_view text);

// The text with a backslash before each of # $ & ( ) * + - . ? [ \ ] ^ { | } ~.
std::string regex_escape(std::string_view text);

}  // namespace morlix::regex
