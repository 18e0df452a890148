// Bounded random test: mutated grammar texts and random inputs never crash,
// hang or break the invariants of a search.
#include <gtest/gtest.h>

#include <random>

#include "grammar_test_support.hpp"

using namespace morlix;
using namespace morlix::grammar;

namespace {

const char* const kSeeds[] = {
    "expr: expr \"+\" term | term\nterm: term \"*\" f | f\nf: NUM | \"(\" expr \")\"\nNUM: /[0-9]+/",
    "call: @func IDENT \"(\" @args ARGS \")\"\nIDENT: /[a-z]+/\nARGS: /[^)]*/",
    "list: item (\",\" item)* [\";\"]\nitem: /[a-z]/ | \"(\" list \")\"\n%ignore /\\s+/",
    "s: a a \"x\" | @k b*\na: | \"a\"\nb: \"b\"? \"c\"+",
    "r: r? \"x\" | (r \"y\")+ | [\"z\"] r",
    "%start b\na: \"\xC3\xA9\" a | \nb: @x a @x \"q\"",
};

// Pieces a mutation inserts: every token kind and a few troublemakers.
const char* const kPieces[] = {"a", "B", "\"x\"", "/y/", "@c ", ":", "|", "(", ")", "[", "]", "?", "*", "+",
                               "%start a", "%ignore /\\s/", "\n", "//c\n", "\"", "/", "\\", "\xC3\xA9", "#", " "};

std::string mutate(std::string s, std::mt19937& rng) {
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 3) {
            case 0: s.insert(pos, kPieces[rng() % std::size(kPieces)]); break;
            case 1:
                if (pos < s.size()) s.erase(pos, 1 + rng() % 3);
                break;
            default: {
                std::size_t from = s.empty() ? 0 : rng() % s.size();
                s.insert(pos, s.substr(from, rng() % 12));
            }
        }
    }
    return s;
}

std::string random_input(std::mt19937& rng) {
    static const char* const kBits[] = {"1", "23", "+", "*", "(", ")", "a", "b", "c", "x", "y", "z", "q",
                                        ",", ";", " ", "\xC3\xA9", "f(", ")"};
    std::string s;
    std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) s += kBits[rng() % std::size(kBits)];
    return s;
}

}  // namespace

TEST(GrammarRandom, MutatedGrammarsAndInputsKeepSearchInvariants) {
    std::mt19937 rng(20261212);
    int compiled = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string text = mutate(kSeeds[round % std::size(kSeeds)], rng);
        auto parsed = Grammar::parse(text);
        if (auto* err = std::get_if<GrammarError>(&parsed)) {
            EXPECT_FALSE(err->message.empty());
            continue;
        }
        ++compiled;
        CompiledGrammar cg(std::get<Grammar>(std::move(parsed)));
        for (int k = 0; k < 3; ++k) {
            std::string input = random_input(rng);
            for (bool earley : {false, true}) {
                cg.grammar.use_earley = earley;
                std::string rule = cg.grammar.start.value_or("");
                std::size_t last_end = 0;
                for (const Match& m : cg.find_all_rule(input, rule)) {
                    ASSERT_GE(m.start, last_end) << text << " on " << input;
                    ASSERT_LE(m.end, input.size());
                    ASSERT_EQ(m.text, input.substr(m.start, m.end - m.start));
                    ASSERT_TRUE(m.tree);
                    EXPECT_EQ(m.tree->full_text(), m.text) << text << " on " << input;
                    for (const auto& [name, c] : m.captures) {
                        ASSERT_EQ(c.text, input.substr(c.start, c.end - c.start));
                    }
                    last_end = m.end;
                }
            }
        }
    }
    EXPECT_GT(compiled, 100);
}
