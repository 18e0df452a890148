#pragma once
// The morlix-st command line: its definition, parsing and help texts.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/sandbox_policy.hpp"

namespace morlix {

// The program's version line (always names the command, whatever argv[0] is).
inline constexpr std::string_view kVersionLine = "morlix-st v2026.01.30";

// The subcommands, in help order.
enum class Subcommand { DumpStdlib, Run, Repl, Lsp };

// The arguments of `run`.
struct RunOptions {
    std::string script;  // the path as raw bytes; "-" means standard input
    SandboxMode sandbox = SandboxMode::Permissive;
    bool dump = false;
    bool trace_jit = false;
    bool no_jit = false;
    std::vector<std::string> args;  // the script's arguments, valid UTF-8
};

// The arguments of `dump-stdlib`.
struct DumpStdlibOptions {
    std::string output = "stdlib";  // raw bytes, relative to the current directory
};

// One successfully parsed command line.
struct Command {
    Subcommand subcommand = Subcommand::Repl;
    RunOptions run;                 // meaningful for Subcommand::Run
    DumpStdlibOptions dump_stdlib;  // meaningful for Subcommand::DumpStdlib
};

// What parsing answers: either a command to dispatch, or texts to print and
// an exit status (help and version: stdout, 0; usage errors: stderr, 2).
struct ParseOutcome {
    bool has_command = false;
    Command command;
    std::string out;
    std::string err;
    int status = 0;
};

// Parses the process arguments; argv[0] is the invocation name, whose last
// path component names the program in usage lines.
ParseOutcome parse_command_line(std::span<const std::string> argv);

}  // namespace morlix
