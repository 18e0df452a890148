#pragma once
// A user grammar as read from its notation: rules made of sequences of
// items, terminals given by a literal or a pattern, the start rule, the
// pattern that the search skips over, and the engine request.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "grammar/grammar_error.hpp"
#include "grammar/regex.hpp"

namespace morlix::grammar {

struct RuleItem;
using Sequence = std::vector<RuleItem>;

struct RuleItem {
    enum class Kind : uint8_t { RuleRef, TerminalRef, Literal, Regex, Capture, Optional, Star, Plus, Group };
    Kind kind = Kind::Literal;
    std::string text;                 // RuleRef/TerminalRef name, Literal text, Capture name
    std::optional<grammar::Regex> regex;  // Regex (unanchored; its source is the pattern text)
    std::unique_ptr<RuleItem> item;   // Capture, Optional, Star, Plus
    Sequence items;                   // Group

    RuleItem() = default;
    RuleItem(RuleItem&&) noexcept = default;
    RuleItem& operator=(RuleItem&&) noexcept = default;
    RuleItem(const RuleItem& o) { *this = o; }
    RuleItem& operator=(const RuleItem& o);

    static RuleItem named(Kind k, std::string text);
    static RuleItem wrap(Kind k, RuleItem inner, std::string name = {});
    static RuleItem group(Sequence items);
    RuleItem clone() const { return *this; }
};

struct Rule {
    std::string name;
    std::vector<Sequence> alternatives;
};

struct TerminalDef {
    std::string name;
    grammar::Regex expression;
};

struct Grammar {
    std::optional<std::string> start;
    std::unordered_map<std::string, Rule> rules;
    std::unordered_map<std::string, TerminalDef> terminals;
    std::optional<grammar::Regex> ignore;
    std::optional<bool> use_earley;

    // Reads a grammar text.
    static std::variant<Grammar, GrammarError> parse(std::string_view text);
    Grammar clone() const { return *this; }
};

}  // namespace morlix::grammar
