// User grammar matchers over an arithmetic expression: the PEG matcher on
// the iterative form of the grammar and the Earley recogniser on the
// left-recursive form, reported in bytes per second.  bench/grammar.lua is a
// recursive-descent parser of the same grammar for comparison
// (bench/grammar.st runs the PEG search from a script).  Besides: a JSON
// document of about 1 MB (bench/grammar_json.st from a script), and the
// inputs that make a matcher without remembered results backtrack
// exponentially or retry every position.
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

constexpr const char* kJsonGrammar =
    "json: ws value ws\n"
    "value: object | array | STRING | NUMBER | \"true\" | \"false\" | \"null\"\n"
    "object: \"{\" ws [member (ws \",\" ws member)*] ws \"}\"\n"
    "member: STRING ws \":\" ws value\n"
    "array: \"[\" ws [value (ws \",\" ws value)*] ws \"]\"\n"
    "ws: /[ \\t\\r\\n]*/\n"
    "STRING: /\"([^\"\\\\]|\\\\.)*\"/\n"
    "NUMBER: /-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?/\n";

// A JSON document of about `bytes` bytes: an array of records.
std::string json_document(std::size_t bytes) {
    std::string s = "{\"records\": [";
    for (std::size_t i = 1; s.size() < bytes; ++i) {
        if (i > 1) s += ", ";
        s += "{\"id\": " + std::to_string(i) + ", \"name\": \"item number " + std::to_string(i) +
             "\", \"price\": " + std::to_string(i * 37 % 1000) +
             ".5, \"tags\": [\"alpha\", \"beta \\\"quoted\\\"\", \"gamma\"], \"active\": " +
             (i % 2 ? "true" : "false") + ", \"parent\": null, \"scores\": [1, 2.5, -3e2, {\"nested\": [[], {}]}]}";
    }
    return s + "]}";
}

void BM_GrammarPeg(benchmark::State& state) { run(state, kPegGrammar, 1u << 20); }

void BM_GrammarJson(benchmark::State& state) {
    CompiledGrammar g = compile(kJsonGrammar);
    std::string input = json_document(1u << 20);
    for (auto _ : state) {
        auto matches = g.find_all_rule(input, "json");
        if (matches.size() != 1 || matches[0].end != input.size()) state.SkipWithError("no whole match");
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Alternatives that share a prefix and fail late, on `depth` nested
// parentheses around an x (range 1 = 0), or on that many unmatched ones.
void BM_GrammarNestedAlternatives(benchmark::State& state) {
    CompiledGrammar g = compile("e: \"(\" e \")\" \"a\" | \"(\" e \")\" \"b\" | \"(\" e \")\" | \"x\"");
    const auto depth = static_cast<std::size_t>(state.range(0));
    const bool closed = state.range(1) == 0;
    std::string input = closed ? std::string(depth, '(') + "x" + std::string(depth, ')') : std::string(depth, '(');
    for (auto _ : state) {
        auto matches = g.find_all_rule(input, "e");
        if (matches.size() != (closed ? 1u : 0u)) state.SkipWithError("wrong matches");
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
void BM_GrammarEarley(benchmark::State& state) {
    run(state, kEarleyGrammar, static_cast<std::size_t>(state.range(0)) << 20);
}

}  // namespace

BENCHMARK(BM_GrammarPeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GrammarJson)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GrammarNestedAlternatives)
    ->Args({18, 0})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GrammarEarley)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
