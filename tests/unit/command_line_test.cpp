/*
 * Checks the command-line parser from two sides. Within the process, parse() puts a program name
 * before the arguments and returns either a command or the text and status to end with. Outside
 * it, run_morlix_st() starts the built executable and collects its two streams and exit status.
 * Tables pair argument lists with the expected fields or messages, and kRootHelp serves both
 * sides. Texts are compared literally, so rewording a message or help page in the parser means
 * changing it here too. The process test needs the executable to be built first, one directory
 * above the test binary's.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cli/command_line.hpp"
#include "scratch_dir.hpp"

using morlix::Command;
using morlix::ParseOutcome;
using morlix::SandboxMode;
using morlix::Subcommand;

namespace {

// Takes the list by value, so putting the program name in front leaves the caller's table entry
// unchanged. The parser expects that name as element 0, and its usage lines are built from it.
ParseOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "morlix-st");
    return morlix::parse_command_line(args);
}

using Args = std::vector<std::string>;

// The expected result of one `run` command line.
struct RunCase {
    // The table rows below fill these members by position. The three flags are neighbours of the
    // same type, so reordering them would still compile and would silently swap what the rows
    // mean.
    Args args;
    std::string script;
    SandboxMode sandbox;
    bool dump, trace_jit, no_jit;
    Args script_args;
};

}  // namespace

TEST(CommandLine, RunArguments) {
    // Permissive is also the value expected wherever a row has no --sandbox option, so these rows
    // pin the default as well.
    const auto P = SandboxMode::Permissive;
    const auto R = SandboxMode::ReadOnly;
    const RunCase cases[] = {
        {{"run", "app.st"}, "app.st", P, false, false, false, {}},
        // Past SCRIPT, anything that is not an option of run starts the script's arguments.
        {{"run", "app.st", "--help"}, "app.st", P, false, false, false, {"--help"}},
        {{"run", "app.st", "--version"}, "app.st", P, false, false, false, {"--version"}},
        {{"run", "app.st", "-x", "--dump"}, "app.st", P, false, false, false, {"-x", "--dump"}},
        {{"run", "app.st", "--dump"}, "app.st", P, true, false, false, {}},
        {{"run", "app.st", "x", "--dump"}, "app.st", P, false, false, false, {"x", "--dump"}},
        {{"run", "app.st", "repl", "x"}, "app.st", P, false, false, false, {"repl", "x"}},
        {{"run", "--sandbox", "read-only", "app.st", "a", "b"}, "app.st", R, false, false, false, {"a", "b"}},
        {{"run", "app.st", "--sandbox=read-only", "a", "b"}, "app.st", R, false, false, false, {"a", "b"}},
        {{"run", "app.st", "--sandbox", "restrictive"}, "app.st", SandboxMode::Restrictive, false, false, false, {}},
        {{"run", "--trace-jit", "app.st", "--no-jit", "a", "--no-jit"}, "app.st", P, false, true, true, {"a", "--no-jit"}},
        {{"run", "-", "x"}, "-", P, false, false, false, {"x"}},
        {{"run", "-"}, "-", P, false, false, false, {}},
        // "--" ends the options: what follows is SCRIPT and its arguments.
        {{"run", "--", "-odd.st", "--dump"}, "-odd.st", P, false, false, false, {"--dump"}},
        {{"run", "app.st", "--", "--dump"}, "app.st", P, false, false, false, {"--dump"}},
        {{"run", "app.st", "x", "--", "y"}, "app.st", P, false, false, false, {"x", "--", "y"}},
        {{"run", "app.st", ""}, "app.st", P, false, false, false, {""}},
        // SCRIPT is raw bytes; only the script's arguments must be UTF-8.
        {{"run", "caf\xE9.st", "\xC3\xA9"}, "caf\xE9.st", P, false, false, false, {"\xC3\xA9"}},
    };
    // Options may stand before or after SCRIPT until the first script argument. In the --trace-jit
    // row, the --no-jit right after app.st sets the flag, "a" starts the script's arguments, and
    // the second --no-jit is passed on as text instead of being rejected as a repeat.
    for (const RunCase& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const ParseOutcome r = parse(c.args);
        // ASSERT rather than EXPECT: without a command the fields compared below mean nothing, so
        // the test ends here and prints the parser's error text.
        ASSERT_TRUE(r.has_command) << r.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const Command& cmd = r.command;
        EXPECT_EQ(cmd.subcommand, Subcommand::Run);
        EXPECT_EQ(cmd.run.script, c.script);
        EXPECT_EQ(cmd.run.sandbox, c.sandbox);
        EXPECT_EQ(cmd.run.dump, c.dump);
        EXPECT_EQ(cmd.run.trace_jit, c.trace_jit);
        EXPECT_EQ(cmd.run.no_jit, c.no_jit);
        EXPECT_EQ(cmd.run.args, c.script_args);
    }
}

// A usage error yields no command, status 2, an empty out and a message in err. The usage line
// shown is that of the subcommand that was being parsed, or the root one when no subcommand was
// recognised.
TEST(CommandLine, UsageErrors) {
    struct Case {
        Args args;
        std::string message;  // the first line of the error text
        std::string usage;
    };
    const std::string root = "Usage: morlix-st <COMMAND>";
    const std::string run = "Usage: morlix-st run [OPTIONS] <SCRIPT> [ARGS]...";
    const std::string dump = "Usage: morlix-st dump-stdlib [OPTIONS]";
    const Case cases[] = {
        {{"bogus"}, "error: unrecognized subcommand 'bogus'", root},
        {{"--bogus"}, "error: unexpected argument '--bogus' found", root},
        {{"run"}, "error: the following required arguments were not provided:", run},
        {{"run", "--help"}, "error: unexpected argument '--help' found", run},
        {{"run", "-h"}, "error: unexpected argument '-h' found", run},
        {{"run", "-x", "app.st"}, "error: unexpected argument '-x' found", run},
        {{"run", ""}, "error: invalid value '' for '<SCRIPT>': the path must not be empty", run},
        {{"run", "--sandbox", "strict", "app.st"}, "error: invalid value 'strict' for '--sandbox <SANDBOX>'", run},
        {{"run", "app.st", "--sandbox"}, "error: a value is required for '--sandbox <SANDBOX>' but none was supplied", run},
        {{"run", "--sandbox", "--dump", "app.st"}, "error: a value is required for '--sandbox <SANDBOX>' but none was supplied", run},
        {{"run", "app.st", "--sandbox="}, "error: invalid value '' for '--sandbox <SANDBOX>'", run},
        {{"run", "--dump", "app.st", "--dump"}, "error: the argument '--dump' cannot be used multiple times", run},
        {{"run", "app.st", "--sandbox=permissive", "--sandbox", "read-only"}, "error: the argument '--sandbox <SANDBOX>' cannot be used multiple times", run},
        {{"run", "app.st", "--dump=yes"}, "error: unexpected value 'yes' for '--dump' found; no more were expected", run},
        {{"run", "app.st", "ok", "bad\xFF"}, "error: invalid UTF-8 was detected in one or more arguments", run},
        {{"dump-stdlib", "-o"}, "error: a value is required for '--output <OUTPUT>' but none was supplied", dump},
        {{"dump-stdlib", "--output="}, "error: invalid value '' for '--output <OUTPUT>': the path must not be empty", dump},
        {{"dump-stdlib", "-o", ""}, "error: invalid value '' for '--output <OUTPUT>': the path must not be empty", dump},
        {{"dump-stdlib", "out"}, "error: unexpected argument 'out' found", dump},
        {{"dump-stdlib", "-o", "a", "-o", "b"}, "error: the argument '--output <OUTPUT>' cannot be used multiple times", dump},
        {{"dump-stdlib", "-V"}, "error: unexpected argument '-V' found", dump},
        {{"repl", "x"}, "error: unexpected argument 'x' found", "Usage: morlix-st repl"},
        {{"lsp", "--stdio"}, "error: unexpected argument '--stdio' found", "Usage: morlix-st lsp"},
        {{"help", "bogus"}, "error: unrecognized subcommand 'bogus'", "Usage: morlix-st help [COMMAND]"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const ParseOutcome r = parse(c.args);
        EXPECT_FALSE(r.has_command);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // If the text had no newline, find() would give npos and substr() would take the whole
        // string, so a one-line message still compares properly.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.message);
        // The blank lines on both sides make this match the whole usage line, not just a prefix of
        // a longer one. The pattern stops at the opening quote because the hint after it varies:
        // 'morlix-st help run' for run, '--help' at the root.
        EXPECT_NE(r.err.find("\n\n" + c.usage + "\n\nFor more information, try '"), std::string::npos)
            << r.err;
    }
}

// UsageErrors looks at the first line and the usage block; these two cases fix everything between
// and after them, such as the list of possible values and both forms of the closing hint.
TEST(CommandLine, ErrorTextsInFull) {
    EXPECT_EQ(parse({"run", "--sandbox", "strict", "app.st"}).err,
              "error: invalid value 'strict' for '--sandbox <SANDBOX>'\n"
              "  [possible values: permissive, read-only, restrictive]\n"
              "\n"
              "Usage: morlix-st run [OPTIONS] <SCRIPT> [ARGS]...\n"
              "\n"
              "For more information, try 'morlix-st help run'.\n");
    EXPECT_EQ(parse({"bogus"}).err,
              "error: unrecognized subcommand 'bogus'\n"
              "\n"
              "Usage: morlix-st <COMMAND>\n"
              "\n"
              "For more information, try '--help'.\n");
}

// Expected on out when help is asked for and on err when no arguments are given. The process test
// at the end compares the executable's stderr with it too.
const char* const kRootHelp =
    "Morlix Smalltalk - A fast Smalltalk implementation\n"
    "\n"
    "Usage: morlix-st <COMMAND>\n"
    "\n"
    "Commands:\n"
    "  dump-stdlib  Extract embedded standard library source files to a directory\n"
    "  run          Run a script\n"
    "  repl         Run in interactive mode (REPL)\n"
    "  lsp          Start the Language Server Protocol server\n"
    "  help         Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "  -h, --help     Print help\n"
    "  -V, --version  Print version\n";

TEST(CommandLine, HelpAndVersion) {
    // No arguments at all: the root help, as a usage error.
    const ParseOutcome none = parse({});
    EXPECT_FALSE(none.has_command);
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, kRootHelp);

    // In the last list -h comes before the subcommand, so it is the root that answers: the result
    // is the root help and not the one for run.
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"help"}, Args{"-h", "run"}}) {
        const ParseOutcome r = parse(args);
        EXPECT_FALSE(r.has_command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kRootHelp) << args[0];
        EXPECT_EQ(r.err, "");
    }
    for (const Args& args : {Args{"--version"}, Args{"-V"}}) {
        const ParseOutcome r = parse(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "morlix-st v2026.01.30\n");
    }
    // The version names the command whatever the invocation name; usage
    // lines use the invocation's last path component.
    const std::vector<std::string> renamed = {"/opt/bin/mst", "--version"};
    // Calls the parser directly, because parse() would put its own program name in front and the
    // path under test would become an ordinary argument.
    EXPECT_EQ(morlix::parse_command_line(renamed).out, "morlix-st v2026.01.30\n");
    const std::vector<std::string> renamed_help = {"/opt/bin/mst", "bogus"};
    // From "/opt/bin/mst" the directory part is dropped and "mst" is left for the usage line.
    EXPECT_NE(morlix::parse_command_line(renamed_help).err.find("Usage: mst <COMMAND>"), std::string::npos);

    // The page lists no -h or --help among the options, in keeping with run treating them as
    // unknown before SCRIPT and as script arguments after it.
    const ParseOutcome run_help = parse({"help", "run"});
    EXPECT_EQ(run_help.status, 0);
    EXPECT_EQ(run_help.out,
              "Run a script\n"
              "\n"
              "Usage: morlix-st run [OPTIONS] <SCRIPT> [ARGS]...\n"
              "\n"
              "Arguments:\n"
              "  <SCRIPT>   The .st script file to execute\n"
              "  [ARGS]...  Arguments passed to the script (accessible via System args)\n"
              "\n"
              "Options:\n"
              "  --sandbox <SANDBOX>  Sandbox mode for security control [default: permissive]\n"
              "                       Possible values:\n"
              "                       - permissive:  All operations allowed (default)\n"
              "                       - read-only:   Only file reads allowed, no writes/process/network/plugins\n"
              "                       - restrictive: All operations denied by default\n"
              "  --dump               Dump AST and bytecode without executing\n"
              "  --trace-jit          Trace JIT compilation decisions (shows which methods are JIT compiled and why)\n"
              "  --no-jit             Disable JIT compilation (interpreter only)\n");

    // Unlike run, dump-stdlib has a help option of its own. The last list shows that it still wins
    // after a complete -o option: no command comes back with output "x", just the help.
    for (const Args& args : {Args{"dump-stdlib", "--help"}, Args{"help", "dump-stdlib"},
                             Args{"dump-stdlib", "-o", "x", "-h"}}) {
        const ParseOutcome r = parse(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out,
                  "Extract embedded standard library source files to a directory\n"
                  "\n"
                  "Usage: morlix-st dump-stdlib [OPTIONS]\n"
                  "\n"
                  "Options:\n"
                  "  -o, --output <OUTPUT>  Output directory (default: ./stdlib) [default: stdlib]\n"
                  "  -h, --help             Print help\n");
    }
    for (const Args& args : {Args{"repl", "--help"}, Args{"help", "repl"}}) {
        // 31 is the length of the expected first line with its newline, and 42 plays the same part
        // for lsp below. The rest of those pages is left unchecked, so a changed first line needs
        // a new length as well.
        EXPECT_EQ(parse(args).out.substr(0, 31), "Run in interactive mode (REPL)\n");
    }
    EXPECT_EQ(parse({"lsp", "-h"}).out.substr(0, 42), "Start the Language Server Protocol server\n");
}

// The value of -o may be a separate word, attached, or attached after "=", which is then not part
// of it: "-o=out" gives "out". A lone "-" counts as a value and not as an option.
TEST(CommandLine, OtherSubcommands) {
    for (const Args& args : {Args{"dump-stdlib"}, Args{"dump-stdlib", "-o", "out"},
                             Args{"dump-stdlib", "--output", "out"}, Args{"dump-stdlib", "--output=out"},
                             Args{"dump-stdlib", "-oout"}, Args{"dump-stdlib", "-o=out"},
                             Args{"dump-stdlib", "-o", "-"}}) {
        const ParseOutcome r = parse(args);
        ASSERT_TRUE(r.has_command) << r.err;
        EXPECT_EQ(r.command.subcommand, Subcommand::DumpStdlib);
        // One element means that no option was given, so the default "stdlib" is expected. A list
        // ending in "-" expects "-", and the remaining spellings must agree on "out".
        const std::string want = args.size() == 1 ? "stdlib" : (args.back() == "-" ? "-" : "out");
        EXPECT_EQ(r.command.dump_stdlib.output, want);
    }
    EXPECT_EQ(parse({"repl"}).command.subcommand, Subcommand::Repl);
    EXPECT_TRUE(parse({"repl"}).has_command);
    EXPECT_EQ(parse({"lsp"}).command.subcommand, Subcommand::Lsp);
}

// The executable itself: streams and exit statuses as a shell sees them.
namespace {

// A status of -1 means that the process did not exit normally or could not be started for want of
// a pipe. Real exit statuses run from 0 to 255, so it cannot be mistaken for one.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads to the end of the stream and closes fd, which the caller must not use again. The end comes
// once no process holds the write side open. A read error also ends the loop, and what was read so
// far is returned.
std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

// Goes up two levels from the running binary: build/tests/NAME gives build/tests, then build, and
// so build/morlix-st. The /proc link exists on Linux. If it cannot be read, read_symlink() throws.
std::string morlix_st_path() {
    // The unit tests live in build/tests/, the executable in build/.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "morlix-st")
        .string();
}

ProcessResult run_morlix_st(const Args& args, const std::string& cwd) {
    // Worked out before the fork. The link target is an absolute path, so the child's change of
    // directory does not affect it.
    const std::string exe = morlix_st_path();
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // 127 is what a shell returns for a command it cannot run, and here it marks a failed
        // chdir or exec. _exit() skips the exit handlers and stdio buffers copied from the test
        // process, which would otherwise run or be written a second time.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        // The array borrows the characters of args, which stay alive until execv() replaces the
        // process. execv() takes non-const pointers and finds the end by the null entry, hence the
        // casts and the last push_back.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("morlix-st"));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent has closed its copies of the write ends by now. While it held them, read_all()
    // would wait for an end of stream that could not come, even after the child had exited.
    ProcessResult r;
    // The outputs here are small enough for the pipe buffers, so reading one
    // after the other cannot block the child.
    r.out = read_all(out_pipe[0]);
    r.err = read_all(err_pipe[0]);
    // Waiting comes after both reads, when the child has closed its streams. It also reaps the
    // child, so no zombie is left behind.
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

}  // namespace

TEST(CommandLineProcess, StreamsAndExitStatuses) {
    // Without the executable each launch would end with 127, so the test stops at once and prints
    // the path it looked for.
    ASSERT_TRUE(std::filesystem::exists(morlix_st_path())) << morlix_st_path();
    // Serves as the working directory of each child, so the relative ./stdlib written below lands
    // there and not in the directory the tests were started from.
    morlix::test_support::ScratchDir d;

    const ProcessResult none = run_morlix_st({}, d.path());
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, kRootHelp);

    const ProcessResult version = run_morlix_st({"--version"}, d.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "morlix-st v2026.01.30\n");
    EXPECT_EQ(version.err, "");

    // No app.st is put into the directory. The bad sandbox value is reported as a usage error
    // before the script file matters.
    const ProcessResult bad = run_morlix_st({"run", "--sandbox", "strict", "app.st"}, d.path());
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("[possible values: permissive, read-only, restrictive]"), std::string::npos);

    // Writes whatever modules this build embeds, into ./stdlib by default.
    const ProcessResult dumped = run_morlix_st({"dump-stdlib"}, d.path());
    EXPECT_EQ(dumped.status, 0);
    EXPECT_EQ(dumped.err, "");
    // Just the tail is compared, because the number of files before it depends on the build.
    EXPECT_NE(dumped.out.find(" files to stdlib/\n"), std::string::npos) << dumped.out;
    EXPECT_TRUE(std::filesystem::is_directory(d / "stdlib"));
}
