// Pushing and popping activations, and what the loop does whenever it takes
// up the top frame (interrupt poll, pending throw and return).
#include <algorithm>

#include <fmt/format.h>

#include "vm/interp/host_state.hpp"
#include "vm/jit/jit_state.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

uint32_t RegVM::top_window_end() const {
    if (frames.empty()) return 0;
    const Frame& f = frames.back();
    uint32_t n = f.method < methods.size() ? methods[f.method].num_regs : 0;
    return f.base + n;
}

RegVM::Flow RegVM::finish(NanValue v) {
    run_value_ = v;
    return Flow::Done;
}

RegVM::Flow RegVM::fail(VmError e) {
    run_error_ = std::move(e);
    return Flow::Done;
}

[[gnu::always_inline]] inline RegVM::Flow RegVM::prepare_window(uint32_t method, uint32_t base,
                                                               const ArgSource& args) {
    if (frames.size() > kMaxFrames - 1) return fail(VmError::stack_overflow(frames.size(), base));
    const bool valid = method < methods.size();
    const uint32_t nregs = valid ? methods[method].num_regs : 0;
    const uint32_t params = valid ? methods[method].num_args : 0;
    const uint64_t need = uint64_t(base) + nregs;
    if (need > kMaxRegisters) return fail(VmError::stack_overflow(frames.size(), base));
    if (registers.size() < need) {
        std::size_t grown = std::max<std::size_t>(registers.size() * 2, need);
        registers.resize(std::min<std::size_t>(grown, kMaxRegisters), NanValue::nil());
    }
    // Arguments: as many as were sent, at most the parameters; the other
    // parameters start as nil.
    const uint32_t n = std::min(args.count, params);
    if (!args.values && !args.has_single) {
        for (uint32_t i = 0; i < n; ++i) registers[base + i] = reg_abs(uint64_t(args.first_register) + i);
    } else {
        for (uint32_t i = 0; i < n; ++i) registers[base + i] = args.at(*this, i);
    }
    for (uint32_t i = n; i < params; ++i) registers[base + i] = NanValue::nil();
    return Flow::Next;
}

RegVM::Flow RegVM::push_frame(const Frame& f, uint32_t base, const ArgSource& args) {
    if (Flow flow = prepare_window(f.method, base, args); flow != Flow::Next) return flow;
    frames.push_back(f);
    Frame& nf = frames.back();
    nf.base = base;
    nf.ip = 0;
    nf.frame_id = next_frame_id++;
    nf.self_object = nullptr;
    return Flow::Enter;
}

RegVM::Flow RegVM::push_block_frame(uint32_t block_index, uint32_t base, const ArgSource& args, uint32_t return_register,
                                    Frame::Kind kind, NanValue receiver) {
    const uint32_t method = heap[block_index].as<RegHeapObject::Block>()->method;
    if (method >= methods.size()) {
        throw VmPanic(fmt::format("block refers to method {} of {}", method, methods.size()));
    }
    if (Flow flow = prepare_window(method, base, args); flow != Flow::Next) return flow;
    // The frame is built in place; the block is read again after the window
    // was prepared (nothing there allocates, but the frame vector may grow).
    const auto* b = heap[block_index].as<RegHeapObject::Block>();
    Frame& f = frames.emplace_back();
    f.method = method;
    f.base = base;
    f.receiver = receiver;
    f.return_register = return_register;
    f.frame_id = next_frame_id++;
    take_up_block(f, *b, kind);
    return Flow::Enter;
}

RegVM::Flow RegVM::activate_method(uint32_t method, NanValue receiver, const ArgSource& args, uint32_t return_register) {
    Frame f;
    f.method = method;
    f.receiver = receiver;
    f.return_register = return_register;
    f.kind = Frame::Kind::Method;
    return push_frame(f, top_window_end(), args);
}

RegVM::Flow RegVM::activate_method_from_registers(uint32_t method, NanValue receiver, uint32_t arg0, uint32_t argc,
                                                  uint32_t return_register) {
    // activate_method with the frame built in place.
    const uint32_t base = top_window_end();
    if (Flow flow = prepare_window(method, base, ArgSource::registers(arg0, argc)); flow != Flow::Next) return flow;
    Frame& nf = frames.emplace_back();
    nf.method = method;
    nf.base = base;
    nf.return_register = return_register;
    nf.receiver = receiver;
    nf.frame_id = next_frame_id++;
    return Flow::Enter;
}

RegVM::Flow RegVM::return_from_frame(NanValue v) {
    const Frame& top = frames.back();
    const uint32_t dest = top.return_register;
    if (!open_upvalues.empty() && open_upvalue_frame_max >= frames.size() - 1) {
        close_upvalues_for_frame(static_cast<uint32_t>(frames.size() - 1), top.frame_id);
    }
    frames.pop_back();
    if (frames.empty()) return finish(v);
    if (dest != kDiscardRegister) set_reg_abs(dest, v);
    return Flow::Enter;
}

void RegVM::close_upvalues_for_frame(uint32_t frame_index, uint64_t frame_id) {
    // Only the top frame makes cells, and frames leave top-down closing
    // theirs, so the list is ordered by frame index and the closing frame's
    // cells are its tail.  They go from the back; the next cell, of a frame
    // below, is then the highest one.  Anything else (a cell that is no open
    // Upvalue, or one at this index or above that is not the frame's) takes
    // the full pass below.
    while (!open_upvalues.empty()) {
        const uint32_t id = open_upvalues.back();
        RegHeapObject::Upvalue* u = id < heap.size() ? heap[id].as<RegHeapObject::Upvalue>() : nullptr;
        if (!u || !u->open) break;
        if (u->frame_index < frame_index) {
            open_upvalue_frame_max = u->frame_index;
            return;
        }
        if (u->frame_index != frame_index || u->frame_id != frame_id) break;
        u->closed = reg_abs(uint64_t(frames[frame_index].base) + u->reg);
        u->open = false;
        open_upvalues.pop_back();
    }
    if (open_upvalues.empty()) {
        open_upvalue_frame_max = 0;
        return;
    }
    std::size_t k = 0;
    uint32_t kept_max = 0;
    while (k < open_upvalues.size()) {
        uint32_t id = open_upvalues[k];
        RegHeapObject::Upvalue* u = id < heap.size() ? heap[id].as<RegHeapObject::Upvalue>() : nullptr;
        if (u && u->open && u->frame_index == frame_index && u->frame_id == frame_id) {
            u->closed = reg_abs(uint64_t(frames[frame_index].base) + u->reg);
            u->open = false;
            open_upvalues[k] = open_upvalues.back();
            open_upvalues.pop_back();
        } else {
            // A cell that is no open Upvalue keeps the bound where it is.
            kept_max = std::max(kept_max, u ? u->frame_index : open_upvalue_frame_max);
            ++k;
        }
    }
    open_upvalue_frame_max = kept_max;
}

void RegVM::unwind_all_frames() {
    for (std::size_t i = frames.size(); i-- > 0;) {
        if (open_upvalues.empty()) break;
        close_upvalues_for_frame(static_cast<uint32_t>(i), frames[i].frame_id);
    }
    // An upvalue whose frame is gone already cannot be closed from registers
    // any more; keep the cell readable as nil rather than let it read a
    // register of a later run.
    for (uint32_t id : open_upvalues) {
        if (auto* u = id < heap.size() ? heap[id].as<RegHeapObject::Upvalue>() : nullptr; u && u->open) {
            u->open = false;
            u->closed = NanValue::nil();
        }
    }
    open_upvalues.clear();
    frames.clear();
    handlers.clear();
    ensures.clear();
    pending_throw.reset();
    suspended_throws.clear();
    pending_return.reset();
    jit->deopt_state.reset();
}

RegVM::Flow RegVM::poll_interrupt() {
    if (!host->interrupt_flag->load(std::memory_order_relaxed)) return Flow::Next;
    if (!host->interrupt_flag->exchange(false)) return Flow::Next;
    if (!host->interrupt_handler || !object_as<RegHeapObject::Block>(*host->interrupt_handler)) {
        return host->pause_on_interrupt ? fail(VmError::paused()) : Flow::Next;
    }
    // The handler runs above the interrupted activation; its value is dropped.
    return push_block_frame(host->interrupt_handler->as_index(), top_window_end(), ArgSource{}, kDiscardRegister,
                            Frame::Kind::Block, NanValue::nil());
}

RegVM::Flow RegVM::take_up_frame() {
    for (;;) {
        Flow f = poll_interrupt();
        if (f == Flow::Done) return f;
        if (f == Flow::Enter) continue;
        if (pending_throw && frames.size() == pending_throw->resume_depth) {
            if (frames.empty()) {
                PendingThrow pt = std::move(*pending_throw);
                pending_throw.reset();
                return fail(VmError::unhandled(std::move(pt.message), std::move(pt.trace)));
            }
            f = resume_pending_throw();
            if (f == Flow::Done) return f;
            continue;
        }
        if (pending_return && frames.size() <= uint64_t(pending_return->home_depth) + 1) {
            f = continue_non_local_return();
            if (f == Flow::Done) return f;
            continue;
        }
        if (frames.empty()) return finish(NanValue::nil());
        if (frames.back().ip == 0 && !jit_disabled) {
            f = jit_entry_step();
            if (f == Flow::Done) return f;
            if (f == Flow::Enter) continue;
        }
        return Flow::Next;
    }
}

}  // namespace morlix
