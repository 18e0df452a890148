/*
 * Checks the regex support directly, with no RegVM: which patterns compile, whether a search hits
 * and which groups a match yields. Table tests pin known answers through a few small helpers.
 * Randomised tests build patterns or templates from short lists of pieces, run them through the
 * windowed search, the template matcher or the word-boundary program, and compare the groups with
 * those of one plain RE2 search. Their generators have fixed seeds, so the same build repeats the
 * same cases, and adding or moving a draw changes the cases after it.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <functional>
#include <random>

#include "vm/primitives/support/regex.hpp"

using namespace morlix;

namespace {

// A pattern that does not compile answers false, just like one that finds nothing, so acceptance
// is tested through valid(). The search is unanchored: a pattern must carry ^ and $ to cover the
// whole text.
bool matches(std::string_view pattern, std::string_view text) {
    auto re = regex::compile_expression(pattern);
    return re && regex::search(*re, text);
}

bool valid(std::string_view pattern) { return regex::compile_regex(pattern) != nullptr; }

// The groups of `pattern`'s leftmost match in `text`, as matchGroups: finds them.
std::optional<std::vector<regex::GroupCapture>> groups_of(std::string_view pattern, std::string_view text) {
    // No value comes back for a refused pattern as well as for a text without a match.
    auto compiled = regex::compile_expression(pattern);
    if (!compiled) return std::nullopt;
    return regex::match_groups(*compiled, text);
}

}  // namespace

TEST(Regex, DialectAcceptsAndRejects) {
    struct Case {
        const char* pattern;
        bool ok;
    };
    // Lookaround, backreferences, atomic groups and recursion are refused. Both spellings of a
    // named group share one set of names, so (?<a>x)(?P<a>y) is refused as a duplicate.
    const Case cases[] = {
        {"a|ab", true},          {"(?P<n>x)", true},      {"(?<n>x)", true},
        {"(?i)abc", true},       {"x{2,3}?", true},       {"[[:alpha:]]+", true},
        {"(", false},            {"(a)\\1", false},       {"(?=a)", false},
        {"(?!a)", false},        {"(?<=a)b", false},      {"(?<!a)b", false},
        {"(?>a)", false},        {"(?R)", false},         {"(?P<a>x)(?P<a>y)", false},
        {"(?<a>x)(?P<a>y)", false}, {"(?P<1x>y)", false}, {"[^\\Wa]", true},
        {"[^\\W]", true},        {"[a\\W]", true},        {"\\pL{1000}", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid(c.pattern), c.ok) << c.pattern;
}

// RE2 on its own reads \d, \w and \s as ASCII only, so the rows in other scripts hold only if the
// shorthands are widened before compiling, inside brackets as well as outside.
TEST(Regex, UnicodeShorthandsInsideAndOutsideClasses) {
    struct Case {
        const char* pattern;
        const char* text;
        bool hit;
    };
    const Case cases[] = {
        {"^\\d+$", "١٢٣", true},          // Arabic-Indic digits
        {"^\\w+$", "héllo_ñ", true},
        {"^\\w+$", "a-b", false},
        {"^\\s$", "\xC2\xA0", true},       // no-break space
        {"^\\s$", "\xE3\x80\x80", true},   // ideographic space
        {"^[\\d]+$", "٣3", true},
        {"^[\\w-]+$", "é-x", true},
        {"^[\\s,]+$", " ,\xE2\x80\x83", true},
        {"^\\D$", "٣", false},
        {"^\\W$", "é", false},
        {"^\\S$", "\xE2\x80\x83", false},
        {"^[a\\W]$", "!", true},
        {"^[a\\W]$", "a", true},
        {"^[a\\W]$", "b", false},
        {"^[^\\W]$", "é", true},
        {"^[^\\W]$", "!", false},
        {"\\Q[\\d]\\E", "[\\d]", true},    // quoted text is not rewritten
        {"[]a]", "]", true},
        {"(?i)é", "É", true},
        {"a.c", "a\nc", false},
        {"^b", "abc", false},
        {"c$", "abc", true},
    };
    for (const Case& c : cases) EXPECT_EQ(matches(c.pattern, c.text), c.hit) << c.pattern;
}

TEST(Regex, LeftmostFirstAlternationAndGroups) {
    // At offset 0 the first alternative, a, is taken although ab would fit too. The second group
    // then stands at b, where c fails and bcd matches, which uses up the text.
    auto groups = groups_of("(a|ab)(c|bcd)?", "abcd");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].key, "1");
    EXPECT_EQ((*groups)[0].text, "a");
    EXPECT_EQ((*groups)[1].text, "bcd");
}

TEST(Regex, MatchGroupsKeys) {
    // Keys are the names where groups have them, in either spelling, and the first match ends
    // before the second hyphen, so 15 is not captured.
    auto groups = groups_of("(?P<y>\\d+)-(?<m>\\d+)", "2024-01-15");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].key, "y");
    EXPECT_EQ((*groups)[0].text, "2024");
    EXPECT_EQ((*groups)[1].key, "m");
    EXPECT_EQ((*groups)[1].text, "01");

    // Without groups the whole match is "0"; with groups it is left out and
    // a group that took no part is absent.
    auto plain = groups_of("b", "abc");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 1u);
    EXPECT_EQ((*plain)[0].key, "0");
    auto optional = groups_of("(b)(x)?", "abc");
    ASSERT_TRUE(optional);
    ASSERT_EQ(optional->size(), 1u);
    EXPECT_EQ((*optional)[0].key, "1");
    // An empty capture is present (and distinct from an absent group).
    auto empty = groups_of("a(x*)b", "ab");
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 1u);
    EXPECT_EQ((*empty)[0].text, "");
    // A text without a match gives no value at all, which differs from a match whose group list is
    // empty.
    EXPECT_FALSE(groups_of("z", "abc"));
}

TEST(Regex, CacheClearsWholeAtCapacity) {
    regex::RegexCacheMap cache;
    auto first = regex::cached_regex(cache, "p0");
    ASSERT_NE(first, nullptr);
    // A repeated pattern is the same compiled expression.
    EXPECT_EQ(regex::cached_regex(cache, "p0"), first);
    // p0 is already stored, so these 63 patterns bring the cache to 64 entries, and nothing has
    // been dropped yet.
    for (int i = 1; i < 64; ++i) ASSERT_NE(regex::cached_regex(cache, "p" + std::to_string(i)), nullptr);
    EXPECT_EQ(cache.size(), 64u);
    // The 65th pattern empties the cache before it is stored, so it is left as the only entry. A
    // cached expression may therefore vanish on any call with a new pattern.
    ASSERT_NE(regex::cached_regex(cache, "p64"), nullptr);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.count("p64"), 1u);
    // Invalid patterns are never stored.
    EXPECT_EQ(regex::cached_regex(cache, "("), nullptr);
    EXPECT_EQ(cache.size(), 1u);
}

// A placeholder that ends the template becomes a greedy .* which may be empty; one with text after
// it becomes a lazy .+? which needs at least one character. So %a-%b gives a lazy a and a greedy
// b. Other text is escaped, and a percent sign with no name after it stays literal.
TEST(Regex, ExtractPatternBuilding) {
    struct Case {
        const char* templ;
        const char* expression;
    };
    const Case cases[] = {
        {"/users/%id", "/users/(?P<id>.*)"},
        {"user %name age %age", "user (?P<name>.+?) age (?P<age>.*)"},
        {"%a-%b", "(?P<a>.+?)-(?P<b>.*)"},
        {"price: 5.00", "price: 5\\.00"},
        {"100%", "100%"},
        {"%a.", "(?P<a>.+?)\\."},
        {"[x](y){z}^$|\\*+?", "\\[x\\]\\(y\\)\\{z\\}\\^\\$\\|\\\\\\*\\+\\?"},
        {"%é_1 x", "(?P<é_1>.+?) x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(regex::build_extract_pattern(c.templ).expression, c.expression) << c.templ;
    }
    // Building does not check names: a repeated one is listed twice, and the expression is refused
    // only when compiled, as is the one made from %1.
    auto twice = regex::build_extract_pattern("%a/%a");
    EXPECT_EQ(twice.names.size(), 2u);
    EXPECT_FALSE(valid(twice.expression));
    EXPECT_FALSE(valid(regex::build_extract_pattern("%1").expression));
}

TEST(Regex, Escape) {
    EXPECT_EQ(regex::regex_escape("a.b"), "a\\.b");
    EXPECT_EQ(regex::regex_escape("a-b#c"), "a\\-b\\#c");
    EXPECT_EQ(regex::regex_escape("#$&()*+-.?[\\]^{|}~"),
              "\\#\\$\\&\\(\\)\\*\\+\\-\\.\\?\\[\\\\\\]\\^\\{\\|\\}\\~");
    // Characters outside the escaped punctuation pass through unchanged, including multi-byte
    // ones.
    EXPECT_EQ(regex::regex_escape("é/%,"), "é/%,");
    // Every escaped text matches itself literally.
    std::string nasty = "#$&()*+-.?[\\]^{|}~ é";
    // The anchors matter here: without them a match on part of the text would be enough.
    EXPECT_TRUE(matches("^" + regex::regex_escape(nasty) + "$", nasty));
}

namespace {

// The groups of the leftmost match as RE2 gives them in one search over all
// groups: the reference for the windowed search and the template matcher.
std::optional<std::vector<regex::GroupCapture>> reference_groups(const re2::RE2& re, std::string_view text) {
    const int groups = re.NumberOfCapturingGroups();
    // Entry 0 is the whole match, so n groups need n + 1 entries.
    std::vector<re2::StringPiece> sub(std::size_t(groups) + 1);
    if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, sub.data(),
                  groups + 1)) {
        return std::nullopt;
    }
    std::vector<regex::GroupCapture> out;
    for (int g = 1; g <= groups; ++g) {
        // RE2 leaves a null pointer for a group that took no part, while an empty capture has a
        // pointer and length zero. Testing the length instead would drop empty captures.
        if (sub[std::size_t(g)].data() == nullptr) continue;
        auto named = re.CapturingGroupNames().find(g);
        out.push_back({named != re.CapturingGroupNames().end() ? named->second : std::to_string(g),
                       std::string(sub[std::size_t(g)])});
    }
    return out;
}

void expect_same(const std::optional<std::vector<regex::GroupCapture>>& a,
                 const std::optional<std::vector<regex::GroupCapture>>& b) {
    // A failed ASSERT leaves only this helper, not the test that called it. The presence and size
    // checks come first because the loop indexes both lists with one counter.
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) return;
    ASSERT_EQ(a->size(), b->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
        EXPECT_EQ((*a)[i].key, (*b)[i].key);
        EXPECT_EQ((*a)[i].text, (*b)[i].text) << "group " << (*a)[i].key;
    }
}

}  // namespace

// An expression with more groups than one window is matched window by
// window; the groups must be those of one search over all of them, for
// alternations, repetitions, optional groups that take no part, anchors and
// word boundaries at the match's edges.
TEST(Regex, WindowedGroupsAgreeWithOneSearch) {
    std::mt19937 rng(7);
    const char* atoms[] = {"a", "b", "[ab]", ".", "a*", "b+?", "\\b", "$", "^", "(?:a|b)", "x?", " "};
    for (int round = 0; round < 300; ++round) {
        std::string pattern;
        // At least one group more than a window holds, and up to 100 more, so one window never
        // suffices.
        const int groups = regex::kCaptureWindow + 1 + int(rng() % 100);
        for (int g = 0; g < groups; ++g) {
            std::string body;
            for (int n = 1 + int(rng() % 3); n > 0; --n) body += atoms[rng() % std::size(atoms)];
            if (rng() % 5 == 0) body += "|" + std::string(atoms[rng() % std::size(atoms)]);
            // Groups 3, 10, 17 and so on are named and the rest numbered, so both kinds of key
            // occur.
            pattern += (g % 7 == 3 ? "(?P<n" + std::to_string(g) + ">" : std::string("(")) + body + ")";
            const char* quant[] = {"", "", "?", "*", "{0,2}"};
            pattern += quant[rng() % std::size(quant)];
        }
        std::string text;
        for (int n = int(rng() % 300); n > 0; --n) text += "ab \n"[rng() % 4];
        SCOPED_TRACE(pattern + " on " + text);
        auto re = regex::compile_regex(pattern);
        ASSERT_TRUE(re);
        // A second compilation, since the first stays with the reference search. It is put
        // together by hand, and the check on windows at the end of the round shows that
        // match_groups really worked window by window.
        CompiledRegex compiled{regex::compile_regex(pattern), {}, nullptr};
        expect_same(regex::match_groups(compiled, text), reference_groups(*re, text));
        EXPECT_FALSE(compiled.windows.empty());
    }
}

// The template matcher finds what the template's expression captures.
TEST(Regex, TemplateMatcherAgreesWithExpression) {
    std::mt19937 rng(11);
    const char* pieces[] = {"a", "b", "-", " ", "\n", "é", ".", "%", "ab", "%%"};
    for (int round = 0; round < 3000; ++round) {
        std::string templ;
        int names = 0;
        for (int n = int(rng() % 7); n > 0; --n) {
            if (rng() % 3 == 0) {
                // The counter keeps the numbered placeholders apart, as a repeated name would make
                // the expression invalid. A letter added right after one simply lengthens its
                // name: %p0 and then a reads as p0a.
                templ += "%p" + std::to_string(names++);
                if (rng() % 2) templ += pieces[rng() % std::size(pieces)];
            } else {
                templ += pieces[rng() % std::size(pieces)];
            }
        }
        std::string text;
        // Only the first seven pieces are used, so the text never holds a percent sign. The line
        // feed among them matters because neither .+? nor .* crosses it.
        for (int n = int(rng() % 40); n > 0; --n) text += pieces[rng() % 7];
        SCOPED_TRACE(templ + " on " + text);
        regex::ExtractPattern p = regex::build_extract_pattern(templ);
        auto re = regex::compile_regex(p.expression);
        ASSERT_TRUE(re) << p.expression;
        expect_same(regex::extract_match(p, text), reference_groups(*re, text));
    }
    // Many placeholders over a long text, which the row checkpoints serve.
    std::string templ, text;
    // Even placeholders are followed by a hyphen and odd ones by a space, so each pair takes one
    // repetition of the text: %p0 is ab, and %p1 is a space and cd, since it needs one character
    // before its closing space. The 200 placeholders use 100 of the 150 repetitions.
    for (int i = 0; i < 200; ++i) templ += "%p" + std::to_string(i) + (i % 2 ? " " : "-");
    for (int i = 0; i < 150; ++i) text += "ab- cd ";
    regex::ExtractPattern p = regex::build_extract_pattern(templ);
    expect_same(regex::extract_match(p, text), reference_groups(*regex::compile_regex(p.expression), text));
}

// The idioms that take \W or \S out of a negated class.
TEST(Regex, NegatedShorthandsWithOtherItems) {
    // Excluding \W keeps word characters, and further items in the brackets take more away:
    // [^\W\d_] leaves letters, so 12_abé3 yields abé. With (?i) an excluded A removes a as well,
    // which leaves bB of aAbB.
    struct Case {
        const char* pattern;
        const char* text;
        const char* match;  // nullptr: no match
    };
    const Case cases[] = {
        {"[^\\W\\d_]+", "12_abé3", "abé"},      // letters only
        {"[^\\W\\d_]+", "_1٣_", nullptr},
        {"[^\\S\\n]+", "a\n \t\xC2\xA0\nb", " \t\xC2\xA0"},  // blanks, not the line feed
        {"[^\\S\\n]", "\n\n", nullptr},
        {"[^\\W\\S]", "a b", nullptr},          // nothing is both a word character and white space
        {"(?i)[^\\WA]+", "aAbB", "bB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto g = groups_of(c.pattern, c.text);
        ASSERT_EQ(g.has_value(), c.match != nullptr);
        if (c.match) {
            // These patterns have no groups, so the single entry is the whole match.
            EXPECT_EQ((*g)[0].text, c.match);
        }
    }
}

TEST(Regex, GroupLimit) {
    std::string ok, over;
    for (int i = 0; i < regex::kMaxCaptureGroups; ++i) ok += "(a)";
    over = ok + "(a)";
    // The limit is inclusive: exactly kMaxCaptureGroups groups compile, and one more is refused.
    EXPECT_TRUE(valid(ok));
    EXPECT_FALSE(valid(over));
    // Dropping the first three characters removes one (a), which brings the capturing groups back
    // to the limit before the non-capturing one is added.
    EXPECT_TRUE(valid(over.substr(3) + "(?:a)"));  // non-capturing groups do not count
}

namespace {

// The word-boundary program's answer in the reference's form.
std::optional<std::vector<regex::GroupCapture>> program_groups(const re2::RE2& re, const regex::WordProgram& prog,
                                                               std::string_view text) {
    // The work is done in two steps: word_match finds the match, then word_groups works out the
    // spans of groups 1 to n inside it.
    auto match = regex::word_match(prog, text);
    if (!match) return std::nullopt;
    const int groups = re.NumberOfCapturingGroups();
    const regex::Spans spans = regex::word_groups(prog, text, *match, 1, groups);
    std::vector<regex::GroupCapture> out;
    for (int g = 1; g <= groups; ++g) {
        // Group g has its start at index 2g and its end at 2g + 1, so group 3 uses entries 6 and
        // 7. A negative start marks a group that took no part; it is skipped, as in the reference.
        if (spans[std::size_t(2 * g)] < 0) continue;
        auto named = re.CapturingGroupNames().find(g);
        out.push_back({named != re.CapturingGroupNames().end() ? named->second : std::to_string(g),
                       std::string(text.substr(std::size_t(spans[std::size_t(2 * g)]),
                                               std::size_t(spans[std::size_t(2 * g + 1)] - spans[std::size_t(2 * g)])))});
    }
    return out;
}

}  // namespace

// The word-boundary program finds what RE2 finds wherever RE2's judgement
// of words is the language's: on ASCII text, and on any text for patterns
// without \b or \B.  Priorities of alternation, greedy and lazy repetition,
// counted repetition, empty loops, flags and anchors are all exercised.
TEST(Regex, WordProgramAgreesWithRe2) {
    std::mt19937 rng(5);
    const char* atoms[] = {"a", "b", "é", "[ab]", "[^a]", ".", "\\b", "\\B", "^", "$", "\\w", "\\s", "\\d",
                           "(?i:A)", "(?s:.)", " ", "_", "\\pL", "\\x{e9}", "[[:alpha:]]", "\\Qa.\\E"};
    const char* quants[] = {"", "", "", "*", "+", "?", "*?", "+?", "??", "{2}", "{1,3}", "{0,2}?", "{2,}"};
    int checked = 0;
    for (int round = 0; round < 1000; ++round) {
        int names = 0;
        // A std::function, because the lambda calls itself by name. Groups open only below depth
        // 3, which bounds the recursion, and about one item in five becomes a group there.
        std::function<std::string(int)> gen = [&](int depth) {
            std::string out;
            for (int n = 1 + int(rng() % 4); n > 0; --n) {
                const int pick = int(rng() % 10);
                if (pick < 2 && depth < 3) {
                    const std::string open = rng() % 2 ? "(" : rng() % 2 ? "(?:" : "(?P<n" + std::to_string(++names) + ">";
                    out += open + gen(depth + 1) + (rng() % 3 == 0 ? "|" + gen(depth + 1) : "") + ")";
                } else {
                    out += atoms[rng() % std::size(atoms)];
                }
                out += quants[rng() % std::size(quants)];
            }
            return out;
        };
        std::string pattern = (rng() % 8 == 0 ? "(?m)" : "") + gen(0);
        if (rng() % 4 == 0) pattern += "|" + gen(1);
        std::string text;
        const bool ascii = rng() % 2;
        const char* letters[] = {"a", "b", " ", "_", "1", "\n", "A", "é", "٣", "x"};
        // The first seven letters are the ASCII ones, so an ASCII round draws below 7 and the
        // others from the whole list. Moving a letter across that point would break the
        // distinction.
        for (int n = int(rng() % 24); n > 0; --n) text += letters[rng() % (ascii ? 7 : std::size(letters))];
        auto re = regex::compile_regex(pattern);
        if (!re) continue;  // RE2 refused it: nothing to compare
        // The test looks at the pattern RE2 was given, not at the generated one, and the word
        // program is compiled from that same text, so both matchers read one expression.
        const bool boundary = regex::has_word_boundary(re->pattern());
        // RE2 does not count é as a word character, so it would place boundaries differently there
        // and cannot serve as the reference.
        if (boundary && !ascii) continue;
        auto prog = regex::compile_word_program(re->pattern(), re->NumberOfCapturingGroups());
        ASSERT_TRUE(prog) << pattern;
        SCOPED_TRACE(pattern + " on " + text);
        expect_same(program_groups(*re, *prog, text), reference_groups(*re, text));
        // The yes-or-no search is checked separately from the groups, against the search that
        // takes a compiled expression.
        EXPECT_EQ(regex::word_search(*prog, text), regex::search(*regex::compile_expression(pattern), text));
        ++checked;
    }
    // Refused patterns and boundary patterns on other text are skipped, so this makes sure that
    // enough rounds were compared for the agreement to mean something.
    EXPECT_GT(checked, 300);
}

// \b and \B take the same characters for word characters as \w.
TEST(Regex, WordBoundaryIsUnicode) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* capture;  // nullptr: no match
    };
    // In éa é the first é is followed by a word character, so (é)\b matches the last one. In ßa
    // the lazy group stays empty because a boundary already lies before ß; with ASCII words the
    // first one would come after it.
    const Case cases[] = {
        {"(\\w+)\\b", "café bar", "café"},
        {"\\b(\\w+)$", "x ñandú", "ñandú"},
        {"(é)\\b", "éa é", "é"},
        {"a\\B(.)", "aé", "é"},
        {"\\b(\\d+)\\b", "x٣٤ ١٢", "١٢"},
        {"(?i)\\b(É\\w*)", "xé éTÉ", "éTÉ"},
        {"^(.*?)\\b", "ßa", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto g = groups_of(c.pattern, c.text);
        ASSERT_EQ(g.has_value(), c.capture != nullptr);
        if (c.capture) {
            // Only one capturing group stands in each pattern, so entry 0 is that group and not
            // the whole match.
            ASSERT_EQ(g->size(), 1u);
            EXPECT_EQ((*g)[0].text, c.capture);
        }
    }
    // é continues the word, so no boundary follows f, and \B holds at that same place in the next
    // check.
    EXPECT_FALSE(matches("caf\\b", "café"));
    EXPECT_TRUE(matches("caf\\B", "café"));
    EXPECT_TRUE(matches("\\bé", "é"));
}
