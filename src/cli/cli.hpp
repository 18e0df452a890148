#pragma once
// The morlix-st command line.

namespace morlix {

// Parses the process arguments, runs the chosen subcommand and answers the
// process exit status.
int cli_main(int argc, char** argv);

}  // namespace morlix
