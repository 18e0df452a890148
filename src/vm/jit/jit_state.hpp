#pragma once
// JitState: what the method JIT keeps in the VM (RegVM::jit): the compiler,
// the activation counts that decide when a method is compiled, the record
// generated code leaves when it gives a frame back, and the trace switch.
// The compiled entries and the off switch, read on every call, stay in the
// VM's execution state (RegVM::jit_code, RegVM::jit_disabled).
#include <cstdint>
#include <optional>
#include <vector>

#include "vm/jit/jit.hpp"

namespace morlix {

struct JitState {
    JitCompiler compiler;
    // Activations of each method (by index) until it is compiled or refused.
    std::vector<uint32_t> call_counts;
    // The cells of `compiler`, filled before each native run.
    JitCells* cells = &compiler.cells();
    // By method index: the compiled code makes native self calls (and so
    // reads the depth limit).
    std::vector<uint8_t> self_calling;
    // Written by generated code through jit_deopt; consumed at frame entry.
    std::optional<std::vector<uint64_t>> deopt_state;
    uint64_t deopt_ip = 0;
    // Set with deopt_state by jit_deopt_keep: the interpreter only finishes
    // this activation (a zero divisor, a collection before an allocation)
    // and the method stays compiled.
    bool deopt_keeps_code = false;
    // The activation such a hand-back left at instruction 0 (by frame id):
    // the next time the loop takes it up there, it interprets it instead of
    // running the generated code again.
    std::optional<uint64_t> interpret_frame;
    uint32_t deopt_extra = 0;
    // `--trace-jit`: compile decisions, native runs and deoptimisations are
    // reported on standard error.
    bool trace = false;
};

}  // namespace morlix
