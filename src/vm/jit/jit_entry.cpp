// The JIT entry step, taken whenever the loop takes up a frame at instruction
// 0: count activations, compile at the threshold, run generated code, and
// take a frame back into the interpreter when the code gives up.
#include <algorithm>
#include <cstdio>

#include "vm/interp/host_state.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/jit/jit_state.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

// Runs generated code for the top frame (method `mi`, at instruction 0).
// Answers Flow::Next when the code finished the frame and its value is in
// the caller's register, Flow::Enter when the loop must take up the top
// frame (a frame given back, an exception raised), Flow::Done when the run
// ended.
[[gnu::always_inline]] inline RegVM::Flow RegVM::jit_run_native(uint32_t mi, JitEntryFn entry, bool first_run) {
    JitState& js = *jit;
    const Frame& f = frames.back();
    NanValue* regs = registers.data() + f.base;
    JitCells& cells = *js.cells;
    // Only a native self call reads the depth limit: native self calls may
    // go as deep as the interpreter's frames could (less one), frame k above
    // this one starting at base + k * num_regs.
    if (js.self_calling[mi]) {
        const uint32_t nregs = std::max<uint32_t>(methods[mi].num_regs, 1);
        const uint32_t by_frames = kMaxFrames - std::min<uint32_t>(static_cast<uint32_t>(frames.size()), kMaxFrames);
        const uint32_t by_registers = f.base < kMaxRegisters ? (kMaxRegisters - f.base) / nregs : 0;
        const uint32_t deepest = std::min(by_frames, by_registers > 0 ? by_registers - 1 : 0);
        cells.depth_limit = deepest > 0 ? deepest - 1 : 0;
    }
    cells.depth = 0;
    cells.nonlocal_return = f.home_depth != 0;
    cells.interrupt = host->interrupt_flag.get();
    // A marker that comes without a call of jit_deopt finds no stale record.
    js.deopt_state.reset();
    const uint64_t w = entry(regs, &heap, this, regs[0].bits());
    if (w == kJitZeroDivideMarker || w == kJitDeoptMarker) [[unlikely]] {
        return jit_gave_up(mi, w, first_run);
    }
    // The return path of RETURN: the frame goes, its value lands in the
    // caller's return register (closing the frame's open upvalues first).
    const NanValue v = NanValue::from_bits(w);
    const std::size_t depth = frames.size();
    if (depth > 1 && (open_upvalues.empty() || open_upvalue_frame_max < depth - 1)) {
        const uint32_t dest = frames.back().return_register;
        frames.pop_back();
        if (dest < registers.size()) registers[dest] = v;
        return Flow::Next;
    }
    const Flow flow = return_from_frame(v);
    return flow == Flow::Enter ? Flow::Next : flow;
}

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
        if (jit->self_calling.size() <= mi) jit->self_calling.resize(std::size_t(mi) + 1, 0);
        jit->self_calling[mi] = std::any_of(m.code.begin(), m.code.end(),
                                            [](uint32_t w) { return opcode::op(w) == uint8_t(Op::SELFCALL); });
        m.jit_state = 1;
        entry = *compiled;
        first_run = true;
    }

    // Frame finished: the loop goes on with whatever frame is on top now.
    const Flow flow = jit_run_native(mi, entry, first_run);
    return flow == Flow::Next ? Flow::Enter : flow;
}

RegVM::Flow RegVM::jit_enter_pushed() {
    // The trace writes its line on the way through jit_entry_step.
    if (jit->trace) return Flow::Enter;
    const uint32_t mi = frames.back().method;
    if (mi >= jit_code.size() || !jit_code[mi]) return Flow::Enter;
    const Flow flow = jit_run_native(mi, jit_code[mi], false);
    // The caller goes on at its next instruction only when nothing else
    // came up while the code ran.
    if (flow == Flow::Next && host->interrupt_flag->load(std::memory_order_relaxed)) return Flow::Enter;
    return flow;
}

// Generated code for the top frame answered a marker `w`: raise the
// division error, or take the frame back into the interpreter for good.
RegVM::Flow RegVM::jit_gave_up(uint32_t mi, uint64_t w, bool first_run) {
    if (w == kJitZeroDivideMarker) {
        const Flow flow = raise("Division by zero", kClassZeroDivide);
        return flow == Flow::Done ? flow : Flow::Enter;
    }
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
    return Flow::Enter;
}

}  // namespace morlix
