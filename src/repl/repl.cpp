#include "repl/repl.hpp"

#include <atomic>
#include <csignal>
#include <signal.h>

#include <fmt/format.h>

#include "lexer/scanner.hpp"
#include "parser/parser.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/jit/perf_map.hpp"
#include "vm/primitives/support/interrupt_hook.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/reg_vm.hpp"
#include "text/utf8.hpp"

namespace morlix::repl {

namespace {

// The VM's interrupt flag while an input runs (see EvalInterrupts).
std::atomic<bool>* g_eval_flag = nullptr;

extern "C" void on_eval_interrupt(int) {
    if (std::atomic<bool>* flag = g_eval_flag) flag->store(true);
}

// Ctrl-C while an input runs: unless the script has installed its own
// interrupt hook (`System onInterrupt:`), SIGINT raises the VM's interrupt
// flag and the run ends as "execution paused" at its next poll, so that a
// runaway input stops without ending the session.
class EvalInterrupts {
public:
    explicit EvalInterrupts(RegVM& vm) : vm_(vm) {
        vm_.host->pause_on_interrupt = true;
        vm_.host->interrupt_flag->store(false);
        if (interrupt_hook::installed()) return;
        g_eval_flag = vm_.host->interrupt_flag.get();
        struct sigaction sa {};
        sa.sa_handler = on_eval_interrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        active_ = sigaction(SIGINT, &sa, &saved_) == 0;
    }
    ~EvalInterrupts() {
        vm_.host->pause_on_interrupt = false;
        // When the input installed the hook, its handler has replaced ours
        // and stays for the life of the process.
        if (active_ && !interrupt_hook::installed()) sigaction(SIGINT, &saved_, nullptr);
        g_eval_flag = nullptr;
    }
    EvalInterrupts(const EvalInterrupts&) = delete;
    EvalInterrupts& operator=(const EvalInterrupts&) = delete;

private:
    RegVM& vm_;
    struct sigaction saved_ {};
    bool active_ = false;
};

// The error line of a failed run: the run command's texts, without the
// stack trace of an unhandled exception.
std::string run_error_text(const VmError& e) {
    if (e.kind == VmError::Kind::UnhandledException) return "unhandled exception: " + e.message;
    return e.to_string();
}

bool asks_for_more(const std::string& text) {
    return text.find("unexpected eof") != std::string::npos;
}

// Whether an input stops inside a string, quoted symbol, comment or shell
// literal, or with a "(", "[" or "{" not yet closed ("#(", "#{" and "#["
// open with theirs).  Such an input goes on on the next line.  A closer
// without its opener makes the input complete: the parser reports it.
bool input_is_open(std::string_view text) {
    std::size_t i = shebang_length(text);
    long depth = 0;
    while (i < text.size()) {
        const char c = text[i++];
        switch (c) {
            case '\'':
            case '"':
            case '`': {
                // A quoted text: a doubled quote stands for one ('...'), a
                // backslash escapes the next character of a shell literal.
                for (;;) {
                    if (i >= text.size()) return true;
                    const char d = text[i++];
                    if (c == '`' && d == '\\') {
                        ++i;
                    } else if (d == c) {
                        if (c != '\'' || i >= text.size() || text[i] != '\'') break;
                        ++i;
                    }
                }
                break;
            }
            case '$':
                // A character literal: $( and $' open nothing.
                ++i;
                break;
            case '(':
            case '[':
            case '{':
                ++depth;
                break;
            case ')':
            case ']':
            case '}':
                if (--depth < 0) return false;
                break;
            default:
                break;
        }
    }
    return depth > 0;
}

// Prints a value as "=> value" on `out`, an error line on `err`.
void print_step(const ReplSession::Step& step, std::FILE* out, std::FILE* err) {
    switch (step.kind) {
        case ReplSession::Step::Kind::NeedMore:
            break;
        case ReplSession::Step::Kind::Value:
            fmt::print(out, "=> {}\n", step.text);
            std::fflush(out);
            break;
        case ReplSession::Step::Kind::Error:
            std::fflush(out);
            fmt::print(err, "{}\n", step.text);
            std::fflush(err);
            break;
    }
}

}  // namespace

ReplSession::ReplSession() : session_(runner::create_repl_vm(symbols_)) {
    runner::apply_env_overrides(*session_.vm);
    jit::perf_map_open(true);
}

ReplSession::Step ReplSession::add_line(std::string_view line) {
    buffer_.append(line);
    buffer_ += '\n';
    return evaluate_buffer(false);
}

ReplSession::Step ReplSession::finish_input() {
    if (buffer_.empty()) return {Step::Kind::NeedMore, {}};
    return evaluate_buffer(true);
}

ReplSession::Step ReplSession::evaluate_buffer(bool at_end) {
    Step step;
    try {
        step = evaluate(at_end);
    } catch (const HeapLimitExceeded& e) {
        // An allocation outside the run (compiling the input) at the limit.
        session_.vm->unwind_all_frames();
        step = {Step::Kind::Error, VmError::heap_limit(e.count, e.limit).to_string()};
    } catch (const std::exception& e) {
        // An internal failure outside the run (the run catches its own).
        session_.vm->unwind_all_frames();
        step = {Step::Kind::Error, fmt::format("VM panic: {}", *e.what() ? e.what() : "unknown VM panic")};
    }
    if (step.kind != Step::Kind::NeedMore) buffer_.clear();
    return step;
}

ReplSession::Step ReplSession::evaluate(bool at_end) {
    // Only an input that ends too early asks for more lines: one inside a
    // string, comment or bracket, or a lex or parse error at its end.  A
    // complete input never runs twice, whatever its error text says.  At
    // the end of the input nothing more comes: the lexer's or the parser's
    // error about the unfinished input is the step's error.
    if (!at_end && input_is_open(buffer_)) return {Step::Kind::NeedMore, {}};
    const Step::Kind too_early = at_end ? Step::Kind::Error : Step::Kind::NeedMore;
    LexResult tokens = Lexer(buffer_).tokenize();
    if (!tokens.ok()) {
        std::string text = fmt::format("lex error: {} @{}", tokens.error().message, tokens.error().index);
        return {asks_for_more(text) ? too_early : Step::Kind::Error, std::move(text)};
    }
    ParseResult program = Parser(std::move(tokens.value())).parse_program();
    if (!program.ok()) {
        std::string text = fmt::format("parse error: {} @{}", program.error().message, program.error().index);
        return {asks_for_more(text) ? too_early : Step::Kind::Error, std::move(text)};
    }
    auto compiled =
        runner::compile_repl_input(*session_.vm, program.value(), buffer_, symbols_, session_.classes, globals_);
    if (!compiled.ok()) return {Step::Kind::Error, compiled.error().to_string()};
    globals_ = std::move(compiled.value().known_globals);

    RegVM& vm = *session_.vm;
    VmResult result;
    {
        EvalInterrupts interrupts(vm);
        result = vm.run(compiled.value().main_method);
    }
    // The input's main frame (and whatever a failure left above it) goes, so
    // that the next input runs at frame 0 again: blocks made at its top level
    // have no home, as in a script, and `^` there ends that input.
    vm.unwind_all_frames();
    if (!result.ok()) return {Step::Kind::Error, run_error_text(*result.error)};
    return {Step::Kind::Value, format_value(vm, result.value)};
}

int run_loop(LineReader& reader, std::FILE* out, std::FILE* err) {
    ReplSession session;
    for (;;) {
        ReadOutcome read = reader.read_line(session.has_partial_input() ? ".. " : ">> ");
        switch (read.kind) {
            case ReadOutcome::Kind::Line:
                break;
            case ReadOutcome::Kind::Interrupted:
                session.discard_input();
                continue;
            case ReadOutcome::Kind::EndOfInput:
                // An input left unfinished is reported, as any input that
                // does not compile.
                print_step(session.finish_input(), out, err);
                return 0;
            case ReadOutcome::Kind::Failed:
                std::fflush(out);
                fmt::print(err, "repl error: {}\n", read.text);
                return 1;
        }
        const std::string_view line = utf8::trim_end_white_space(read.text);
        if (!session.has_partial_input()) {
            if (line.empty()) continue;
            if (line == "exit" || line == "quit") return 0;
        }
        reader.add_history(line);
        print_step(session.add_line(line), out, err);
    }
}

int run_repl() {
    std::string error;
    std::unique_ptr<LineReader> reader = make_standard_reader(error);
    if (!reader) {
        fmt::print(stderr, "repl init error: {}\n", error);
        return 1;
    }
    return run_loop(*reader, stdout, stderr);
}

}  // namespace morlix::repl
