#pragma once
// The subcommands that the command line dispatches to.  Each answers the
// process exit status; each lives in its own file so that the subsystem that
// provides it replaces only that file.
#include <cstdio>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "vm/program/embedded_modules.hpp"

namespace morlix {

// `run SCRIPT ...` without --dump: runs the script.
int run_command(const RunOptions& options);

// `run SCRIPT --dump`: lists the syntax tree and the bytecode without running.
int dump_command(const RunOptions& options);

// `repl`: the interactive loop.
int repl_command();

// `lsp`: the language server on standard input and output.
int lsp_command();

// `dump-stdlib`: writes every embedded module to OUTPUT/{name}.st.
int dump_stdlib_command(const DumpStdlibOptions& options);

// The body of dump-stdlib over any list of modules, reporting on `out` and
// `err`.  Answers 1 when the directory cannot be created or some module file
// could not be written (the others are still written), else 0.
int dump_stdlib_to(std::string_view output, const std::vector<EmbeddedModule>& modules,
                   std::FILE* out, std::FILE* err);

// Reports a subcommand that this build does not have yet (status 1).
int command_not_available(std::string_view name);

}  // namespace morlix
