/*
 * Rewrites the items of the user notation into the five kinds of the normal form. Optional items,
 * repetitions and groups become helper rules, added to `rules`, and the item turns into a
 * reference to its helper. normalize_item calls itself for nested items, so the helpers of inner
 * items are in place before the outer rule is stored.
 */
#include "grammar/normal_form.hpp"

#include <fmt/format.h>

namespace morlix::grammar {

std::string NormGrammar::next_name(const char* kind) {
    // One counter serves the different kinds, so the numbers do not repeat: _opt_1 may be followed
    // by _star_2.
    ++counter;
    return fmt::format("_{}_{}", kind, counter);
}

NormItem NormGrammar::normalize_item(const RuleItem& item) {
    using K = RuleItem::Kind;
    switch (item.kind) {
        case K::RuleRef: return NormItem(NormItem::Kind::RuleRef, item.text);
        case K::TerminalRef: return NormItem(NormItem::Kind::TerminalRef, item.text);
        case K::Literal: return NormItem(NormItem::Kind::Literal, item.text);
        case K::Regex: {
            NormItem n(NormItem::Kind::Regex, {});
            // Compiled again from its source, because recognition matches at a given position
            // while the user's expression is unanchored. If that yields nothing, the expression is
            // copied as it is.
            auto anchored = Regex::compile_anchored(item.regex->source());
            n.regex = anchored ? std::move(*anchored) : *item.regex;
            return n;
        }
        case K::Capture: {
            NormItem n(NormItem::Kind::Capture, item.text);
            n.item = std::make_unique<NormItem>(normalize_item(*item.item));
            return n;
        }
        case K::Optional: {
            // Named before the inner item is normalised, so the outer helper has the lower number.
            std::string name = next_name("opt");
            NormItem x = normalize_item(*item.item);
            NormRule rule{name, {}};
            rule.alternatives.emplace_back();
            rule.alternatives.back().push_back(std::move(x));
            // The empty alternative, which lets the item be absent.
            rule.alternatives.emplace_back();
            rules.insert_or_assign(name, std::move(rule));
            return NormItem(NormItem::Kind::RuleRef, name);
        }
        case K::Star: {
            std::string name = next_name("star");
            NormItem x = normalize_item(*item.item);
            NormRule rule{name, {}};
            rule.alternatives.emplace_back();
            rule.alternatives.back().push_back(std::move(x));
            // Refers to its own rule, giving (X, self) | (). EarleyCompiler looks for exactly this
            // shape to recognise repetitions in left-recursive form.
            rule.alternatives.back().emplace_back(NormItem::Kind::RuleRef, name);
            rule.alternatives.emplace_back();
            rules.insert_or_assign(name, std::move(rule));
            return NormItem(NormItem::Kind::RuleRef, name);
        }
        case K::Plus: {
            // Takes two numbers: X+ as the first helper gives _star_1 = X _star_1 | () and _plus_2
            // = X _star_1.
            std::string star = next_name("star");
            std::string plus = next_name("plus");
            NormItem x = normalize_item(*item.item);
            NormRule star_rule{star, {}};
            star_rule.alternatives.emplace_back();
            // Copied here and moved below, so the order matters. X is normalised once, and both
            // rules refer to the same inner helpers.
            star_rule.alternatives.back().push_back(x);
            star_rule.alternatives.back().emplace_back(NormItem::Kind::RuleRef, star);
            star_rule.alternatives.emplace_back();
            rules.insert_or_assign(star, std::move(star_rule));
            NormRule plus_rule{plus, {}};
            plus_rule.alternatives.emplace_back();
            plus_rule.alternatives.back().push_back(std::move(x));
            plus_rule.alternatives.back().emplace_back(NormItem::Kind::RuleRef, star);
            rules.insert_or_assign(plus, std::move(plus_rule));
            return NormItem(NormItem::Kind::RuleRef, plus);
        }
        case K::Group: {
            std::string name = next_name("group");
            NormSequence seq;
            for (const RuleItem& sub : item.items) seq.push_back(normalize_item(sub));
            NormRule rule{name, {}};
            // An empty group gives one empty alternative, which matches the empty text, and not a
            // rule without alternatives, which would match nothing.
            rule.alternatives.push_back(std::move(seq));
            rules.insert_or_assign(name, std::move(rule));
            return NormItem(NormItem::Kind::RuleRef, name);
        }
    }
    return NormItem(NormItem::Kind::Literal, {});
}

}  // namespace morlix::grammar
