#pragma once
// The native run of a compiled method, inlined where the interpreter loop
// calls it: a send's new activation runs its generated code at once, and the
// sender goes on at its next instruction.  Give-ups go to
// RegVM::jit_gave_up (jit_entry.cpp).
#include <algorithm>

#include "vm/interp/host_state.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/jit/jit_state.hpp"
#include "vm/jit/native_stack.hpp"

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
    // Only a native self call reads the depth limits: native self calls may
    // go as deep as the interpreter's frames could (less one), frame k above
    // this one starting at base + k * num_regs, and as the thread's machine
    // stack allows.
    if (js.self_calling[mi]) {
        const uint32_t nregs = std::max<uint32_t>(methods[mi].num_regs, 1);
        const uint32_t by_frames = kMaxFrames - std::min<uint32_t>(static_cast<uint32_t>(frames.size()), kMaxFrames);
        const uint32_t by_registers = f.base < kMaxRegisters ? (kMaxRegisters - f.base) / nregs : 0;
        const uint32_t deepest = std::min(by_frames, by_registers > 0 ? by_registers - 1 : 0);
        cells.depth_limit = deepest > 0 ? deepest - 1 : 0;
        cells.stack_limit = jit::native_stack_limit();
    }
    cells.depth = 0;
    cells.nonlocal_return = f.home_depth != 0;
    cells.halt_returns = frames.size() == 1;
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

[[gnu::always_inline]] inline RegVM::Flow RegVM::jit_enter_pushed() {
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

}  // namespace morlix
