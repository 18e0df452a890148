/*
 * Renders instruction words as text, naming opcodes from the facts table.
 */
#include "vm/interp/opcode.hpp"

#include <fmt/format.h>

namespace morlix::opcode {

const char* name(uint8_t op) {
    return facts(op).name;
}

std::string text(uint32_t w) {
    // Immediates and offsets also print as r-numbers.
    return fmt::format("{}(r{}, r{}, r{})", name(op(w)), a(w), b(w), c(w));
}

}  // namespace morlix::opcode
