// Bounded random test: mutated grammar texts and random inputs never crash,
// hang or break the invariants of a search, and the PEG matcher answers
// what plain recursive descent answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "grammar_test_support.hpp"

using namespace morlix;
using namespace morlix::grammar;
using grammar_test::sexpr;

namespace {

// The seeds cover direct left recursion, recursion hidden behind options, captures, empty
// alternatives, an explicit start rule, ignored terminals and a literal outside ASCII.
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

// Makes one to four edits: insert a piece, erase one to three bytes, or repeat up to 11 bytes of
// the text elsewhere in it. Edits work on bytes, so they can cut a UTF-8 character in half.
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
                // Erasing can empty the text, and a remainder by zero is undefined, hence the
                // check.
                std::size_t from = s.empty() ? 0 : rng() % s.size();
                // substr returns a separate string, so inserting a part of s into s itself is well
                // defined.
                s.insert(pos, s.substr(from, rng() % 12));
            }
        }
    }
    return s;
}

// Joins up to 39 pieces, possibly none. One piece is a two-byte character, so a byte position can
// fall in its middle.
std::string random_input(std::mt19937& rng) {
    static const char* const kBits[] = {"1", "23", "+", "*", "(", ")", "a", "b", "c", "x", "y", "z", "q",
                                        ",", ";", " ", "\xC3\xA9", "f(", ")"};
    std::string s;
    std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) s += kBits[rng() % std::size(kBits)];
    return s;
}

}  // namespace

namespace {

// PEG matching by plain recursive descent, every result recomputed: the
// reference the matcher must agree with.  Gives up (`too_deep`) beyond a
// small nesting, where left recursion would recurse for ever.
struct Reference {
    // The grammar and terminals are held by reference and the text as a view, so they must outlive
    // this object.
    const Grammar& g;
    const RegexMap& terminals;
    std::string_view text;
    int depth = 0;
    // Never cleared once set, so an object serves one attempt. A result can still come back after
    // it is set, because an option turns the inner failure into an empty success; callers must
    // look at this flag first.
    bool too_deep = false;

    struct Step {
        std::size_t consumed;
        ParseTree node;
    };
    // Ordered choice: the first alternative that matches decides, and later ones are not tried
    // even if they would take more text. An alternative starts with its own node list, so a
    // half-matched one leaves nothing behind.
    std::optional<Step> rule(const Rule& r, std::size_t pos) {
        if (++depth > 60) too_deep = true;
        std::optional<Step> out;
        for (const Sequence& alt : r.alternatives) {
            if (too_deep) break;
            std::vector<ParseTree> nodes;
            if (auto n = sequence(alt, pos, nodes)) {
                out = Step{*n, ParseTree::non_terminal(r.name, std::move(nodes), pos, pos + *n)};
                break;
            }
        }
        // Success and failure both leave through here, which keeps the depth equal to the number
        // of open rule calls.
        --depth;
        return out;
    }
    // Returns the number of bytes taken. On failure the nodes gathered so far stay in the list,
    // and both callers drop it.
    std::optional<std::size_t> sequence(const Sequence& items, std::size_t pos, std::vector<ParseTree>& nodes) {
        std::size_t p = pos;
        for (const RuleItem& i : items) {
            auto st = item(i, p);
            if (!st) return std::nullopt;
            p += st->consumed;
            nodes.push_back(std::move(st->node));
        }
        return p - pos;
    }
    std::optional<Step> regex(const Regex& re, std::string name, std::size_t pos) {
        auto m = re.find(text.substr(pos));
        // A match that starts further on does not count. One of length zero at the start does.
        if (!m || m->first != 0) return std::nullopt;
        return Step{m->second, ParseTree::terminal(std::move(name), std::string(text.substr(pos, m->second)), pos,
                                                   pos + m->second)};
    }
    std::optional<Step> item(const RuleItem& i, std::size_t pos) {
        if (too_deep) return std::nullopt;
        using K = RuleItem::Kind;
        switch (i.kind) {
            case K::RuleRef: {
                auto it = g.rules.find(i.text);
                // A reference to an unknown rule is a failed item, not an error, so another
                // alternative may still match.
                return it == g.rules.end() ? std::nullopt : rule(it->second, pos);
            }
            case K::TerminalRef: {
                auto it = terminals.find(i.text);
                return it == terminals.end() ? std::nullopt : regex(it->second, i.text, pos);
            }
            case K::Literal:
                // An empty literal matches anywhere, even at the end of the text, and takes
                // nothing.
                if (!text.substr(pos).starts_with(i.text)) return std::nullopt;
                return Step{i.text.size(), ParseTree::terminal(fmt::format("\"{}\"", i.text), i.text, pos,
                                                               pos + i.text.size())};
            case K::Regex: {
                auto re = Regex::compile_anchored(i.regex->source());
                // A pattern that does not compile fails like one that does not match.
                return re ? regex(*re, fmt::format("/{}/", i.regex->source()), pos) : std::nullopt;
            }
            case K::Capture: {
                auto st = item(*i.item, pos);
                if (!st) return std::nullopt;
                return Step{st->consumed, ParseTree::capture(i.text, std::move(st->node), pos, pos + st->consumed)};
            }
            case K::Optional: {
                auto st = item(*i.item, pos);
                // A present item is passed on without a wrapper; an absent one leaves an empty "?"
                // node, so the option fills one place in the sequence either way.
                if (st) return st;
                return Step{0, ParseTree::non_terminal("?", {}, pos, pos)};
            }
            case K::Star:
            case K::Plus: {
                std::vector<ParseTree> nodes;
                std::size_t p = pos;
                for (;;) {
                    auto st = item(*i.item, p);
                    if (!st || st->consumed == 0) break;
                    p += st->consumed;
                    nodes.push_back(std::move(st->node));
                }
                if (i.kind == K::Plus && nodes.empty()) return std::nullopt;
                return Step{p - pos, ParseTree::non_terminal(i.kind == K::Star ? "*" : "+", std::move(nodes), pos, p)};
            }
            case K::Group: {
                std::vector<ParseTree> nodes;
                auto n = sequence(i.items, pos, nodes);
                if (!n) return std::nullopt;
                return Step{*n, ParseTree::non_terminal("group", std::move(nodes), pos, pos + *n)};
            }
        }
        return std::nullopt;
    }
};

}  // namespace

TEST(GrammarRandom, PegMatcherAgreesWithPlainRecursiveDescent) {
    std::mt19937 rng(20261213);
    int compared = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string text = mutate(kSeeds[round % std::size(kSeeds)], rng);
        auto parsed = Grammar::parse(text);
        if (!std::holds_alternative<Grammar>(parsed)) continue;
        CompiledGrammar cg(std::get<Grammar>(std::move(parsed)));
        // Mutation can remove the start rule or name one that does not exist, and rules.at below
        // would throw for it.
        if (!cg.grammar.start || !cg.grammar.rules.contains(*cg.grammar.start)) continue;
        RegexMap terminals;
        for (const auto& [name, term] : cg.grammar.terminals) {
            // A terminal whose pattern does not compile is left out, so a reference to it fails in
            // the reference matcher.
            if (auto re = Regex::compile_anchored(term.expression.source())) terminals.emplace(name, *re);
        }
        for (int k = 0; k < 4; ++k) {
            const std::string input = random_input(rng);
            // Every position of one text: the matcher's remembered results
            // serve the later attempts.
            WorkBudget budget(uint64_t(1) << 40);
            PegMatcher matcher(cg.peg.program(), input, budget);
            for (std::size_t at = 0; at < input.size(); ++at) {
                // The text is cut at the attempt's position, so this side counts spans from zero.
                // The trees are compared with their spans, which holds the matcher to the same
                // counting.
                Reference ref{cg.grammar, terminals, std::string_view(input).substr(at)};
                auto want = ref.rule(cg.grammar.rules.at(*cg.grammar.start), 0);
                auto got = matcher.match_at(at);
                // Checked after match_at, so the matcher also runs where the reference gave up,
                // and what it remembers there carries over to the next positions.
                if (ref.too_deep) continue;
                ++compared;
                ASSERT_EQ(got.has_value(), want.has_value()) << text << " on " << input << " at " << at;
                if (!got) continue;
                EXPECT_EQ(got->length, want->consumed) << text << " on " << input << " at " << at;
                EXPECT_EQ(sexpr(*got->tree, true), sexpr(want->node, true)) << text << " on " << input << " at " << at;
            }
        }
    }
    // Guards against an empty success: if mutations broke nearly every grammar, the loop would
    // compare almost nothing and still pass.
    EXPECT_GT(compared, 2000);
}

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
                // True asks for the Earley engine. False leaves the choice to compilation, which
                // still takes Earley for left recursion it detects.
                cg.grammar.use_earley = earley;
                std::string rule = cg.grammar.start.value_or("");
                std::size_t last_end = 0;
                for (const Match& m : cg.find_all_rule(input, rule)) {
                    // Matches come in text order without overlap. Equality is allowed, since a
                    // match may begin where the previous one ended.
                    ASSERT_GE(m.start, last_end) << text << " on " << input;
                    ASSERT_LE(m.end, input.size());
                    ASSERT_EQ(m.text, input.substr(m.start, m.end - m.start));
                    ASSERT_TRUE(m.tree);
                    // The leaves of the tree, joined in order, must give back exactly the matched
                    // text.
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
