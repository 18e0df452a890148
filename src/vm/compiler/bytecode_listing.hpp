#pragma once
// Text listings of compiled code, as `run --dump` prints them.
#include <string>
#include <vector>

#include "vm/interp/reg_method.hpp"

namespace morlix {

// One line per word, "{:4}: {}  ; line {}\n": index, instruction text, and
// the line-table entry (0 beyond the table).
std::string listing_with_lines(const RegMethod& m);

// One line per word, "{:4}: {}\n".
std::string listing_plain(const RegMethod& m);

// The bytecode part of the --dump output: the main program's section
// ("\n=== Bytecode (main) ===\n" with line numbers), then one section per
// block ("\n=== Bytecode (block {}) ===\n", numbered from 0).
std::string bytecode_listing(const RegMethod& main, const std::vector<RegMethod>& blocks);

}  // namespace morlix
