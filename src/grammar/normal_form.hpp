#pragma once
// The normal form the Earley recogniser works on: every optional, star,
// plus and group of a grammar becomes a reference to a generated rule named
// "_{kind}_{n}", so alternatives are flat sequences of rule references,
// terminal references, literals, patterns and captures.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "grammar/grammar.hpp"

namespace morlix::grammar {

struct NormItem {
    enum class Kind : uint8_t { RuleRef, TerminalRef, Literal, Regex, Capture };
    Kind kind = Kind::Literal;
    std::string text;                     // rule or terminal name, literal text, capture name
    std::optional<grammar::Regex> regex;  // Regex
    std::unique_ptr<NormItem> item;       // Capture

    NormItem() = default;
    NormItem(Kind k, std::string t) : kind(k), text(std::move(t)) {}
    NormItem(NormItem&&) noexcept = default;
    NormItem& operator=(NormItem&&) noexcept = default;
    NormItem(const NormItem& o) : kind(o.kind), text(o.text), regex(o.regex) {
        if (o.item) item = std::make_unique<NormItem>(*o.item);
    }
    NormItem& operator=(const NormItem& o) {
        if (this != &o) *this = NormItem(o);
        return *this;
    }
    NormItem clone() const { return *this; }
};

using NormSequence = std::vector<NormItem>;

struct NormRule {
    std::string name;
    std::vector<NormSequence> alternatives;
};

struct NormGrammar {
    std::optional<std::string> start;
    std::unordered_map<std::string, NormRule> rules;
    std::unordered_map<std::string, grammar::Regex> terminal_regexes;
    std::size_t counter = 0;

    // The item that stands for `item`, adding the generated rules it needs.
    NormItem normalize_item(const RuleItem& item);

private:
    std::string next_name(const char* kind);
};

}  // namespace morlix::grammar
