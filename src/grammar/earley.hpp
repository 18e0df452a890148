#pragma once
// The Earley recogniser over the normal form: the longest prefix of a text
// that the start rule derives, with the tree of the first derivation found.
// Rules that match the empty text are completed for items that start to wait
// for them after their completion too, so nullable rules are recognised
// wherever they occur.  Subtrees are shared while recognising; the answer
// holds its own tree.
#include <memory>
#include <optional>
#include <string_view>

#include "grammar/normal_form.hpp"
#include "grammar/parse_tree.hpp"
#include "grammar/work_budget.hpp"

namespace morlix::grammar {

class EarleyCompiler {
public:
    EarleyCompiler() = default;
    explicit EarleyCompiler(NormGrammar norm);

    // The longest prefix of `text` that the start rule derives, or nothing;
    // each item processed counts against `budget` (throws
    // WorkLimitExceeded), or against the budget of `text` alone.
    std::optional<PrefixMatch> parse_prefix(std::string_view text, WorkBudget& budget) const;
    std::optional<PrefixMatch> parse_prefix(std::string_view text) const;

    const NormGrammar& norm() const { return norm_; }

    struct Table;

private:
    NormGrammar norm_;
    std::shared_ptr<const Table> table_;  // the normal form indexed for recognition
};

}  // namespace morlix::grammar
