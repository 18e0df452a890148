// Front-end throughput: lexing and parsing a generated script of about 5 MB
// (class definitions, methods of both sides, sends, cascades, blocks and
// every kind of literal).
#include <benchmark/benchmark.h>

#include <string>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"

namespace {

// Appends whole class blocks until the text reaches target_bytes, so it ends on a complete
// statement and can overshoot by less than one block. The number i goes into each class name
// (Shape0, Shape1 and so on), so no two blocks define the same class, and the text is the same in
// each process.
std::string generate_script(std::size_t target_bytes) {
    std::string s = "#!/usr/bin/env morlix-st\n| total log |\n";
    for (std::size_t i = 0; s.size() < target_bytes; ++i) {
        const std::string cls = "Shape" + std::to_string(i);
        s += "Object subclass: #" + cls + " instanceVariableNames: 'x y name' classVariableNames: ''.\n\n";
        s += cls + " class >> x: ax y: ay\n    \"Instance creation.\"\n    ^ self new setX: ax y: ay !\n\n";
        s += cls + " >> setX: ax y: ay\n    x := ax. y := ay. name := 'shape-" + std::to_string(i) +
             "' , 'it''s'. ^ self !\n\n";
        s += cls + " >> area\n    | a b |\n    a := x * y + (x // 2) - 16r1F.\n    b := a > 1000 ifTrue: [a sqrt] "
             "ifFalse: [a * 1.5e0].\n    ^ b max: 0.25 !\n\n";
        s += cls + " >> + other\n    ^ " + cls + " x: x + other x y: y + other y !\n\n";
        s += cls + " >> describe\n    <primitive: 42>\n    | stream |\n    stream := WriteStream on: String new.\n"
             "    stream nextPutAll: name; nextPutAll: ' at '; print: x; nextPut: $@; print: y.\n"
             "    #(1 2.5 $a 'str' #sym foo (nested true nil)) do: [:each | stream print: each].\n"
             "    ^ stream contents !\n\n";
        s += "total := (1 to: 10) inject: 0 into: [:acc :k | acc + ((" + cls +
             " x: k y: k * 2) area)].\n";
        // 12345678901234567890 is above the signed 64-bit maximum of 9223372036854775807, so the
        // lexer also meets an integer that does not fit an int64_t.
        s += "log := {total. #{#key -> 'value'. #other -> 12345678901234567890}. Core.Transcript}.\n";
        s += "Transcript show: 'total: ', total printString; cr.\n\n";
    }
    return s;
}

const std::string& script() {
    // Built on the first call and shared by both benchmarks. run() asks for it before its timed
    // loop, so generating the text is not measured.
    static const std::string text = generate_script(5u << 20);
    return text;
}

// Lexes (and with `parse`, parses) the script once per iteration.
void run(benchmark::State& state, bool parse) {
    const std::string& text = script();
    for (auto _ : state) {
        morlix::LexResult tokens = morlix::Lexer(text).tokenize();
        if (!tokens) {
            state.SkipWithError(tokens.error().message.c_str());
            // SkipWithError does not leave the loop by itself, and the code below needs a valid
            // token list.
            break;
        }
        // The size is read here because the parsing path below moves the tokens away.
        state.counters["tokens"] = static_cast<double>(tokens->size());
        if (!parse) {
            benchmark::DoNotOptimize(tokens->data());
            continue;
        }
        // The parser takes over the tokens, so each iteration has to lex again: this benchmark's
        // time is lexing plus parsing.
        morlix::ParseResult program = morlix::Parser(std::move(tokens).value()).parse_program();
        if (!program) {
            state.SkipWithError(program.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(program->statements.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LexScript(benchmark::State& state) {
    run(state, false);
}
BENCHMARK(BM_LexScript)->Unit(benchmark::kMillisecond);

void BM_LexAndParseScript(benchmark::State& state) {
    run(state, true);
}
BENCHMARK(BM_LexAndParseScript)->Unit(benchmark::kMillisecond);

}  // namespace
