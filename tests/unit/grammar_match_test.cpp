/*
 * Checks how compiled grammars match and search text, with the PEG matcher, with the Earley
 * recogniser and through the search that picks one of them. Helpers compile a small grammar and
 * flatten the result into one string, so a table row can hold a whole expected tree or list of
 * matches. A prefix parse starts at the beginning and may stop before the end, while a search goes
 * on through the text. Other tests drive the engines directly to measure steps against a budget,
 * to read the normalised rules and to build trees as deep as the text is long. Positions are byte
 * offsets.
 */
#include <gtest/gtest.h>

#include "grammar_test_support.hpp"
#include "vm/object/heap.hpp"

using namespace morlix;
using namespace morlix::grammar;
using grammar_test::read;
using grammar_test::sexpr;

namespace {

// The tree (with spans) and length of the match at the start of `text`, or
// "none".
std::string peg(std::string_view g, std::string_view text, bool spans = false) {
    // The engine is called directly, so the result is the PEG matcher's even for a grammar where
    // compilation would choose Earley.
    CompiledGrammar cg(read(g));
    auto m = cg.peg.parse_prefix(text);
    if (!m) return "none";
    return std::to_string(m->length) + " " + sexpr(*m->tree, spans);
}

std::string earley(std::string_view g, std::string_view text, bool spans = false) {
    CompiledGrammar cg(read(g));
    auto m = cg.earley.parse_prefix(text);
    if (!m) return "none";
    return std::to_string(m->length) + " " + sexpr(*m->tree, spans);
}

// Matches of a search: text@start-end, with captures in name order.
std::string find(std::string_view g, std::string_view text) {
    CompiledGrammar cg(read(g));
    std::string out;
    // Without a start rule there is no name to search for, and the result is the same empty string
    // as for no matches.
    if (!cg.grammar.start) return out;
    for (const Match& m : cg.find_all_rule(text, *cg.grammar.start)) {
        if (!out.empty()) out += " ";
        out += m.text + "@" + std::to_string(m.start) + "-" + std::to_string(m.end);
        // Sorts the captures by name so that the output does not depend on the order in which the
        // match stores them. The pointers refer into m and are used up before the next match.
        std::map<std::string, const CapturedSpan*> caps;
        for (const auto& [n, c] : m.captures) caps[n] = &c;
        for (const auto& [n, c] : caps) out += "{" + n + "=" + c->text + "@" + std::to_string(c->start) + "}";
    }
    return out;
}

}  // namespace

// In the expected strings the number is the matched length, name(...) is a node with children and
// name[text] a leaf. Choice and repetition never go back on a success: "a" | "ab" takes one byte
// of "ab", and "a"* "a" fails on "aaa" because the star has already taken all three.
TEST(PegMatcher, OrderedChoiceGreedyRepetitionAndNodeNames) {
    struct Case {
        const char* grammar;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"r: \"a\" | \"ab\"", "ab", "1 r(\"a\"[a])"},
        {"r: \"a\"* \"a\"", "aaa", "none"},
        {"r: \"a\" \"b\"", "a b", "none"},
        {"r: \"a\"? \"b\"", "b", "1 r(?() \"b\"[b])"},
        {"r: \"a\"? \"b\"", "ab", "2 r(\"a\"[a] \"b\"[b])"},
        {"r: \"a\"*", "aab", "2 r(*(\"a\"[a] \"a\"[a]))"},
        {"r: /a*/+", "b", "none"},
        {"r: /a*/*", "b", "0 r(*())"},
        {"r: NUM\nNUM: /[0-9]+/", "123abc", "3 r(NUM[123])"},
        {"r: /[0-9]+/", "42", "2 r(/[0-9]+/[42])"},
        {"r: \"x\"", "x", "1 r(\"x\"[x])"},
        {"r: @n NUM\nNUM: /[0-9]+/", "7", "1 r(@n(NUM[7]))"},
        {"r: missing", "x", "none"},
        {"%start nothere\nr: \"x\"", "x", "none"},
        {"r: T\nT: /a|b/", "xb", "none"},
        {"r: T\nT: /a|b/", "b", "1 r(T[b])"},
        {"r: \"\"", "zzz", "0 r(\"\"[])"},
        {"r: (\"a\" \"b\")+ \"c\"", "ababc", "5 r(+(group(\"a\"[a] \"b\"[b]) group(\"a\"[a] \"b\"[b])) \"c\"[c])"},
        {"r: \"(\" r \")\" | \"x\"", "((x))", "5 r(\"(\"[(] r(\"(\"[(] r(\"x\"[x]) \")\"[)]) \")\"[)])"},
        {"r: /\\d+/", "\xD9\xA3\xD9\xA4", "4 r(/\\d+/[\xD9\xA3\xD9\xA4])"},
    };
    for (const Case& c : cases) EXPECT_EQ(peg(c.grammar, c.text), c.want) << c.grammar << " on " << c.text;
    EXPECT_EQ(peg("r: \"a\"? \"b\"", "b", true), "1 r(?():0-0 \"b\"[b]:0-1):0-1");
}

TEST(PegMatcher, CapturesLastOneWinsAndInnerBeatsOuter) {
    CompiledGrammar cg(read("r: @x \"a\" @x \"b\""));
    auto m = cg.peg.parse_prefix("ab");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->spans.size(), 1u);
    // Both items are captured as x, "a" at 0-1 and "b" at 1-2, and the later one replaces the
    // earlier.
    EXPECT_EQ(m->spans.at("x"), std::make_pair(uint64_t{1}, uint64_t{2}));
    CompiledGrammar nested(read("r: \"a\" @x (\"b\" @x \"c\")"));
    auto n = nested.peg.parse_prefix("abc");
    ASSERT_TRUE(n);
    // The outer x covers 1-3 and is complete only after the inner one at 2-3, yet the inner span
    // is kept. The rule is therefore not simply that the last capture to finish wins.
    EXPECT_EQ(n->spans.at("x"), std::make_pair(uint64_t{2}, uint64_t{3}));
    CompiledGrammar none(read("r: \"a\""));
    EXPECT_TRUE(none.peg.parse_prefix("a")->spans.empty());
}

TEST(PegMatcher, DeepNestingMatchesWholeAndHiddenLeftRecursionFailsWhereItReturns) {
    // Left recursion behind an option is not detected at compilation: the
    // rule fails where it reaches itself again at the same position.
    CompiledGrammar hidden(read("r: \"x\"? r \"y\" | \"z\""));
    EXPECT_FALSE(hidden.earley_chosen);
    // At 0 the option takes nothing and r meets itself at the same position, which fails the first
    // alternative; the second then takes "z".
    EXPECT_EQ(peg("r: \"x\"? r \"y\" | \"z\"", "zzz"), "1 r(\"z\"[z])");
    // Here "x" is taken first, so the inner r starts at 1, matches "z" there, and one "y"
    // completes the outer rule. The second "y" is left over.
    EXPECT_EQ(peg("r: \"x\"? r \"y\" | \"z\"", "xzyy"), "3 r(\"x\"[x] r(\"z\"[z]) \"y\"[y])");
    EXPECT_EQ(find("r: \"x\"? r \"y\" | \"z\"", "xxzyy z"), "xxzyy@0-5 z@6-7");
    // Right recursion as deep as the text is long, matched whole.
    CompiledGrammar right(read("r: \"a\" r | \"a\""));
    std::string deep(200000, 'a');
    auto whole = right.peg.parse_prefix(deep);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->length, deep.size());
    const ParseTree* link = &*whole->tree;
    std::size_t depth = 1;
    // Follows the last child in a loop, as a recursive walk of 200,000 levels could exhaust the
    // stack. An inner link holds "a" and the next r; the last holds "a" alone.
    while (link->children.size() == 2) {
        link = &link->children[1];
        ++depth;
    }
    EXPECT_EQ(depth, deep.size());
    // Copying, reading and destroying a tree of this depth have to work without a stack frame per
    // level.
    ParseTree copy = *whole->tree;
    EXPECT_EQ(copy.full_text(), deep);
    // A right-recursive list of 100,000 characters is one match.
    CompiledGrammar list(read("list: ITEM \",\" list | ITEM\nITEM: /[a-z]+/"));
    std::string items;
    while (items.size() < 100000) items += "ab,";
    // The list must end in an item: a trailing comma would be left outside the match and the end
    // would not equal the size.
    items += "z";
    auto all = list.find_all_rule(items, "list");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].end, items.size());
    EXPECT_EQ(all[0].tree->full_text(), items);
}

namespace {

// The steps a PEG match of the start rule at the beginning of `text` takes.
uint64_t peg_steps(const CompiledGrammar& cg, std::string_view text, bool* matched = nullptr) {
    WorkBudget budget(uint64_t(1) << 40);
    auto m = PegMatcher(cg.peg.program(), text, budget).match_at(0);
    if (matched) *matched = m.has_value();
    // What is missing from the starting budget is the number of steps spent.
    return (uint64_t(1) << 40) - budget.left();
}

}  // namespace

TEST(PegMatcher, RememberedResultsKeepBacktrackingLinear) {
    // Alternatives that share a prefix and fail late: without remembered
    // results each level triples the work.
    CompiledGrammar nest(read("e: \"(\" e \")\" \"a\" | \"(\" e \")\" \"b\" | \"(\" e \")\" | \"x\""));
    // At 18 levels, trying the inner e three times per level would take 3^18, about 387 million,
    // visits. The bound below allows 60 steps for each of the 37 bytes.
    for (std::size_t n : {18u, 500u, 5000u}) {
        std::string text = std::string(n, '(') + "x" + std::string(n, ')');
        bool matched = false;
        const uint64_t steps = peg_steps(nest, text, &matched);
        EXPECT_TRUE(matched) << n;
        EXPECT_LT(steps, 60 * text.size()) << n;
        EXPECT_EQ(nest.find_all_rule(text, "e").at(0).end, text.size()) << n;
    }
    // The inner "(x)" is followed by "b" and so takes the second alternative; the outer one is
    // followed by "a" and takes the first. A remembered inner result must serve both without
    // mixing up the suffixes.
    EXPECT_EQ(peg("e: \"(\" e \")\" \"a\" | \"(\" e \")\" \"b\" | \"(\" e \")\" | \"x\"", "((x)b)a"),
              "7 e(\"(\"[(] e(\"(\"[(] e(\"x\"[x]) \")\"[)] \"b\"[b]) \")\"[)] \"a\"[a])");
    // A search over unmatched input shares what it remembered between its
    // attempts: linear in the text, no match.
    std::string open(20000, '(');
    WorkBudget budget(uint64_t(1) << 40);
    // One matcher and one budget serve all positions. A new matcher for each would forget the
    // failures already found and make the work quadratic.
    PegMatcher matcher(nest.peg.program(), open, budget);
    for (std::size_t p = 0; p < open.size(); ++p) ASSERT_FALSE(matcher.match_at(p)) << p;
    EXPECT_LT((uint64_t(1) << 40) - budget.left(), 60 * open.size());
    EXPECT_TRUE(nest.find_all_rule(open, "e").empty());
    // Repetitions too: every attempt inside a long list that never ends
    // reuses the rest of the list.
    CompiledGrammar list(read("list: ITEM (\",\" ITEM)* \";\"\nITEM: /[a-z]+/"));
    std::string items;
    while (items.size() < 20000) items += "ab,";
    items += "z";
    WorkBudget list_budget(uint64_t(1) << 40);
    PegMatcher list_matcher(list.peg.program(), items, list_budget);
    // The text has no semicolon, so an attempt inside it reads items to the end and then fails.
    for (std::size_t p = 0; p < items.size(); ++p) ASSERT_FALSE(list_matcher.match_at(p)) << p;
    EXPECT_LT((uint64_t(1) << 40) - list_budget.left(), 60 * items.size());
}

TEST(AnchoredScanner, AgreesWithAnAnchoredMatchAtEveryPosition) {
    const char* const patterns[] = {"[a-z]+", "ab|a", "a|ab", "x*", "\\w+", "[^\"]*\"", "\\d+$", "^a", "\\ba\\w*",
                                    "[]a]+", "[[:alpha:]]b", "é+", "(?:c|)d"};
    const char* const texts[] = {"abc ab a", "xxyx", "héllo wörld 42", "\"q\" a\"b", "a]]a cd d", "aéé bé 12 3"};
    for (const char* pat : patterns) {
        auto re = Regex::compile_anchored(pat);
        ASSERT_TRUE(re) << pat;
        for (const char* t : texts) {
            const std::string_view text(t);
            // One scanner serves one pattern and one text, because it carries findings from call
            // to call. The second pass runs backwards to show that those findings do not spoil an
            // earlier position.
            AnchoredScanner scanner;
            uint64_t scanned = 0;
            // Forward, then back over the text again, as backtracking does.
            for (int pass = 0; pass < 2; ++pass) {
                // Includes the position at the end, where a pattern such as x* still matches the
                // empty rest. Positions are bytes, so some fall inside a two-byte letter.
                for (std::size_t k = 0; k <= text.size(); ++k) {
                    const std::size_t pos = pass == 0 ? k : text.size() - k;
                    // The expected answer comes from a text cut at pos, so ^ and \b treat each
                    // position as the start of a text.
                    auto want = re->find(text.substr(pos));
                    std::optional<std::size_t> expected;
                    if (want && want->first == 0) expected = want->second;
                    EXPECT_EQ(scanner.match(*re, text, pos, scanned), expected) << pat << " on " << t << " at " << pos;
                }
            }
        }
    }
    // A pattern that reads to the end of the text before it fails is read
    // once for all the positions before its next match.
    auto semi = Regex::compile_anchored("a*;");
    std::string as(100000, 'a');
    AnchoredScanner scanner;
    uint64_t scanned = 0;
    for (std::size_t pos = 0; pos < as.size(); ++pos) ASSERT_FALSE(scanner.match(*semi, as, pos, scanned));
    // Reading to the end from each position would add up to about five billion bytes for 100,000
    // letters; the bound allows two passes.
    EXPECT_LT(scanned, 2 * as.size());
    // True for patterns whose answer depends on where the text is taken to begin, as with \b and
    // ^. A caret that negates a set or is escaped does not count.
    EXPECT_TRUE(Regex::compile_anchored("\\bx")->start_sensitive());
    EXPECT_TRUE(Regex::compile_anchored("(?m)^x")->start_sensitive());
    EXPECT_FALSE(Regex::compile_anchored("[^x]\\^")->start_sensitive());
}

TEST(RuleSearch, WorkLimitStopsTheWholeSearch) {
    // The Earley engine has no remembered results across attempts: unmatched
    // nesting takes work quadratic in the text, beyond the budget.
    CompiledGrammar nest(read("e: \"(\" e \")\" \"a\" | \"(\" e \")\" \"b\" | \"(\" e \")\" | \"x\""));
    nest.grammar.use_earley = true;
    std::string open(6000, '(');
    EXPECT_THROW(nest.find_all_rule(open, "e"), WorkLimitExceeded);
    // Within the budget the same search answers.
    EXPECT_TRUE(nest.find_all_rule(std::string(200, '('), "e").empty());
    // The first match is "((x)a)" as a whole. The second bracket is never closed, so the search
    // moves on and finds the bare "x" inside it.
    EXPECT_EQ(nest.find_all_rule("((x)a) (x", "e").size(), 2u);
    // The budget grows with the text and is bounded.
    EXPECT_LT(WorkBudget::for_text(10).left(), WorkBudget::for_text(100000).left());
    EXPECT_EQ(WorkBudget::for_text(std::size_t(1) << 32).left(), WorkBudget::kMaxSteps);
    WorkBudget b(10);
    // Spending exactly the whole budget is allowed; the step after it throws.
    b.spend(10);
    EXPECT_THROW(b.spend(1), WorkLimitExceeded);
}

// Detection goes by what a rule begins with: itself, another rule that leads back, or a
// repetition, option, group or capture around it. Items after the first are not considered, even
// if the first can match nothing: "y"* a "x" stays with PEG. So does [a], although a? counts.
TEST(GrammarCompilation, LeftRecursionSelectsEarley) {
    struct Case {
        const char* grammar;
        bool earley;
    };
    const Case cases[] = {
        {"e: e \"+\" n | n\nn: /[0-9]/", true},
        {"a: b \"x\"\nb: a \"y\" | \"z\"", true},
        {"a: @c a \"x\" | \"y\"", true},
        {"a: a? \"x\"", true},
        {"a: a* \"x\"", true},
        {"a: a+ \"x\"", true},
        {"a: (a \"y\") \"x\" | \"z\"", true},
        {"a: [a] \"x\"", false},
        {"a: \"y\"* a \"x\" | \"z\"", false},
        {"a: b? a \"x\" | \"z\"\nb: \"q\"", false},
        {"", false},
        {"a: undefined \"x\"", false},
        {"a: b\nb: c\nc: \"x\"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CompiledGrammar(read(c.grammar)).earley_chosen, c.earley) << c.grammar;
}

TEST(GrammarCompilation, ParserKindRequestChangesLaterSearches) {
    CompiledGrammar plain(read("r: \"a\""));
    EXPECT_FALSE(plain.uses_earley());
    // The flag is read when asked for, so changing it after compilation takes effect without
    // compiling again.
    plain.grammar.use_earley = true;
    EXPECT_TRUE(plain.uses_earley());
    plain.grammar.use_earley = false;
    EXPECT_FALSE(plain.uses_earley());
    CompiledGrammar left(read("e: e \"+\" \"1\" | \"1\""));
    left.grammar.use_earley = false;
    // Clearing the flag does not turn Earley off where compilation chose it, since the PEG matcher
    // cannot follow left recursion.
    EXPECT_TRUE(left.uses_earley());
    // A copy of a compiled grammar is independent of the original.
    CompiledGrammar copy = left;
    EXPECT_EQ(copy.find_all_rule("1+1", "e").size(), 1u);
}

// Options, repetitions and groups are replaced by generated rules whose names end in a number from
// one running counter. The numbers show in names and trees, so the order in which they are handed
// out matters.
TEST(EarleyNormalForm, GeneratedRulesAndTheirNumbers) {
    {
        CompiledGrammar cg(read("r: \"x\"?"));
        const NormGrammar& n = cg.earley.norm();
        ASSERT_EQ(n.rules.at("r").alternatives[0].size(), 1u);
        EXPECT_EQ(n.rules.at("r").alternatives[0][0].text, "_opt_1");
        const auto& opt = n.rules.at("_opt_1").alternatives;
        ASSERT_EQ(opt.size(), 2u);
        EXPECT_EQ(opt[0][0].kind, NormItem::Kind::Literal);
        // The option becomes two alternatives, the item first and the empty one second.
        EXPECT_TRUE(opt[1].empty());
    }
    {
        CompiledGrammar cg(read("r: T+\nT: /t/"));
        const NormGrammar& n = cg.earley.norm();
        // A plus uses two numbers: first a star rule for the rest, _star_1: T _star_1 or nothing,
        // then _plus_2: T _star_1 for at least one item.
        EXPECT_EQ(n.counter, 2u);
        EXPECT_EQ(n.rules.at("r").alternatives[0][0].text, "_plus_2");
        const auto& star = n.rules.at("_star_1").alternatives;
        ASSERT_EQ(star.size(), 2u);
        EXPECT_EQ(star[0][0].text, "T");
        EXPECT_EQ(star[0][1].text, "_star_1");
        const auto& plus = n.rules.at("_plus_2").alternatives;
        ASSERT_EQ(plus.size(), 1u);
        EXPECT_EQ(plus[0][1].text, "_star_1");
    }
    {
        CompiledGrammar cg(read("r: [\"a\" \"b\"] (@c x)* @o [\"y\"] ()"));
        const NormGrammar& n = cg.earley.norm();
        const auto& alt = n.rules.at("r").alternatives[0];
        ASSERT_EQ(alt.size(), 4u);
        // Here the outer construct takes its number before its contents: the option is 1 and the
        // group inside its brackets 2, then the star is 3 and its group 4.
        EXPECT_EQ(alt[0].text, "_opt_1");
        EXPECT_EQ(n.rules.at("_opt_1").alternatives[0][0].text, "_group_2");
        EXPECT_EQ(alt[1].text, "_star_3");
        EXPECT_EQ(n.rules.at("_group_4").alternatives[0][0].kind, NormItem::Kind::Capture);
        // A capture stays in place as an item of its own; only what it wraps is replaced, here by
        // _opt_5.
        ASSERT_EQ(alt[2].kind, NormItem::Kind::Capture);
        EXPECT_EQ(alt[2].item->text, "_opt_5");
        EXPECT_EQ(n.rules.at("_opt_5").alternatives[0][0].text, "_group_6");
        EXPECT_EQ(alt[3].text, "_group_7");
        ASSERT_EQ(n.rules.at("_group_7").alternatives.size(), 1u);
        // An empty group keeps one alternative without items, which matches nothing and succeeds.
        // No alternatives at all would never match.
        EXPECT_TRUE(n.rules.at("_group_7").alternatives[0].empty());
    }
}

// Unlike the PEG trees, these show the generated rules: a star is a chain of nested _star_1 nodes
// ending in an empty one. A pattern written inside a rule is a leaf named regex. The longest
// prefix wins, so "1+2+3x" gives 5 and leaves the x.
TEST(EarleyRecogniser, TreesOfLeftRecursiveAmbiguousAndEmptyRules) {
    struct Case {
        const char* grammar;
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"expr: expr \"+\" num | num\nnum: /[0-9]/", "1+2+3x",
         "5 expr(expr(expr(num(regex[1]:0-1):0-1):0-1 \"+\"[+]:1-2 num(regex[2]:2-3):2-3):0-3 \"+\"[+]:3-4 "
         "num(regex[3]:4-5):4-5):0-5"},
        {"r:", "abc", "0 r():0-0"},
        {"r:", "", "0 r():0-0"},
        {"r: T T\nT: /t/", "ttt", "2 r(T[t]:0-1 T[t]:1-2):0-2"},
        {"r: T*\nT: /t/", "tt",
         "2 r(_star_1(T[t]:0-1 _star_1(T[t]:1-2 _star_1():2-2):1-2):0-2):0-2"},
        {"r: missing \"a\" | U \"b\" | \"c\"\nU: /u/", "ub", "2 r(U[u]:0-1 \"b\"[b]:1-2):0-2"},
        {"r: \"abc\" | \"a\"", "ab", "1 r(\"a\"[a]:0-1):0-1"},
        // Ambiguous: the first derivation found decides the tree.
        {"s: s s | \"a\"", "aaa", "3 s(s(s(\"a\"[a]:0-1):0-1 s(\"a\"[a]:1-2):1-2):0-2 s(\"a\"[a]:2-3):2-3):0-3"},
        // Only derivable through a nullable rule that completes before the
        // item waiting for it is predicted.
        {"s: a a \"x\"\na: ", "x", "1 s(a():0-0 a():0-0 \"x\"[x]:0-1):0-1"},
        {"s: e \"x\"\ne: | e e \"y\"", "yx", "2 s(e(e():0-0 e():0-0 \"y\"[y]:0-1):0-1 \"x\"[x]:1-2):0-2"},
        {"s: @k a \"x\"\na: b\nb:", "x", "1 s(@k(a(b():0-0):0-0):0-0 \"x\"[x]:0-1):0-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(earley(c.grammar, c.text, true), c.want) << c.grammar << " on " << c.text;
    EXPECT_EQ(earley("%start gone\nr: \"a\"", "a"), "none");
    // A grammar with terminals alone has no rule to start from.
    EXPECT_EQ(earley("X: /x/", "x"), "none");
}

TEST(EarleyRecogniser, CapturesAndDeepChains) {
    CompiledGrammar cg(read("r: @k \"a\" @v T\nT: /b/"));
    auto m = cg.earley.parse_prefix("ab");
    ASSERT_TRUE(m);
    EXPECT_EQ(sexpr(*m->tree), "r(@k(\"a\"[a]) @v(T[b]))");
    EXPECT_EQ(m->spans.at("v"), std::make_pair(uint64_t{1}, uint64_t{2}));
    // Left recursion as long as the text nests as deep: building, copying
    // and dropping the tree must not recurse.
    CompiledGrammar star(read("r: r \"a\" | \"a\""));
    std::string text(100000, 'a');
    auto d = star.earley.parse_prefix(text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->length, text.size());
    ParseTree copy = *d->tree;
    EXPECT_EQ(copy.full_text(), text);
    // A long repetition takes time linear in its length, and its tree keeps
    // the right-nested form.
    CompiledGrammar rep(read("r: (@c T)* \"!\"\nT: /t/"));
    std::string ts(100000, 't');
    auto r = rep.earley.parse_prefix(ts + "!");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->length, ts.size() + 1);
    // The first child of r is the chain for the star; the "!" follows as the second.
    const ParseTree* link = &r->tree->children[0];
    std::size_t links = 0;
    // A link holds one group and the rest of the chain, and the empty last link ends the loop. A
    // "t" is one byte, so the start of a link equals the number of links before it, and they all
    // end where the last "t" ends.
    while (!link->children.empty()) {
        ASSERT_EQ(link->children.size(), 2u);
        EXPECT_EQ(link->start, links);
        EXPECT_EQ(link->end, ts.size());
        link = &link->children[1];
        ++links;
    }
    EXPECT_EQ(links, ts.size());
    // The capture is set once per repetition, and the last one, at 99999, stays.
    EXPECT_EQ(r->spans.at("c"), std::make_pair(uint64_t{99999}, uint64_t{100000}));
}

TEST(RuleSearch, MatchesCapturesAndPositions) {
    struct Case {
        const char* grammar;
        const char* text;
        const char* want;
    };
    // After a match the search resumes at its end, or one character further if it was empty. The
    // end of the text itself is not tried: an option on "ab" gives empty matches at 0 and 1 but
    // none at 2, and an empty text gives none at all.
    const Case cases[] = {
        {"call: @f ID \"(\" @a ID \")\"\nID: /[a-z]+/", "x = print(hello); go(y)",
         "print(hello)@4-16{a=hello@10}{f=print@4} go(y)@18-23{a=y@21}{f=go@18}"},
        // A literal at the start of only one alternative must not hide the other.
        {"r: \"x\" | y\ny: /abc/", "abc x", "abc@0-3 x@4-5"},
        {"r: y | \"x\"\ny: T\nT: /q/", "q x", "q@0-1 x@2-3"},
        // A rule whose first part can match the empty text still finds "z".
        {"s: a \"z\"\na: \"b\"?", "az z bz", "z@1-2 z@3-4 bz@5-7"},
        // Every match begins with the shared literal: tried only there.
        {"r: \"aa\" \"b\"", "aaab aab", "aab@1-4 aab@5-8"},
        // Empty matches advance one character and the search ends.
        {"r: \"x\"?", "ab", "@0-0 @1-1"},
        {"r: \"\" \"q\" | \"\"", "qa", "q@0-1 @1-1"},
        {"r: \"x\"", "", ""},
        {"r:", "", ""},
        {"", "abc", ""},
        {"w: /[a-z]+/\n%ignore /\\s+/", "ab   cd", "ab@0-2 cd@5-7"},
        {"w: \"\xC3\xA9\" \"t\"", "\xC3\xA9" "a \xC3\xA9t", "\xC3\xA9t@4-7"},
        {"w: T\nT: /t/", "\xC3\xA9\xC3\xA9t", "t@4-5"},
    };
    for (const Case& c : cases) EXPECT_EQ(find(c.grammar, c.text), c.want) << c.grammar << " on " << c.text;
}

// The literal is what any match must begin with, so a search can skip other positions.
// Alternatives are reduced to their common prefix, "ab" and "ac" to "a". There is none if the
// start can be empty or is a pattern. The two accented letters share their first byte but no whole
// character, so they give none either.
TEST(RuleSearch, PrefilterLiteral) {
    struct Case {
        const char* grammar;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"r: \"ab\" x | \"ac\"", "a"},
        {"r: \"x\" | y\ny: /abc/", std::nullopt},
        {"r: @c \"k\" | (\"k\" \"j\") | \"k\"+", "k"},
        {"r: a\na: b\nb: \"deep\"", "deep"},
        {"r: \"\" \"x\"", std::nullopt},
        {"r: \"x\"? \"y\"", std::nullopt},
        {"r: \"\xC3\xA9\" | \"\xC3\xA8\"", std::nullopt},
        {"r: ", std::nullopt},
    };
    for (const Case& c : cases) {
        CompiledGrammar cg(read(c.grammar));
        EXPECT_EQ(cg.get_first_literal_recursive("r", 0), c.want) << c.grammar;
    }
    // Eleven rule references deep: no literal.
    std::string chain = "r: r1\n";
    for (int i = 1; i <= 11; ++i) chain += "r" + std::to_string(i) + ": r" + std::to_string(i + 1) + "\n";
    chain += "r12: \"z\"\n";
    EXPECT_EQ(CompiledGrammar(read(chain)).get_first_literal_recursive("r", 0), std::nullopt);
    // Without a literal the search loses a shortcut, not matches: both letters are still found.
    EXPECT_EQ(find(chain, "azz"), "z@1-2 z@2-3");
}

TEST(RuleSearch, EarleyEngineSearch) {
    // The rule is left recursive, so Earley runs, and it takes the longest sum from position 2
    // rather than stopping at the first number.
    EXPECT_EQ(find("e: e \"+\" n | n\nn: /[0-9]+/", "a 1+22+3 b 4"), "1+22+3@2-8 4@11-12");
}

TEST(GrammarHeapObjects, ACopyOwnsItsGrammarAndParserKind) {
    auto cg = std::make_shared<CompiledGrammar>(read("r: \"a\""));
    RegHeapObject original(RegHeapObject::Grammar{cg});
    RegHeapObject copy = original.copy();
    // If the copy shared the original's grammar through the pointer, this change would show up in
    // cg as well.
    copy.as<RegHeapObject::Grammar>()->grammar->grammar.use_earley = true;
    EXPECT_FALSE(cg->uses_earley());
    EXPECT_TRUE(copy.as<RegHeapObject::Grammar>()->grammar->uses_earley());
}
