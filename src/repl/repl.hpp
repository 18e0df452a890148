#pragma once
// The interactive read-eval-print loop: one session (one VM, one symbol
// table, the classes and global variables of every earlier input), lines
// gathered until they form a complete input, each input compiled into the
// session's VM, run, and its value printed as "=> {}".
#include <cstdio>
#include <string>
#include <string_view>

#include "repl/line_reader.hpp"
#include "vm/compiler/reg_compiler.hpp"
#include "vm/program/runner.hpp"
#include "vm/object/symbol.hpp"

namespace morlix::repl {

class ReplSession {
public:
    ReplSession();

    // What evaluating the input buffer gave.
    struct Step {
        enum class Kind {
            NeedMore,  // the input is incomplete: the buffer is kept
            Value,     // `text` is the display form of the input's value
            Error,     // `text` is the error line (lex, parse, compile or run)
        };
        Kind kind = Kind::NeedMore;
        std::string text;
    };

    // Appends one line (with a line feed) to the input buffer and evaluates
    // the whole buffer; the buffer is emptied unless more lines are needed.
    Step add_line(std::string_view line);
    // Evaluates the input left in the buffer when no more lines come: an
    // unfinished one is an Error step (NeedMore when the buffer is empty).
    Step finish_input();
    // Drops a partial input (Ctrl-C).
    void discard_input() { buffer_.clear(); }
    bool has_partial_input() const { return !buffer_.empty(); }

    RegVM& vm() { return *session_.vm; }

private:
    Step evaluate_buffer(bool at_end);
    Step evaluate(bool at_end);

    SymbolTable symbols_;
    runner::ReplVm session_;
    NameSet globals_;
    std::string buffer_;
};

// The loop over any line reader: prompts ">> " and ".. ", results on `out`,
// error lines on `err`.  Answers 0 after "exit", "quit" or the end of input,
// 1 after a read failure.
int run_loop(LineReader& reader, std::FILE* out, std::FILE* err);

// `morlix-st repl`: the loop on standard input and output.
int run_repl();

}  // namespace morlix::repl
