#pragma once
// Word boundaries that agree with \w.  RE2's \b and \B judge only ASCII
// letters, digits and "_" as word characters, while the language's \w is
// Unicode.  An expression holding \b or \B is therefore also compiled here,
// into a small backtracking-free matcher (a Pike machine: every thread
// advances one character at a time, in priority order, so time is linear in
// the text times the program) whose word test is \w's own.  RE2 still reads
// and judges the pattern, and decides which characters each class, escape
// and literal stands for; this matcher only takes over the search over text
// that is not pure ASCII (on ASCII text both judgements agree, and RE2 is
// faster).
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace morlix::regex {

struct WordProgram;

// Frees a program (its type is private to regex_words.cpp).
struct WordProgramDeleter {
    void operator()(WordProgram* p) const;
};
using WordProgramPtr = std::unique_ptr<WordProgram, WordProgramDeleter>;

// True when an RE2-syntax pattern holds \b or \B outside classes and quotes.
bool has_word_boundary(std::string_view pattern);

// The program of an RE2-syntax pattern that RE2 has accepted, with `groups`
// capture groups; nothing when it is beyond this matcher (a byte escape, or
// a program larger than its limit), and RE2 then searches alone.
WordProgramPtr compile_word_program(std::string_view pattern, int groups);

// Byte offsets of a match and of its groups: [2g] start, [2g + 1] end, -1
// for a group that took no part.
using Spans = std::vector<std::ptrdiff_t>;

// Whether the expression matches anywhere in `text`.
bool word_search(const WordProgram& prog, std::string_view text);

// The bounds of the leftmost-first match: [0] start, [1] end.
std::optional<Spans> word_match(const WordProgram& prog, std::string_view text);

// Groups first .. first + count - 1 (numbered from 1) of the leftmost-first
// match, whose bounds `match` gives (from word_match): answer [2k], [2k + 1]
// for group first + k - 1 (k from 1), [0] and [1] the match itself.
Spans word_groups(const WordProgram& prog, std::string_view text, const Spans& match, int first, int count);

}  // namespace morlix::regex
