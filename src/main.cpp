#include <string_view>

#include "cli/cli.hpp"
#include "vm/program/prelude_image.hpp"

namespace morlix {
// The prelude image built with the executable (generated at build time).
std::string_view built_in_prelude_image();
}  // namespace morlix

int main(int argc, char** argv) {
    morlix::register_prelude_image(morlix::built_in_prelude_image());
    return morlix::cli_main(argc, argv);
}
