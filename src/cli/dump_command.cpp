#include "cli/commands.hpp"

namespace morlix {

// Placeholder until the syntax-tree and bytecode listing is in place.
int dump_command(const RunOptions&) {
    return command_not_available("run --dump");
}

}  // namespace morlix
