// The JIT entry step, taken whenever the loop takes up a frame at instruction
// 0: count activations, compile at the threshold, run generated code, and
// take a frame back into the interpreter when the code gives up.
#include <algorithm>
#include <cstdio>

#include "vm/interp/host_state.hpp"
#include "vm/jit/jit_state.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

RegVM::Flow RegVM::jit_entry_step() {
    const uint32_t mi = frames.back().method;
    if (mi >= methods.size()) return Flow::Next;  // the first fetch reports it
    RegMethod& m = methods[mi];
    bool first_run = false;
    JitEntryFn entry = nullptr;
    if (m.jit_state == 2) return Flow::Next;
    if (m.jit_state == 1) {
        if (mi >= jit_code.size() || !jit_code[mi]) return Flow::Next;
        if (jit->trace) std::fprintf(stderr, "[JIT] method %u EXECUTING\n", mi);
        entry = jit_code[mi];
    } else {
        if (mi >= jit->call_counts.size()) return Flow::Next;
        const uint32_t count = ++jit->call_counts[mi];
        const uint32_t threshold = m.has_loop ? 1 : 10;
        if (count < threshold) return Flow::Next;
        if (jit->trace) {
            std::fprintf(stderr, "[JIT] method %u COMPILING (count=%u, threshold=%u, has_loop=%s)\n", mi, count,
                         threshold, m.has_loop ? "true" : "false");
        }
        std::optional<JitEntryFn> compiled;
        if (jit->compiler.can_compile(m)) compiled = jit->compiler.compile_with_dump(mi, m, jit->trace);
        if (!compiled) {
            if (jit->trace) std::fprintf(stderr, "[JIT] method %u COMPILE FAILED\n", mi);
            m.jit_state = 2;
            return Flow::Next;
        }
        if (jit->trace) std::fprintf(stderr, "[JIT] method %u COMPILED OK\n", mi);
        if (jit_code.size() <= mi) jit_code.resize(std::size_t(mi) + 1, nullptr);
        jit_code[mi] = *compiled;
        m.jit_state = 1;
        entry = *compiled;
        first_run = true;
    }

    const uint64_t w = call_compiled(m, entry);
    if (w == kJitZeroDivideMarker || w == kJitDeoptMarker) return compiled_marker(mi, w, first_run);
    return return_from_frame(NanValue::from_bits(w));
}

uint64_t RegVM::call_compiled(const RegMethod& m, JitEntryFn entry) {
    const Frame& f = frames.back();
    NanValue* regs = registers.data() + f.base;
    // Native self calls may go as deep as the interpreter's frames could
    // (less one): frame k above this one would start at base + k * num_regs.
    JitCells& cells = jit->compiler.cells();
    const uint32_t nregs = std::max<uint32_t>(m.num_regs, 1);
    const uint64_t by_frames = kMaxFrames - std::min<uint64_t>(frames.size(), kMaxFrames);
    // (32-bit division: both operands fit, and it is the cheaper one.)
    const uint64_t by_registers = f.base < kMaxRegisters ? uint32_t(kMaxRegisters - f.base) / nregs : 0;
    const uint64_t deepest = std::min(by_frames, by_registers > 0 ? by_registers - 1 : 0);
    cells.depth = 0;
    cells.depth_limit = static_cast<uint32_t>(deepest > 0 ? deepest - 1 : 0);
    cells.nonlocal_return = f.home_depth != 0;
    cells.interrupt = host->interrupt_flag.get();
    // A marker that comes without a call of jit_deopt finds no stale record.
    jit->deopt_state.reset();
    return entry(regs, &heap, this, regs[0].bits());
}

RegVM::Flow RegVM::compiled_marker(uint32_t mi, uint64_t w, bool first_run) {
    if (w == kJitZeroDivideMarker) return raise("Division by zero", kClassZeroDivide);
    // Deoptimisation.
    RegMethod& mm = methods[mi];
    if (jit->deopt_state) {
        const uint64_t resume = jit->deopt_ip;
        if (jit->trace) {
            std::fprintf(stderr,
                         first_run ? "[JIT] method %u DEOPT (first run) at ip=%llu - resuming interpreter\n"
                                   : "[JIT] method %u DEOPT at ip=%llu - resuming interpreter\n",
                         mi, static_cast<unsigned long long>(resume));
        }
        // A resume index past the code lands on the guard word.
        frames.back().ip = static_cast<uint32_t>(std::min<uint64_t>(resume, mm.code.size()));
    } else {
        if (jit->trace) {
            std::fprintf(stderr,
                         first_run ? "[JIT] method %u DEOPT (first run, no state) - restarting from beginning\n"
                                   : "[JIT] method %u DEOPT (no state) - restarting from beginning\n",
                         mi);
        }
        frames.back().ip = 0;
    }
    jit->deopt_state.reset();
    mm.jit_state = 2;
    if (first_run && jit->trace) std::fprintf(stderr, "[JIT] method %u COMPILE FAILED\n", mi);
    return Flow::Next;
}

}  // namespace morlix
