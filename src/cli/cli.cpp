/*
 * Copies argv into strings, has parse_command_line turn them into either a command or finished
 * texts with a status, then writes those texts or runs the one command chosen, and answers the
 * exit status.
 */
#include "cli/cli.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/commands.hpp"

namespace morlix {

int cli_main(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);

    ParseOutcome parsed = parse_command_line(args);
    if (!parsed.has_command) {
        std::fwrite(parsed.out.data(), 1, parsed.out.size(), stdout);
        std::fwrite(parsed.err.data(), 1, parsed.err.size(), stderr);
        std::fflush(stdout);
        return parsed.status;
    }
    const Command& cmd = parsed.command;
    // Remains 1, a failure status, if the subcommand matches none of the cases below.
    int status = 1;
    switch (cmd.subcommand) {
    case Subcommand::DumpStdlib:
        status = dump_stdlib_command(cmd.dump_stdlib);
        break;
    case Subcommand::Run:
        status = cmd.run.dump ? dump_command(cmd.run) : run_command(cmd.run);
        break;
    case Subcommand::Repl:
        status = repl_command();
        break;
    case Subcommand::Lsp:
        status = lsp_command();
        break;
    }
    std::fflush(stdout);
    return status;
}

}  // namespace morlix
