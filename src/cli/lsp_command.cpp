#include "cli/commands.hpp"

namespace morlix {

// Placeholder until the language server is in place.
int lsp_command() {
    return command_not_available("lsp");
}

}  // namespace morlix
