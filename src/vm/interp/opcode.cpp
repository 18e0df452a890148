#include "vm/interp/opcode.hpp"

#include <array>

#include <fmt/format.h>

namespace morlix::opcode {

namespace {

constexpr std::array<const char*, 256> make_names() {
    std::array<const char*, 256> names{};
    for (auto& n : names) {
        n = "UNKNOWN";
    }
#define MORLIX_OP_NAME(name, num, listed, doc) \
    if (listed) names[num] = #name;
    MORLIX_OPCODES(MORLIX_OP_NAME)
#undef MORLIX_OP_NAME
    return names;
}

constexpr std::array<const char*, 256> k_names = make_names();

}  // namespace

const char* name(uint8_t op) {
    return k_names[op];
}

std::string text(uint32_t w) {
    return fmt::format("{}(r{}, r{}, r{})", name(op(w)), a(w), b(w), c(w));
}

}  // namespace morlix::opcode
