/*
 * Names the given subcommand on standard error and always answers status 1.
 */
#include <cstdio>

#include <fmt/format.h>

#include "cli/commands.hpp"

namespace morlix {

int command_not_available(std::string_view name) {
    fmt::print(stderr, "morlix-st: {} is not yet available in this build\n", name);
    return 1;
}

}  // namespace morlix
