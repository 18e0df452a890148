/*
 * Renders compiled code as text, one numbered row per word, with the main program first and the
 * blocks after it in vector order.
 */
#include "vm/compiler/bytecode_listing.hpp"

#include <fmt/format.h>

#include "vm/interp/opcode.hpp"

namespace morlix {

std::string listing_with_lines(const RegMethod& m) {
    std::string out;
    for (std::size_t i = 0; i < m.code.size(); ++i) {
        uint32_t line = i < m.line_table.size() ? m.line_table[i] : 0;
        out += fmt::format("{:4}: {}  ; line {}\n", i, opcode::text(m.code[i]), line);
    }
    return out;
}

std::string listing_plain(const RegMethod& m) {
    std::string out;
    for (std::size_t i = 0; i < m.code.size(); ++i) {
        out += fmt::format("{:4}: {}\n", i, opcode::text(m.code[i]));
    }
    return out;
}

std::string bytecode_listing(const RegMethod& main, const std::vector<RegMethod>& blocks) {
    std::string out = "\n=== Bytecode (main) ===\n";
    out += listing_with_lines(main);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        out += fmt::format("\n=== Bytecode (block {}) ===\n", k);
        out += listing_plain(blocks[k]);
    }
    return out;
}

}  // namespace morlix
