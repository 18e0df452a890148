#include "cli/commands.hpp"

namespace morlix {

// Placeholder until the program runner is in place.
int run_command(const RunOptions&) {
    return command_not_available("run");
}

}  // namespace morlix
