#include "cli/cli.hpp"

int main(int argc, char** argv) {
    return morlix::cli_main(argc, argv);
}
