/*
 * Hands control to the language server and returns its result unchanged.
 */
#include "cli/commands.hpp"
#include "lsp/server.hpp"

namespace morlix {

int lsp_command() { return lsp::run_lsp(); }

}  // namespace morlix
