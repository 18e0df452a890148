// The interactive loop over a scripted line reader: prompts, continuation,
// exit words, Ctrl-C and Ctrl-D, read failures, history and output streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "repl/repl.hpp"

namespace morlix::repl {
namespace {

// Plays a fixed list of read outcomes to the loop and records what the loop does with its reader.
// Once the script has run out every read answers end of input, so a script needs no explicit
// Ctrl-D at its end.
class ScriptedReader final : public LineReader {
public:
    explicit ScriptedReader(std::vector<ReadOutcome> script) : script_(script.begin(), script.end()) {}

    ReadOutcome read_line(std::string_view prompt) override {
        // Recorded before the script is checked, so the read that finds it empty leaves a prompt
        // too. A script of four lines read to its end gives five prompts.
        prompts.emplace_back(prompt);
        if (script_.empty()) return ReadOutcome{ReadOutcome::Kind::EndOfInput, {}};
        ReadOutcome next = script_.front();
        script_.pop_front();
        return next;
    }
    void add_history(std::string_view line) override { history.emplace_back(line); }

    std::vector<std::string> prompts;
    std::vector<std::string> history;

private:
    std::deque<ReadOutcome> script_;
};

ReadOutcome line(std::string text) {
    return ReadOutcome{ReadOutcome::Kind::Line, std::move(text)};
}
ReadOutcome interrupted() {
    return ReadOutcome{ReadOutcome::Kind::Interrupted, {}};
}

std::string contents(std::FILE* f) {
    // The loop has just written to this stream, so its position is at the end. Rewinding is also
    // what C requires between writing to a stream and reading from it.
    std::rewind(f);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

struct Session {
    int status = 0;
    std::string out;
    std::string err;
    std::vector<std::string> prompts;
    std::vector<std::string> history;
};

// Runs the whole loop over one script. The temporary files are opened for update, so the text
// written to them can be read back before they are closed; prompts and history are copied out
// because the reader dies with this call.
Session run(std::vector<ReadOutcome> script) {
    ScriptedReader reader(std::move(script));
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Session r;
    r.status = run_loop(reader, out, err);
    r.out = contents(out);
    r.err = contents(err);
    std::fclose(out);
    std::fclose(err);
    r.prompts = reader.prompts;
    r.history = reader.history;
    return r;
}

TEST(Repl, ContinuationPromptUntilTheInputIsComplete) {
    // The first two lines make one input, so four lines give three answers. The fifth prompt
    // belongs to the read that meets the end of input.
    Session r = run({line("(3 + 4"), line(")"), line("x := 5"), line("x * 2")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "=> 7\n=> 5\n=> 10\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.prompts, (std::vector<std::string>{">> ", ".. ", ">> ", ">> ", ">> "}));
}

// An input ends only once every bracket is closed and no string, comment or
// shell literal is open; each line before that gets the ".. " prompt.
TEST(Repl, InputsGoOnWhileABracketStringOrCommentIsOpen) {
    struct Case {
        std::vector<const char*> lines;
        const char* out;
    };
    // The size of 9 for `'two` and `lines'` is 3 + 1 + 5: lines are joined with a newline, which
    // stays in the string. The last three cases must not wait for more, because their brackets and
    // quotes sit inside a string, a character literal or a comment.
    const Case cases[] = {
        {{"(3 +", "4)"}, "=> 7\n"},
        {{"#(1 2", "3)"}, "=> #(1 2 3)\n"},
        {{"#(1 #(2", ")", ") size"}, "=> 2\n"},
        {{"[:x |", "  x * 2] value: 21"}, "=> 42\n"},
        {{"{1. 2", "} size"}, "=> 2\n"},
        {{"#{1 -> 2", "} size"}, "=> 1\n"},
        {{"'two", "lines' size"}, "=> 9\n"},
        {{"#'a", "b' == #'a", "b'"}, "=> true\n"},
        {{"\"a comment (", "still\" 5"}, "=> 5\n"},
        {{"'it''s (' size"}, "=> 6\n"},
        {{"{$(. $[. $'} size"}, "=> 3\n"},
        {{"3 \"(\" + 4"}, "=> 7\n"},
    };
    for (const Case& c : cases) {
        std::vector<ReadOutcome> script;
        for (const char* l : c.lines) script.push_back(line(l));
        Session r = run(std::move(script));
        EXPECT_EQ(r.out, c.out) << c.lines[0];
        EXPECT_EQ(r.err, "") << c.lines[0];
        std::vector<std::string> prompts{">> "};
        // One ">> " for the first line, ".. " for each further line, and a last ">> " for the read
        // that ends the session. A one-line case therefore expects just two ">> ".
        for (std::size_t i = 1; i < c.lines.size(); ++i) prompts.push_back(".. ");
        prompts.push_back(">> ");
        EXPECT_EQ(r.prompts, prompts) << c.lines[0];
    }
    // A closer without its opener ends the input: the parser reports it.
    Session r = run({line("1 + 2)"), line("3")});
    EXPECT_EQ(r.out, "=> 3\n");
    // The parser's position counts tokens from 0, not characters: `1`, `+` and `2` are 0 to 2, so
    // the bracket is @3.
    EXPECT_EQ(r.err, "parse error: unexpected token: Some(RParen) @3\n");
}

TEST(Repl, ExitWordsEndOnlyAtTheFirstPrompt) {
    // Blanks after the word do not matter: `quit   ` still ends the loop with status 0. The empty
    // output shows that the line after it was not evaluated.
    Session r = run({line("(1 + 1"), line("exit"), line(")"), line("  exit"), line("quit   "), line("'not reached'")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Inside the partial input "exit" is a unary message to 1; the indented
    // word is an ordinary input naming an undefined variable.
    EXPECT_EQ(r.err,
              "unhandled exception: Message not understood: exit\n"
              "Compile error: undefined identifier 'exit'\n");
}

TEST(Repl, BlankLinesShowThePromptAgainWithoutHistory) {
    Session r = run({line("   "), line(""), line("1 + 1   "), line("1 + 1")});
    EXPECT_EQ(r.out, "=> 2\n=> 2\n");
    // Trailing blanks are dropped before a line goes into the history, and a repeated line is
    // handed over again.
    EXPECT_EQ(r.history, (std::vector<std::string>{"1 + 1", "1 + 1"}));
    EXPECT_EQ(r.prompts.size(), 5u);
}

TEST(Repl, CtrlCDropsThePartialInput) {
    // Had `(5 + 6` been kept, `2 * 21` would have been joined to it and no 42 printed. The prompt
    // after the interrupt is ">> " again.
    Session r = run({line("(5 + 6"), interrupted(), line("2 * 21")});
    EXPECT_EQ(r.out, "=> 42\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.prompts, (std::vector<std::string>{">> ", ".. ", ">> ", ">> "}));
}

TEST(Repl, EndOfInputReportsAPartialInputAsItsParseError) {
    Session r = run({line("1 + 1"), line("[:x | x")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "=> 2\n");
    // `[`, `:`, `x`, `|` and `x` are tokens 0 to 4, so the end is met at 5. The status stays 0
    // although an error was printed.
    EXPECT_EQ(r.err, "parse error: unexpected eof @5\n");
}

// Each input left unfinished when the input ends is reported with the
// lexer's or the parser's error, as a complete input that does not compile.
TEST(Repl, EndOfInputReportsEachKindOfUnfinishedInput) {
    // Lexer positions point at the start of the open literal, here 0, while parser positions count
    // tokens. The method in the last case has five tokens and no closing `!`, hence @5.
    const struct {
        std::vector<std::string> lines;
        const char* err;
    } cases[] = {
        {{"'an open", "string"}, "lex error: unterminated string @0\n"},
        {{"\"an open comment"}, "lex error: unterminated comment @0\n"},
        {{"`ls -l"}, "lex error: unterminated shell literal @0\n"},
        {{"(1 +", "2"}, "parse error: unexpected eof @4\n"},
        {{"#(1 2"}, "parse error: unsupported array literal element: None @3\n"},
        {{"Object >> answer", "    ^ 42"}, "parse error: unexpected eof @5\n"},
    };
    for (const auto& c : cases) {
        std::vector<ReadOutcome> script{line("1 + 1")};
        for (const std::string& l : c.lines) script.push_back(line(l));
        Session r = run(script);
        EXPECT_EQ(r.status, 0) << c.lines.front();
        EXPECT_EQ(r.out, "=> 2\n") << c.lines.front();
        EXPECT_EQ(r.err, c.err) << c.lines.front();
    }
}

TEST(Repl, ReadFailureEndsWithStatusOne) {
    // A failed read ends the loop at once: the line `2` after it is not read, so only the answer
    // of the first line is printed.
    Session r = run({line("1"), ReadOutcome{ReadOutcome::Kind::Failed, "Input/output error"}, line("2")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "=> 1\n");
    EXPECT_EQ(r.err, "repl error: Input/output error\n");
}

TEST(Repl, ErrorsArePrintedAndTheSessionGoesOn) {
    // The second input stops at the signal, so `count` keeps the 1 assigned before it and the
    // later `count := 2` does not run. An input that fails prints no "=> " line.
    Session r = run({line("x := 3 ~~ \u00a7"), line("count := 1. Error signal: 'stop here'. count := 2"), line("count"),
                 line("1/0"), line("count + 1")});
    EXPECT_EQ(r.out, "=> 1\n=> 2\n");
    EXPECT_EQ(r.err,
              "lex error: unexpected character: '\u00a7' @10\n"
              "unhandled exception: stop here\n"
              "unhandled exception: Division by zero\n");
}

TEST(Repl, RunErrorMentioningEofDoesNotRunTheInputAgain) {
    // The message contains the words the parser uses for an unfinished input. If it were taken for
    // one, the loop would prompt with ".. " or run the input twice, and `n` would be 2 and not 1.
    Session r = run({line("n := 0"), line("n := n + 1. Error signal: 'unexpected eof in data'"), line("n")});
    EXPECT_EQ(r.out, "=> 0\n=> 1\n");
    EXPECT_EQ(r.err, "unhandled exception: unexpected eof in data\n");
    EXPECT_EQ(r.prompts, (std::vector<std::string>{">> ", ">> ", ">> ", ">> "}));
}

}  // namespace
}  // namespace morlix::repl
