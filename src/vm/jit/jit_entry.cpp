// The JIT entry step, taken whenever the loop takes up a frame at instruction
// 0: count activations, compile at the threshold, run generated code, and
// take a frame back into the interpreter when the code gives up.
#include <algorithm>
#include <cstdio>

#include "vm/interp/host_state.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/jit/jit_call.hpp"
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
        if (jit->interpret_frame) [[unlikely]] {
            if (*jit->interpret_frame == frames.back().frame_id) {
                jit->interpret_frame.reset();
                return Flow::Next;
            }
        }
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
            jit_open_[mi] = 0;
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

// Generated code for the top frame answered a marker `w`: raise the
// division error, or take the frame back into the interpreter for good.
RegVM::Flow RegVM::jit_gave_up(uint32_t mi, uint64_t w, bool first_run) {
    if (w == kJitZeroDivideMarker) {
        const Flow flow = raise("Division by zero", kClassZeroDivide);
        return flow == Flow::Done ? flow : Flow::Enter;
    }
    RegMethod& mm = methods[mi];
    if (jit->deopt_state && jit->deopt_keeps_code) {
        // The interpreter completes the instruction and the activation; the
        // method stays compiled.
        const uint64_t resume = jit->deopt_ip;
        if (jit->trace) {
            std::fprintf(stderr, "[JIT] method %u RESUMING INTERPRETER at ip=%llu - stays compiled\n", mi,
                         static_cast<unsigned long long>(resume));
        }
        frames.back().ip = static_cast<uint32_t>(std::min<uint64_t>(resume, mm.code.size()));
        if (frames.back().ip == 0) jit->interpret_frame = frames.back().frame_id;
        jit->deopt_state.reset();
        jit->deopt_keeps_code = false;
        return Flow::Enter;
    }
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
    jit_open_[mi] = 0;
    if (first_run && jit->trace) std::fprintf(stderr, "[JIT] method %u COMPILE FAILED\n", mi);
    return Flow::Enter;
}

}  // namespace morlix
