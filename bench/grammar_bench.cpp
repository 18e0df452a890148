// User grammar matchers over an arithmetic expression: the PEG matcher on
// the iterative form of the grammar and the Earley recogniser on the
// left-recursive form, reported in bytes per second.  bench/grammar.lua is a
// recursive-descent parser of the same grammar for comparison
// (bench/grammar.st runs the PEG search from a script).  Wall-clock time:
// long PEG searches run on a thread of their own.
#include <benchmark/benchmark.h>

#include <string>

#include "grammar/compiled_grammar.hpp"

using namespace morlix;

namespace {

constexpr const char* kPegGrammar =
    "expr: term (ADDOP term)*\n"
    "term: factor (MULOP factor)*\n"
    "factor: NUM | \"(\" expr \")\"\n"
    "NUM: /[0-9]+/\nADDOP: /[+-]/\nMULOP: /[*\\/]/\n";

constexpr const char* kEarleyGrammar =
    "expr: expr ADDOP term | term\n"
    "term: term MULOP factor | factor\n"
    "factor: NUM | \"(\" expr \")\"\n"
    "NUM: /[0-9]+/\nADDOP: /[+-]/\nMULOP: /[*\\/]/\n";

// One expression of about `bytes` bytes: numbers, the four operators and
// shallow parentheses.
std::string expression(std::size_t bytes) {
    static const char* const kChunks[] = {"12*(3+45)-6/7+", "890-(1*23)+4+", "5/(67-8)*9+", "1234+56*7-"};
    std::string s;
    s.reserve(bytes + 16);
    for (std::size_t i = 0; s.size() < bytes; ++i) s += kChunks[i % 4];
    s += "0";
    return s;
}

CompiledGrammar compile(const char* text) {
    return CompiledGrammar(std::get<grammar::Grammar>(grammar::Grammar::parse(text)));
}

void run(benchmark::State& state, const char* grammar_text, std::size_t bytes) {
    CompiledGrammar g = compile(grammar_text);
    std::string input = expression(bytes);
    for (auto _ : state) {
        auto matches = g.find_all_rule(input, "expr");
        if (matches.size() != 1 || matches[0].end != input.size()) state.SkipWithError("no whole match");
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_GrammarPeg(benchmark::State& state) { run(state, kPegGrammar, 1u << 20); }
void BM_GrammarEarley(benchmark::State& state) {
    run(state, kEarleyGrammar, static_cast<std::size_t>(state.range(0)) << 20);
}

}  // namespace

BENCHMARK(BM_GrammarPeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GrammarEarley)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
