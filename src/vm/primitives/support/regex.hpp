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

namespace re2 {
class RE2;
}

namespace morlix {

// A compiled expression as the VM's pattern cache (RegVM::regex_cache) holds it.
struct CompiledRegex {
    std::unique_ptr<re2::RE2> re;
};

}  // namespace morlix

namespace morlix::regex {

// The pattern in RE2's syntax, or nothing when the rewrite alone shows it to
// be invalid (a negated class holding \W or \S beside other items, which RE2
// cannot express without class intersection).
std::optional<std::string> rewrite_pattern(std::string_view pattern);

// Compiles a pattern of the language; nullptr when it is invalid.  Never
// logs anything.
std::unique_ptr<re2::RE2> compile_regex(std::string_view pattern);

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

// Leftmost match of `re` in `text`: false when there is none.
bool search(const re2::RE2& re, std::string_view text);

// The groups of the leftmost match, keyed by name or number; the whole match
// under "0" only when the expression has no groups.  Nothing on no match.
std::optional<std::vector<GroupCapture>> match_groups(const re2::RE2& re, std::string_view text);

// The expression a placeholder template stands for ("%name" holes become
// lazy named groups, the last one greedy when it ends the template) and the
// placeholder names in order of appearance.
struct ExtractPattern {
    std::string expression;
    std::vector<std::string> names;
};
ExtractPattern build_extract_pattern(std::string_view templ);

// The text with a backslash before each of # $ & ( ) * + - . ? [ \ ] ^ { | } ~.
std::string regex_escape(std::string_view text);

}  // namespace morlix::regex
