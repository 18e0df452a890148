#pragma once
// The regular expressions of user grammars, on the language's RE2 dialect.
// An expression is shared between copies (copying is cheap); it is either
// unanchored (found anywhere in the text it searches) or anchored as a whole
// at the beginning of that text, top-level alternatives included.
#include <cstddef>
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

private:
    std::shared_ptr<const re2::RE2> re_;
    std::shared_ptr<const std::string> source_;
    bool anchored_ = false;
};

}  // namespace morlix::grammar
