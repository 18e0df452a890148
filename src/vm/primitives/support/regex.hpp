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

namespace morlix::regex {

// The pattern in RE2's syntax, or nothing when the rewrite alone shows it to
// be invalid (a negated class holding \W or \S beside other items, which RE2
// cannot express without class intersection).
std::optional<std::string> rewrite_pattern(std::string_view pattern);

// Compiles a pattern of the language; nullptr when it is invalid.  Never
// logs anything.
std::unique_ptr<re2::RE2> compile_regex(std::string_view pattern);

// Bounded cache of compiled expressions keyed by pattern text: cleared whole
// when an insertion finds 64 entries, so it never holds more than 64 and
// needs no use bookkeeping.  Invalid patterns are never stored.
class RegexCache {
public:
    static constexpr std::size_t kCapacity = 64;

    RegexCache();
    ~RegexCache();
    RegexCache(const RegexCache&) = delete;
    RegexCache& operator=(const RegexCache&) = delete;

    // The compiled expression for `key`, compiling and storing it when new;
    // nullptr when the pattern is invalid.  The pointer stays valid until
    // the next call of lookup() or clear().
    const re2::RE2* lookup(std::string_view key);
    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }
    // Number of compilations so far (successful or not); for tests.
    std::size_t compilations() const { return compilations_; }

private:
    std::unordered_map<std::string, std::unique_ptr<re2::RE2>> entries_;
    std::size_t compilations_ = 0;
};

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
