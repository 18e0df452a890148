#include "cli/commands.hpp"

namespace morlix {

// Placeholder until the interactive loop is in place.
int repl_command() {
    return command_not_available("repl");
}

}  // namespace morlix
