/*
 * Reads one line at a time for an interactive loop, through libedit on a terminal it can drive and
 * through getline otherwise. Both readers hold an InterruptibleRead while they block, which points
 * SIGINT at a handler that sets one process-wide flag. They test that flag before judging the
 * result, since an interrupted read and an ended input can both look like a read that gave
 * nothing. Text that does arrive passes through line(), which repairs bytes that are not UTF-8.
 */
#include "repl/line_reader.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <unistd.h>

// libedit's readline interface (never GNU readline's header).
#include <editline/readline.h>

#include "text/utf8.hpp"

namespace morlix::repl {

namespace {

volatile std::sig_atomic_t g_read_interrupted = 0;
// The SIGINT action in place before the current read (reads never nest).
struct sigaction g_saved_action {};

// Does no more than set the flag, because very little is allowed inside a signal handler;
// interrupted() looks at it later.
extern "C" void on_read_interrupt(int) {
    g_read_interrupted = 1;
}

ReadOutcome line(std::string text) {
    // Bytes that are not UTF-8 become U+FFFD rather than ending the session.
    return ReadOutcome{ReadOutcome::Kind::Line, utf8::is_valid(text) ? std::move(text) : utf8::to_lossy(text)};
}

class PlainReader final : public LineReader {
public:
    PlainReader(std::FILE* in, std::FILE* prompt_out) : in_(in), prompt_out_(prompt_out) {}
    // getline allocates and grows buf_ with malloc, so it is released with free. The two streams
    // are borrowed and stay open.
    ~PlainReader() override { std::free(buf_); }

    ReadOutcome read_line(std::string_view prompt) override {
        if (prompt_out_) {
            std::fwrite(prompt.data(), 1, prompt.size(), prompt_out_);
            std::fflush(prompt_out_);
        }
        InterruptibleRead guard;
        errno = 0;
        const ssize_t n = ::getline(&buf_, &cap_, in_);
        if (n < 0) {
            // errno is saved before the calls below can change it. Clearing the stream's error and
            // end marks lets a later read try again after a Ctrl-C or Ctrl-D.
            const int err = errno;
            const bool failed = std::ferror(in_) != 0;
            std::clearerr(in_);
            // A read cut short by a signal also sets the stream's error mark, so this test has to
            // come before the one for failure.
            if (guard.interrupted() || err == EINTR) return ReadOutcome{ReadOutcome::Kind::Interrupted, {}};
            if (failed) return ReadOutcome{ReadOutcome::Kind::Failed, std::strerror(err)};
            return ReadOutcome{ReadOutcome::Kind::EndOfInput, {}};
        }
        if (guard.interrupted()) return ReadOutcome{ReadOutcome::Kind::Interrupted, {}};
        std::string text(buf_, static_cast<std::size_t>(n));
        // "ab" with a line feed gives n = 3 and loses its last byte; a final "ab" without one
        // gives n = 2 and is kept whole.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return line(std::move(text));
    }

    void add_history(std::string_view) override {}

private:
    std::FILE* in_;
    std::FILE* prompt_out_;
    char* buf_ = nullptr;
    std::size_t cap_ = 0;
};

class EditorReader final : public LineReader {
public:
    explicit EditorReader(int history_limit) {
        using_history();
        stifle_history(history_limit);
    }

    ReadOutcome read_line(std::string_view prompt) override {
        const std::string p(prompt);
        char* raw = nullptr;
        bool interrupted = false;
        {
            // The inner scope puts the earlier SIGINT action back before anything is printed or
            // returned.
            InterruptibleRead guard;
            raw = ::readline(p.c_str());
            interrupted = guard.interrupted();
        }
        if (interrupted) {
            std::free(raw);
            // The editor leaves the cursor on the abandoned line.
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return ReadOutcome{ReadOutcome::Kind::Interrupted, {}};
        }
        if (!raw) return ReadOutcome{ReadOutcome::Kind::EndOfInput, {}};
        std::string text(raw);
        std::free(raw);
        return line(std::move(text));
    }

    // last_ also supplies the terminated string that the C call needs, and has_last_ tells
    // "nothing entered yet" from an empty last line.
    void add_history(std::string_view text) override {
        // The history keeps no run of equal lines.
        if (has_last_ && text == last_) return;
        last_.assign(text);
        has_last_ = true;
        ::add_history(last_.c_str());
    }

private:
    std::string last_;
    bool has_last_ = false;
};

bool terminal_type_supported() {
    const char* term = std::getenv("TERM");
    // An unset TERM counts as supported, so the editor is still tried.
    if (!term) return true;
    const std::string_view t(term);
    return t != "dumb" && t != "cons25" && t != "emacs";
}

}  // namespace

InterruptibleRead::InterruptibleRead() {
    // Cleared before the handler goes in: the other way round, a Ctrl-C landing between the two
    // steps would be lost.
    g_read_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = on_read_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the blocked read returns at once
    sigaction(SIGINT, &sa, &g_saved_action);
}

InterruptibleRead::~InterruptibleRead() {
    sigaction(SIGINT, &g_saved_action, nullptr);
}

bool InterruptibleRead::interrupted() const {
    return g_read_interrupted != 0;
}

std::unique_ptr<LineReader> make_plain_reader(std::FILE* in, std::FILE* prompt_out) {
    return std::make_unique<PlainReader>(in, prompt_out);
}

std::unique_ptr<LineReader> make_editor_reader(int history_limit, std::string& error) {
    // The loop handles Ctrl-C itself (see InterruptibleRead).
    rl_catch_signals = 0;
    if (rl_initialize() != 0) {
        error = "cannot initialise the line editor on this terminal";
        return nullptr;
    }
    return std::make_unique<EditorReader>(history_limit);
}

std::unique_ptr<LineReader> make_standard_reader(std::string& error) {
    // The type of the terminal matters only once standard input is one; `error` can be written on
    // the editor path alone.
    if (!::isatty(STDIN_FILENO)) return make_plain_reader(stdin, nullptr);
    if (!terminal_type_supported()) return make_plain_reader(stdin, stdout);
    return make_editor_reader(100, error);
}

}  // namespace morlix::repl
