// morlix-verify: compiles Smalltalk files as the runner does (with the
// prelude, modules looked up beside each file first), and runs REPL
// sessions as `morlix-st repl` does, and verifies every function the
// compiler made for them (tests/verify/verifier.hpp).
//
//   morlix-verify [--fast|--plain|--both] [--prelude|--no-prelude] [--quiet] [--jobs N]
//                 [--timeout S] [PATH...] [--repl PATH...]
//
// A PATH that is a directory stands for every *.st file below it but the
// prelude's (lib/Collections.st, lib/Core/Core.st).  A library module
// (lib/NAME/NAME.st) is verified as a script importing it compiles it.  Each file
// is compiled optimised (--fast), plainly as MORLIX_ST_NO_OPT=1 compiles
// (--plain), or both ways (--both, the default); only the file's own
// functions are verified (with the modules and files it loads), not the
// prelude's, which --prelude verifies once (--no-prelude: not, the
// default).  A file that does not lex, parse or compile is reported and
// skipped: it makes no functions to verify.
//
// The PATHs after --repl are REPL sessions (tests/verify/repl_session.hpp):
// a directory stands for every script test below it whose NAME.cmdline
// starts with the line `repl`, a NAME.st, NAME.stdin or NAME.cmdline of such
// a test for that test, any other file for a session reading that file.  A
// test's session reads its NAME.stdin in its own directory with the
// variables of its NAME.env (@DIR@ is that directory), as the script test
// runs it; every input runs, and every function of every input's
// compilation is verified.  Since a process compiles one way only (the
// environment decides it at its first compiler), each session runs in a
// process of its own for each way (this tool again, with the internal
// option --session), at most N at once (--jobs, default: the cores), each
// stopped after S seconds (--timeout, default 120).
//
// The ways are the options': MORLIX_ST_NO_OPT in the tool's environment is
// dropped.
//
// Prints one line per finding ("MODE PATH: FUNCTION: INDEX: KIND: DETAIL";
// a session's PATH ends with ":LINE" or ":FIRST-LAST", the input's lines),
// each function with findings followed by its listing, then a closing line
// "verified N functions in M compilations: K findings" (each input of a
// session is a compilation of its own).  Exit status 1 when any
// finding was made or a session could not be verified, 2 on a usage error.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "repl_session.hpp"
#include "verify_compilation.hpp"
#include "vm/program/plain_run.hpp"
#include "vm/program/prelude_image.hpp"

extern char** environ;

namespace morlix {
// The prelude image built with the executable (generated at build time):
// a session's process loads the prelude from it as `morlix-st repl` does.
std::string_view built_in_prelude_image();
}  // namespace morlix

namespace fs = std::filesystem;
using namespace morlix;

namespace {

constexpr const char* kUsage =
    "usage: morlix-verify [--fast|--plain|--both] [--prelude|--no-prelude] [--quiet] [--jobs N] [--timeout S] "
    "[PATH...] [--repl PATH...]\n";
// The closing line of a session's process, read by the process that ran it.
constexpr const char* kSessionTotals = "session verified: ";

struct Totals {
    std::size_t functions = 0;
    std::size_t files = 0;
    std::size_t findings = 0;
    // Sessions that could not be verified (or not in full).
    std::size_t failures = 0;
};

// A report of verify_all's as printed: finding lines get the label,
// listings stay as they are (none with `quiet`).
std::string labelled(const std::string& report, const std::string& label, bool quiet) {
    std::istringstream lines(report);
    std::string line, out;
    while (std::getline(lines, line)) {
        // A listing's words start with their index, right-aligned.
        const std::size_t digits = line.find_first_not_of(' ');
        const bool listing = line.rfind("listing of ", 0) == 0 ||
                             (digits != std::string::npos && std::isdigit(static_cast<unsigned char>(line[digits])));
        if (listing && quiet) continue;
        out += (listing ? "    " : label + ": ") + line + "\n";
    }
    return out;
}

// Verifies the functions of `c` from the given counts on; prints findings
// prefixed with `label`.
void verify_and_print(const testing_support::Compilation& c, const std::string& label, std::size_t first_block,
                      std::size_t first_method, bool quiet, Totals& totals) {
    const verify::Verified v = verify::verify_compilation(c, first_block, first_method);
    totals.functions += v.functions;
    totals.findings += v.findings;
    if (v.findings) std::cout << labelled(v.report, label, quiet);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string first_line_of(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// --- REPL sessions ---------------------------------------------------------

// The exit status of a session's process that could not verify something
// (0: no findings, 1: findings).
constexpr int kNotVerified = 3;

// The session's process: runs the session of `input` (in the working
// directory and environment it was given) and prints its findings with
// "MODE LABEL:LINES", then the totals line, on standard output; what the
// session's inputs print there goes to /dev/null.
int run_session(const std::string& mode, const std::string& input, const std::string& label, bool quiet) {
    register_prelude_image(built_in_prelude_image());
    std::fflush(stdout);
    std::FILE* report = ::fdopen(::dup(1), "w");
    if (!report) return kNotVerified;
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
        ::dup2(null, 1);
        ::close(null);
    }
    std::size_t functions = 0, compilations = 0, findings = 0;
    bool failed = false;
    auto lines_of = [&](uint32_t first, uint32_t last) {
        return first == last ? fmt::format("{} {}:{}", mode, label, first)
                             : fmt::format("{} {}:{}-{}", mode, label, first, last);
    };
    if ((mode == "plain") != plain_run_requested()) {
        fmt::print(report, "{} {}: not verified: this process compiles {}\n", mode, label,
                   plain_run_requested() ? "plainly" : "optimised");
        failed = true;
    } else if (std::FILE* in = std::fopen(input.c_str(), "rb")) {
        verify::ReplSessionOptions options;
        options.each = [&](const verify::ReplCompilation& c) {
            ++compilations;
            functions += c.functions.size();
            findings += c.findings;
            if (c.findings) fmt::print(report, "{}", labelled(c.report, lines_of(c.first_line, c.last_line), quiet));
            std::fflush(report);
        };
        const verify::ReplSessionResult r = verify::verify_repl_session(in, options);
        std::fclose(in);
        if (!r.problem.empty()) {
            fmt::print(report, "{}", labelled(r.problem, fmt::format("{} {}: not verified", mode, label), false));
            failed = true;
        }
    } else {
        fmt::print(report, "{} {}: not verified: cannot read {}: {}\n", mode, label, input, std::strerror(errno));
        failed = true;
    }
    fmt::print(report, "{}{} functions in {} compilations: {} findings\n", kSessionTotals, functions, compilations,
               findings);
    std::fclose(report);
    return failed ? kNotVerified : findings ? 1 : 0;
}

// A session to run: the text it reads, its directory, the variables added to
// its environment, and how it is named.
struct Session {
    fs::path input;
    fs::path dir;
    std::vector<std::string> env;
    std::string label;
};

// A script test run as `morlix-st repl`: NAME.cmdline's first line.
bool is_repl_test(const fs::path& cmdline) {
    return fs::is_regular_file(cmdline) && first_line_of(cmdline) == "repl";
}

Session session_of(const fs::path& file) {
    Session s;
    const fs::path base = file.parent_path() / file.stem();
    const fs::path dir = fs::absolute(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    s.dir = dir;
    s.label = file.string();
    s.input = fs::absolute(file);
    if (!is_repl_test(fs::path(base.string() + ".cmdline"))) return s;
    s.input = fs::absolute(base.string() + ".stdin");
    s.label = base.string() + ".stdin";
    std::ifstream env(base.string() + ".env");
    std::string line;
    while (std::getline(env, line)) {
        for (std::size_t at; (at = line.find("@DIR@")) != std::string::npos;) line.replace(at, 5, dir.string());
        if (!line.empty() && line.find('=') != std::string::npos) s.env.push_back(line);
    }
    return s;
}

void add_sessions(const fs::path& path, std::vector<Session>& out) {
    if (!fs::is_directory(path)) {
        out.push_back(session_of(path));
        return;
    }
    std::vector<fs::path> tests;
    for (const auto& e : fs::recursive_directory_iterator(path)) {
        if (e.is_regular_file() && e.path().extension() == ".cmdline" && is_repl_test(e.path())) {
            tests.push_back(e.path());
        }
    }
    std::sort(tests.begin(), tests.end());
    for (const fs::path& t : tests) {
        // A test without standard input has no session to verify.
        if (fs::exists(t.parent_path() / (t.stem().string() + ".stdin"))) out.push_back(session_of(t));
    }
}

// One session's process while it runs.
struct Running {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    std::string label;
};

std::string contents(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

Running start_session(const Session& s, const std::string& mode, bool quiet) {
    Running r;
    r.label = mode + " " + s.label;
    r.out = std::tmpfile();
    r.err = std::tmpfile();
    // The environment as the script test gives it, the way chosen by
    // MORLIX_ST_NO_OPT alone.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "MORLIX_ST_NO_OPT=", 17) != 0) env.emplace_back(*e);
    }
    for (const std::string& v : s.env) env.push_back(v);
    if (mode == "plain") env.emplace_back("MORLIX_ST_NO_OPT=1");
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"morlix-verify", "--session", mode, s.input.string(), s.label};
    if (quiet) args.emplace_back("--quiet");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::cout.flush();
    std::fflush(stdout);
    if (!r.out || !r.err) return r;
    r.started = std::chrono::steady_clock::now();
    r.pid = ::fork();
    if (r.pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::dup2(::fileno(r.out), 1);
        ::dup2(::fileno(r.err), 2);
        if (::chdir(s.dir.c_str()) != 0) ::_exit(126);
        ::execve("/proc/self/exe", argv.data(), envp.data());
        ::_exit(127);
    }
    return r;
}

// Waits for a session's process (killed after `timeout` seconds) and prints
// what it found; adds its totals.
void finish_session(Running& r, unsigned timeout, Totals& totals) {
    int status = 0;
    bool late = false;
    while (r.pid > 0 && ::waitpid(r.pid, &status, WNOHANG) == 0) {
        if (!late && std::chrono::steady_clock::now() - r.started > std::chrono::seconds(timeout)) {
            ::kill(r.pid, SIGKILL);
            late = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string out = r.out ? contents(r.out) : "";
    const std::string err = r.err ? contents(r.err) : "";
    bool closed = false;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t functions = 0, compilations = 0, findings = 0;
        if (line.rfind(kSessionTotals, 0) == 0 &&
            std::sscanf(line.c_str() + std::strlen(kSessionTotals), "%zu functions in %zu compilations: %zu findings",
                        &functions, &compilations, &findings) == 3) {
            totals.functions += functions;
            totals.files += compilations;
            totals.findings += findings;
            closed = true;
            continue;
        }
        std::cout << line << "\n";
    }
    const bool exited = r.pid > 0 && WIFEXITED(status);
    if (closed && exited && WEXITSTATUS(status) == kNotVerified) {
        ++totals.failures;
    } else if (!closed || !exited || WEXITSTATUS(status) > 1) {
        ++totals.failures;
        std::string how = r.pid <= 0                ? "could not be started"
                          : late                    ? fmt::format("took longer than {} s", timeout)
                          : WIFSIGNALED(status)     ? fmt::format("ended by signal {}", WTERMSIG(status))
                          : WIFEXITED(status)       ? fmt::format("ended with status {}", WEXITSTATUS(status))
                                                    : "ended abnormally";
        std::cout << r.label << ": not verified: the session's process " << how << "\n";
        // The end of what it wrote on standard error says why.
        if (!err.empty()) {
            std::cout << "    standard error: "
                      << (err.size() > 4000 ? "..." + err.substr(err.size() - 4000) : err) << "\n";
        }
    }
    std::cout.flush();
}

// Runs every session each way asked, at most `jobs` processes at once, and
// prints the findings in the order of the sessions.
void verify_sessions(const std::vector<Session>& sessions, bool fast, bool plain, bool quiet, unsigned jobs,
                     unsigned timeout, Totals& totals) {
    std::vector<std::pair<const Session*, std::string>> runs;
    for (const char* mode : {"fast", "plain"}) {
        if ((std::string(mode) == "fast" && !fast) || (std::string(mode) == "plain" && !plain)) continue;
        for (const Session& s : sessions) runs.emplace_back(&s, mode);
    }
    std::deque<Running> running;
    std::size_t next = 0;
    while (next < runs.size() || !running.empty()) {
        while (next < runs.size() && running.size() < std::max(1u, jobs)) {
            running.push_back(start_session(*runs[next].first, runs[next].second, quiet));
            ++next;
        }
        finish_session(running.front(), timeout, totals);
        running.pop_front();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--session") {
        const bool quiet = argc >= 6 && std::string(argv[5]) == "--quiet";
        return run_session(argv[2], argv[3], argv[4], quiet);
    }
    // The ways are chosen by the options: the one the environment asks for
    // (read once, at the first compiler) must not change them.
    ::unsetenv("MORLIX_ST_NO_OPT");
    bool fast = true, plain = true, prelude = false, quiet = false, repl = false;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency()), timeout = 120;
    std::vector<fs::path> files, repl_paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fast") {
            fast = true;
            plain = false;
        } else if (arg == "--plain") {
            fast = false;
            plain = true;
        } else if (arg == "--both") {
            fast = plain = true;
        } else if (arg == "--prelude") {
            prelude = true;
        } else if (arg == "--no-prelude") {
            prelude = false;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--repl") {
            repl = true;
        } else if (arg == "--jobs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            jobs = unsigned(std::atoi(argv[++i]));
        } else if (arg == "--timeout" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            timeout = unsigned(std::atoi(argv[++i]));
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << kUsage;
            return 2;
        } else if (repl) {
            if (!fs::exists(arg)) {
                std::cerr << "morlix-verify: no such file or directory: " << arg << "\n";
                return 2;
            }
            repl_paths.emplace_back(arg);
        } else if (fs::is_directory(arg)) {
            // The prelude's texts are verified as the prelude (--prelude).
            const fs::path lib = fs::weakly_canonical(fs::path(MORLIX_SOURCE_DIR) / "lib");
            for (const auto& e : fs::recursive_directory_iterator(arg)) {
                if (!e.is_regular_file() || e.path().extension() != ".st") continue;
                const fs::path p = fs::weakly_canonical(e.path());
                if (p == lib / "Collections.st" || p == lib / "Core" / "Core.st") continue;
                files.push_back(e.path());
            }
        } else {
            files.emplace_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    Totals totals;
    // The compiler reports some things on standard error as it goes; the
    // findings are what this tool prints.
    std::fflush(stderr);
    for (const bool is_plain : {false, true}) {
        if ((is_plain && !plain) || (!is_plain && !fast)) continue;
        const std::string mode = is_plain ? "plain" : "fast";
        testing_support::CompileOptions options;
        options.prelude = true;
        options.plain = is_plain;
        if (prelude) {
            auto empty = testing_support::compile_source("", options);
            ++totals.files;
            verify_and_print(*empty, mode + " prelude", 0, 0, quiet, totals);
        }
        if (files.empty()) continue;
        const testing_support::PreludeCounts counts = verify::prelude_counts(is_plain);
        const std::size_t first_block = counts.blocks, first_method = counts.methods;
        for (const fs::path& file : files) {
            ++totals.files;
            const std::string label = mode + " " + file.string();
            // A library module (lib/NAME/NAME.st) is compiled as a script
            // importing it would have it, from the tree it lies in.
            std::string text, dir = file.parent_path().string();
            if (const fs::path d = file.parent_path(); d.parent_path().filename() == "lib" &&
                                                       file.stem() == d.filename()) {
                text = "Module import: '" + d.filename().string() + "'.\n";
                dir = d.parent_path().parent_path().string();
            } else {
                text = read_file(file);
            }
            try {
                auto c = testing_support::compile_script(text, dir, options);
                verify_and_print(*c, label, first_block, first_method, quiet, totals);
            } catch (const std::exception& e) {
                if (!quiet) std::cout << label << ": not verified: " << e.what() << "\n";
            }
        }
    }
    if (!repl_paths.empty()) {
        std::vector<Session> sessions;
        for (const fs::path& p : repl_paths) add_sessions(p, sessions);
        verify_sessions(sessions, fast, plain, quiet, jobs, timeout, totals);
    }
    std::cout << fmt::format("verified {} functions in {} compilations: {} findings\n", totals.functions, totals.files,
                             totals.findings);
    if (totals.failures) std::cout << fmt::format("{} sessions not verified in full\n", totals.failures);
    return totals.findings || totals.failures ? 1 : 0;
}
