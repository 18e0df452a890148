#pragma once
// A compiled user grammar: the grammar as read, a PEG matcher and an Earley
// recogniser over its normal form (both always built), and the engine chosen
// at compilation (Earley when requested or when some rule is left-recursive).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/earley.hpp"
#include "grammar/grammar.hpp"
#include "grammar/parse_tree.hpp"
#include "grammar/peg.hpp"

namespace morlix {

struct CompiledGrammar {
    grammar::Grammar grammar;
    grammar::PegCompiler peg;
    grammar::EarleyCompiler earley;
    bool earley_chosen = false;
    std::optional<grammar::Regex> ignore_anchored;  // the ignore pattern, tried at one position

    explicit CompiledGrammar(grammar::Grammar g);

    // True when the search runs the Earley recogniser.
    bool uses_earley() const { return earley_chosen || grammar.use_earley.value_or(false); }
    // The matcher of a search, at the start of `text`.  Throws
    // grammar::WorkLimitExceeded.
    std::optional<grammar::PrefixMatch> parse_prefix(std::string_view text) const;
    // Every non-overlapping match of the start rule in `text`, in text order;
    // `rule` selects the literal that candidate positions must begin with.
    // Throws grammar::WorkLimitExceeded when the search needs more work than
    // the budget of `text` allows (WorkBudget::for_text).
    std::vector<grammar::Match> find_all_rule(std::string_view text, const std::string& rule) const;
    // A literal that every match of `rule` begins with, or nothing.
    std::optional<std::string> get_first_literal_recursive(const std::string& rule, int depth) const;
};

namespace grammar {

// The rule reference a sequence starts with (looking one wrapper deep).
const std::string* get_first_rule_ref(const Sequence& items);
// True when some rule of the grammar starts, through first references, with itself.
bool has_left_recursion(const Grammar& g);

}  // namespace grammar

}  // namespace morlix
