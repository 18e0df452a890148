// Bounded random inputs: lexing and parsing arbitrary and mutated texts
// never crashes, and errors and spans stay within their inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"

namespace morlix {
namespace {

// Together the seeds use cascades, blocks, method definitions, literal arrays, dictionaries, shell
// literals and numbers in several notations, so that small edits land in many parts of the syntax.
const char* const kSeeds[] = {
    "| a b | a := 3 + 4 * 2. b := a max: 7 min: 9. ^ b",
    "Object subclass: #Point instanceVariableNames: 'x y'.\n"
    "Point class >> x: ax y: ay <primitive: 12> | p | p := self new. ^ p setX: ax y: ay !\n"
    "Point >> + other ^ Point x: x + other x y: y + other y !",
    "#(1 $a 'str' #sym foo true nil (2 3) #(4)) do: [:e | Transcript show: e printString; cr]",
    "x := {1. 2. 3}. d := #{#a -> 1. #b -> 16rFF}. `ls ${dir} \\$HOME` lines",
    "[:x :y | | t | t := x @ y. t] value: -1.5e-3 value: 2147483648",
    "Testing.TestRunner new run; yourself. (a > b) ifTrue: [^ a] ifFalse: [b]. \"comment\" y",
};

// Characters that matter to the lexer and parser, plus a few odd bytes.
const std::string kAlphabet = "()[]{}#$'`\":;.^|!<>=+-*/,@%&?~\\ \n\tabcXYZ_019erE${}\x01\x7f\xc3\xa9\xff";

// Lexes and parses `src`, checking what every result must satisfy.
void check(const std::string& src) {
    LexResult tokens = Lexer(src).tokenize();
    if (!tokens) {
        // The index is a byte offset and may equal the size, for an error at the very end of the
        // text.
        ASSERT_LE(tokens.error().index, src.size()) << src;
        ASSERT_FALSE(tokens.error().message.empty());
        return;
    }
    // Spans are half-open, never empty and in text order. Gaps between them are allowed, overlaps
    // are not: after a token ending at 5 the next may start at 5 or later.
    std::size_t last_end = 0;
    for (const Token& t : *tokens) {
        ASSERT_LE(last_end, t.span.start) << src;
        ASSERT_LT(t.span.start, t.span.end) << src;
        ASSERT_LE(t.span.end, src.size()) << src;
        last_end = t.span.end;
    }
    // Taken before the tokens are moved into the parser. A parser error counts tokens, not bytes,
    // and may point just past the last one.
    const std::size_t count = tokens->size();
    ParseResult program = Parser(std::move(tokens).value()).parse_program();
    if (!program) {
        ASSERT_LE(program.error().index, count) << src;
        return;
    }
    Program copy = *program;
    ASSERT_EQ(debug_string(copy), debug_string(*program));
    if (src.size() < 2000) {  // deep trees pretty-print to many megabytes
        (void)pretty_debug_string(copy);
    }
}

TEST(FrontendFuzz, RandomAndMutatedTextsNeverCrash) {
    // The fixed seed makes a run repeatable, so a failing text turns up again.
    std::mt19937 rng(20240531);
    // Yields 0 to n - 1. n must not be zero, as n - 1 would wrap round to the largest size;
    // callers with a variable size add one or two.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 6000; ++round) {
        std::string src;
        switch (round % 4) {
            case 0:  // arbitrary bytes
                for (std::size_t i = pick(64); i > 0; --i) {
                    src += static_cast<char>(pick(256));
                }
                break;
            case 1:  // the syntax's own characters
                for (std::size_t i = pick(96); i > 0; --i) {
                    src += kAlphabet[pick(kAlphabet.size())];
                }
                break;
            case 2: {  // a valid program with a few edits
                src = kSeeds[pick(std::size(kSeeds))];
                for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
                    // The position may be the end of the text, where an insertion appends. Erasing
                    // and replacing need an existing character, so they do nothing there.
                    const std::size_t at = pick(src.size() + 1);
                    switch (pick(3)) {
                        case 0:
                            src.insert(at, 1, kAlphabet[pick(kAlphabet.size())]);
                            break;
                        case 1:
                            if (at < src.size()) {
                                // Removes one to three bytes; erase clips the count at the end of
                                // the text.
                                src.erase(at, 1 + pick(3));
                            }
                            break;
                        default:
                            if (at < src.size()) {
                                src[at] = kAlphabet[pick(kAlphabet.size())];
                            }
                            break;
                    }
                }
                break;
            }
            default: {  // deep or unbalanced nesting of every opener
                const char* const openers[] = {"(", "[", "{", "#(", "#{", "[:x | ", "x := ", "^ ", "a k: (", " foo", " + 1"};
                // About one text in three is 900 to 1199 openers deep, the rest at most 39, so
                // both very deep recursion and ordinary nesting are reached.
                const std::size_t depth = pick(3) == 0 ? 900 + pick(300) : pick(40);
                for (std::size_t i = 0; i < depth; ++i) {
                    src += openers[pick(std::size(openers))];
                }
                src += "1";
                // Draws 0 to depth + 1 closers of random kinds, so the text may stay open, close
                // wrongly or have one closer too many.
                for (std::size_t i = pick(depth + 2); i > 0; --i) {
                    src += ")]}"[pick(3)];
                }
                break;
            }
        }
        check(src);
        // A failed ASSERT leaves check alone, not this loop, so the failure is looked up here to
        // stop at the first bad text.
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
}  // namespace morlix
