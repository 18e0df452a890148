// The interpreter's fused words and the plain words of the reference run
// (see interp_internal.hpp): written over its private copy of each method's
// code when the method is added.
#include "vm/interp/interp_internal.hpp"

namespace morlix::interp {

namespace {

uint8_t fused_test(uint8_t op, bool if_true) {
#define MORLIX_FUSED_CASE(name, num_if, num_ifnot) \
    if (op == uint8_t(Op::name)) return if_true ? num_if : num_ifnot;
    MORLIX_FUSED_TESTS(MORLIX_FUSED_CASE)
#undef MORLIX_FUSED_CASE
    return 0;
}

uint8_t fused_step(uint8_t op) {
#define MORLIX_FUSED_CASE(name, num) \
    if (op == uint8_t(Op::name)) return num;
    MORLIX_FUSED_STEPS(MORLIX_FUSED_CASE)
#undef MORLIX_FUSED_CASE
    return 0;
}

uint8_t fused_pair(uint8_t first, uint8_t second) {
#define MORLIX_FUSED_CASE(first_, second_, num) \
    if (first == uint8_t(Op::first_) && second == uint8_t(Op::second_)) return num;
    MORLIX_FUSED_FLOAT_PAIRS(MORLIX_FUSED_CASE)
#undef MORLIX_FUSED_CASE
    return 0;
}

uint32_t with_op(uint32_t w, uint8_t op) { return (w & 0x00FFFFFFu) | (uint32_t(op) << 24); }

}  // namespace

void fuse_words(std::vector<uint32_t>& code) {
    using namespace opcode;
    const std::size_t n = code.size();
    // The steps first: their comparison stays plain (it runs on the slow path).
    for (std::size_t i = 0; i + 3 < n; ++i) {
        const uint32_t add = code[i], cmp = code[i + 1], test = code[i + 2], back = code[i + 3];
        if (op(add) != uint8_t(Op::ADDI) || !fused_step(op(cmp)) || b(cmp) != a(add)) continue;
        if (op(test) != uint8_t(Op::JUMPIFNOT) || b(test) != a(cmp) || sc(test) != 2) continue;
        if (op(back) != uint8_t(Op::JUMP) || sj(back) >= 0) continue;
        code[i] = with_op(add, fused_step(op(cmp)));
        i += 3;
    }
    // Float pairs, each word in one pair at most (the second of a pair runs
    // as part of the first).
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const uint32_t first = code[i], second = code[i + 1];
        if (b(second) != a(first) && c(second) != a(first)) continue;
        if (const uint8_t f = fused_pair(op(first), op(second))) {
            code[i] = with_op(first, f);
            ++i;
        }
    }
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const uint32_t cmp = code[i], test = code[i + 1];
        const uint8_t t = op(test);
        if ((t != uint8_t(Op::JUMPIF) && t != uint8_t(Op::JUMPIFNOT)) || b(test) != a(cmp)) continue;
        if (const uint8_t f = fused_test(op(cmp), t == uint8_t(Op::JUMPIF))) code[i] = with_op(cmp, f);
    }
}

void write_plain_words(std::vector<uint32_t>& code) {
    for (uint32_t& w : code) {
#define MORLIX_PLAIN_CASE(name, op_, num) \
    if (opcode::op(w) == uint8_t(Op::op_)) w = with_op(w, num);
        MORLIX_PLAIN_WORDS(MORLIX_PLAIN_CASE)
#undef MORLIX_PLAIN_CASE
    }
}

}  // namespace morlix::interp
