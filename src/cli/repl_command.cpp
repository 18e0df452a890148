/*
 * Hands control to the interactive loop and returns its result unchanged.
 */
#include "cli/commands.hpp"
#include "repl/repl.hpp"

namespace morlix {

int repl_command() {
    return repl::run_repl();
}

}  // namespace morlix
