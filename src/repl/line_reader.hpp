#pragma once
// How the interactive loop gets its lines: a line editor with an in-memory
// history on a terminal, a plain prompt-and-read on a terminal the editor does
// not support, and plain reads without prompts when standard input is not a
// terminal.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace morlix::repl {

struct ReadOutcome {
    enum class Kind {
        Line,         // `text` holds the line, without its line feed
        Interrupted,  // Ctrl-C
        EndOfInput,   // Ctrl-D or the end of standard input
        Failed,       // any other read failure; `text` describes it
    };
    Kind kind = Kind::Line;
    std::string text;
};

class LineReader {
public:
    virtual ~LineReader() = default;
    // Shows `prompt` (when this reader shows prompts) and reads one line.
    virtual ReadOutcome read_line(std::string_view prompt) = 0;
    // Enters a line into the history (readers without one ignore it).
    virtual void add_history(std::string_view line) = 0;
};

// Reads lines from `in`; writes each prompt to `prompt_out` first when that
// is not null.  A read that a signal interrupts counts as Ctrl-C.
std::unique_ptr<LineReader> make_plain_reader(std::FILE* in, std::FILE* prompt_out);

// The line editor on the terminal of standard input and output, with an
// in-memory history of at most `history_limit` lines in which a line equal
// to the most recent entry is not entered again.  Answers null after writing
// the reason into `error` when the editor cannot start.
std::unique_ptr<LineReader> make_editor_reader(int history_limit, std::string& error);

// The reader the loop uses: the editor when standard input is a terminal of
// a type it supports, a plain reader with prompts on other terminals, and a
// plain reader without prompts when standard input is no terminal.
std::unique_ptr<LineReader> make_standard_reader(std::string& error);

// Ctrl-C while a line is read: SIGINT is caught for the duration of one read
// (without SA_RESTART, so the read returns at once) and whatever handler was
// in place before comes back afterwards.
class InterruptibleRead {
public:
    InterruptibleRead();
    ~InterruptibleRead();
    InterruptibleRead(const InterruptibleRead&) = delete;
    InterruptibleRead& operator=(const InterruptibleRead&) = delete;
    // Whether a SIGINT arrived since this read began.
    bool interrupted() const;
};

}  // namespace morlix::repl
