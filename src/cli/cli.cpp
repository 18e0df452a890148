#include "cli/cli.hpp"

#include <cstdio>
#include <cstring>

namespace morlix {

int cli_main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("morlix-st v2026.01.30");
        return 0;
    }
    std::fputs("morlix-st: the command line is not available yet\n", stderr);
    return 1;
}

}  // namespace morlix
