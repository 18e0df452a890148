#pragma once
// Helpers of the grammar tests: reading a grammar that must be valid and
// writing trees in a compact form.
#include <gtest/gtest.h>

#include <string>

#include "grammar/compiled_grammar.hpp"

namespace grammar_test {

inline morlix::grammar::Grammar read(std::string_view text) {
    auto r = morlix::grammar::Grammar::parse(text);
    if (auto* err = std::get_if<morlix::grammar::GrammarError>(&r)) {
        ADD_FAILURE() << "grammar error: " << err->message << " in " << text;
        return {};
    }
    return std::get<morlix::grammar::Grammar>(std::move(r));
}

// Terminal: name[text]; NonTerminal: name(children); Capture: @name(child).
// With spans, each node is followed by :start-end.
inline std::string sexpr(const morlix::ParseTree& t, bool spans = false) {
    using K = morlix::ParseTree::Kind;
    std::string out;
    if (t.kind == K::Capture) out += "@";
    out += t.name;
    if (t.kind == K::Terminal) {
        out += "[" + t.text + "]";
    } else {
        out += "(";
        for (std::size_t i = 0; i < t.children.size(); ++i) {
            if (i) out += " ";
            out += sexpr(t.children[i], spans);
        }
        out += ")";
    }
    if (spans) out += ":" + std::to_string(t.start) + "-" + std::to_string(t.end);
    return out;
}

}  // namespace grammar_test
