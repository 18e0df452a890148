#pragma once
// The regular expressions of user grammars, on the language's RE2 dialect.
// An expression is shared between copies (copying is cheap); it is either
// unanchored (found anywhere in the text it searches) or anchored as a whole
// at the beginning of that text, top-level alternatives included.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace re2 {
class RE2;
}

namespace morlix::grammar {

class Regex {
public:
    // The compiled pattern, or the engine's error text.
    static std::variant<Regex, std::string> compile(std::string_view pattern);
    // The same pattern, anchored at the start of the searched text; nothing
    // when it does not compile.
    static std::optional<Regex> compile_anchored(std::string_view pattern);
    // A pattern that matches exactly `text`.
    static std::string escape(std::string_view text);

    // The pattern text as written.
    const std::string& source() const { return *source_; }
    bool anchored() const { return anchored_; }
    // The leftmost match in `text`: its start and end byte offsets.
    std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view text) const;
    // The leftmost match in `text`, anchored or not.
    std::optional<std::pair<std::size_t, std::size_t>> find_anywhere(std::string_view text) const;
    // True when what the pattern matches at a position can depend on the
    // text before it or on where the searched text begins (^, \A, \b, \B).
    bool start_sensitive() const { return start_sensitive_; }

private:
    std::optional<std::pair<std::size_t, std::size_t>> search(std::string_view text, bool anchored) const;

    std::shared_ptr<const re2::RE2> re_;
    std::shared_ptr<const std::string> source_;
    bool anchored_ = false;
    bool start_sensitive_ = true;
};

// Anchored matches of one expression at many positions of one text.  An
// unanchored search from a position finds where the next match begins, so
// attempts at the positions before it fail at once; the bytes searched are
// reported, so that scanning costs what it reads.  Expressions whose matches
// depend on what precedes them are matched at each position.
class AnchoredScanner {
public:
    // The length of the match of `re` anchored at `pos` of `text`, or
    // nothing; adds the bytes searched to `scanned`.
    std::optional<std::size_t> match(const Regex& re, std::string_view text, std::size_t pos, uint64_t& scanned);

private:
    bool searched_ = false;
    std::size_t from_ = 0;    // the last search began here
    std::size_t start_ = 0;   // and found the leftmost match here
    std::size_t length_ = 0;
    bool found_ = false;
};

}  // namespace morlix::grammar
