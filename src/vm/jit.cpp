/*
 * Judges from a method's opcodes alone whether it can be translated, and gives generated code a
 * way to hand an activation back to the interpreter. The acceptance test changes nothing, while
 * the hand-over writes the resume position into the VM and answers kJitDeoptMarker in place of a
 * result.
 */
#include "vm/jit.hpp"

#include "vm/opcode.hpp"
#include "vm/reg_method.hpp"
#include "vm/reg_vm.hpp"

namespace morlix {

// The code generator's state (empty until the JIT translates anything).
struct JitCompiler::Impl {};

JitCompiler::JitCompiler() : impl_(std::make_unique<Impl>()) {}
JitCompiler::~JitCompiler() = default;

namespace {

bool jit_translates(uint8_t op) {
    switch (op) {
        case 0:
        case 10: case 11: case 12: case 13: case 14: case 15:
        case 20: case 21: case 22: case 24: case 26: case 27:
        case 30: case 31: case 32: case 33: case 34: case 35:
        case 40: case 41: case 42: case 45: case 46:
        case 50: case 51: case 52: case 61: case 92: case 113: case 114: case 222:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool JitCompiler::can_compile(const RegMethod& method) const {
    const auto& code = method.code;
    // NEWARR is accepted only outside every loop body (target .. backward jump).
    std::vector<bool> in_loop(code.size(), false);
    for (std::size_t i = 0; i < code.size(); ++i) {
        uint32_t w = code[i];
        uint8_t op = opcode::op(w);
        int64_t off = 0;
        if (op == uint8_t(Op::JUMP)) off = opcode::sj(w);
        else if (op == uint8_t(Op::JUMPIF) || op == uint8_t(Op::JUMPIFNOT)) off = opcode::sc(w);
        // Offsets count from the jump itself, so a jump at 9 with offset -6 marks instructions 3
        // to 9. A target before the code is clamped to 0, which keeps the index into in_loop
        // valid.
        if (off < 0) {
            int64_t target = int64_t(i) + off;
            for (int64_t k = std::max<int64_t>(target, 0); k <= int64_t(i); ++k) in_loop[k] = true;
        }
    }
    // This needs the finished marks of the first pass, because the jump that closes a loop comes
    // after the instructions inside it.
    for (std::size_t i = 0; i < code.size(); ++i) {
        uint8_t op = opcode::op(code[i]);
        if (op == uint8_t(Op::NEWARR)) {
            if (in_loop[i]) return false;
            continue;
        }
        if (!jit_translates(op)) return false;
    }
    return true;
}

std::optional<JitEntryFn> JitCompiler::compile_with_dump(uint32_t, const RegMethod&, bool) {
    // No code generator yet: every translation fails and the method stays
    // interpreted for good.
    return std::nullopt;
}

extern "C" uint64_t jit_deopt(RegVM* vm, uint64_t, uint32_t resume_ip, uint32_t extra) {
    vm->deopt_state = std::vector<uint64_t>{};
    vm->deopt_ip = resume_ip;
    vm->deopt_extra = extra;
    return kJitDeoptMarker;
}

}  // namespace morlix
