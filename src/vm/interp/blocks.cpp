// Blocks, upvalue cells and the non-local return.
//
// A captured variable is an Upvalue cell: open while its owning activation is
// on the frame stack (the value lives in the owner's register), closed when
// the owner leaves (the cell keeps the last value).  A Block pairs a block
// method with its home activation, the creator's self and its cells.
//
// Home of a block: the method activation that (directly or through enclosing
// blocks) created it, so that `^` inside a nested block returns from the
// method.  Blocks created by the main program's frame (index 0) have no home.
#include <fmt/format.h>

#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/program_forms.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

RegVM::Flow RegVM::op_closure(uint32_t a, int32_t bx) {
    if (bx < 0 || uint32_t(bx) >= methods.size()) {
        throw VmPanic(fmt::format("CLOSURE of method {} ({} methods)", bx, methods.size()));
    }
    const Frame& fr = frames.back();
    const uint32_t frame_index = static_cast<uint32_t>(frames.size() - 1);
    RegHeapObject::Block b;
    b.method = static_cast<uint32_t>(bx);
    if (fr.kind == Frame::Kind::Block) {
        b.home_depth = fr.home_depth;
        b.home_frame_id = fr.home_frame_id;
    } else {
        b.home_depth = frame_index;
        b.home_frame_id = frame_index == 0 ? 0 : fr.frame_id;
    }
    b.captured_self = fr.self();
    const std::size_t n = methods[b.method].upvalue_names.size();
    b.upvalue_ids.reset(static_cast<uint32_t>(n));
    uint32_t* ids = b.upvalue_ids.data();
    for (std::size_t i = 0; i < n; ++i) ids[i] = reg_abs(uint64_t(fr.base) + a + 1 + i).low32();
    // The captured ids and self are traced through the pending object if the
    // append collects.
    NanValue obj = alloc_object(std::move(b));
    reg(a) = obj;
    return Flow::Next;
}

RegVM::Flow RegVM::op_newupval(uint32_t a, uint32_t b, uint32_t c) {
    RegHeapObject::Upvalue u;
    if (c == opcode::kUpvalueClosedOnValue) {
        // A cell of its own for a variable that nothing assigns: it holds the
        // value, with nothing to close when the frame returns.
        u.open = false;
        u.closed = reg(b);
        reg(a) = alloc_object(std::move(u));
        return Flow::Next;
    }
    u.reg = static_cast<uint8_t>(b);
    u.open = true;
    u.frame_index = static_cast<uint32_t>(frames.size() - 1);
    u.frame_id = frames.back().frame_id;
    const uint32_t frame_index = u.frame_index;
    NanValue cell = alloc_object(std::move(u));
    if (open_upvalues.empty() || open_upvalue_frame_max < frame_index) open_upvalue_frame_max = frame_index;
    open_upvalues.push_back(cell.as_index());
    reg(a) = cell;
    return Flow::Next;
}

RegVM::Flow RegVM::op_renewupval(uint32_t b, uint32_t c) {
    // The end of one iteration of a loop whose variable a closure captured:
    // the cell keeps the iteration's value for the closures made in it, and
    // the variable goes on in a new cell.
    Frame& fr = frames.back();
    if (c >= fr.upvalue_count) return Flow::Next;
    const uint32_t frame_index = static_cast<uint32_t>(frames.size() - 1);
    const uint32_t old = fr.upvalue_ids[c];
    if (auto* u = old < heap.size() ? heap[old].as<RegHeapObject::Upvalue>() : nullptr;
        u && u->open && u->frame_index == frame_index && u->frame_id == fr.frame_id) {
        u->closed = reg_abs(uint64_t(fr.base) + u->reg);
        u->open = false;
        // This frame's cells are the tail of the open list.
        for (std::size_t k = open_upvalues.size(); k-- > 0;) {
            if (open_upvalues[k] == old) {
                open_upvalues.erase(open_upvalues.begin() + std::ptrdiff_t(k));
                break;
            }
        }
    }
    RegHeapObject::Upvalue u;
    u.reg = static_cast<uint8_t>(b);
    u.open = true;
    u.frame_index = frame_index;
    u.frame_id = fr.frame_id;
    NanValue cell = alloc_object(std::move(u));
    if (open_upvalues.empty() || open_upvalue_frame_max < frame_index) open_upvalue_frame_max = frame_index;
    open_upvalues.push_back(cell.as_index());
    frames.back().upvalue_ids[c] = cell.as_index();
    return Flow::Next;
}

void RegVM::op_addupval(uint32_t a) {
    Frame& fr = frames.back();
    NanValue v = reg(a);
    if (v.is_object() && fr.upvalue_count < kMaxFrameUpvalues) fr.upvalue_ids[fr.upvalue_count++] = v.low32();
}

namespace {

// The Upvalue cell in slot `slot` of an activation, or null.
RegHeapObject::Upvalue* upvalue_slot(HeapStore& heap, const Frame& fr, uint32_t slot) {
    if (slot >= fr.upvalue_count) return nullptr;
    uint32_t id = fr.upvalue_ids[slot];
    return id < heap.size() ? heap[id].as<RegHeapObject::Upvalue>() : nullptr;
}

}  // namespace

RegVM::Flow RegVM::op_setupval(uint32_t b, uint32_t c) {
    const NanValue v = reg(b);
    if (is_borrowed_string(v)) return refuse_borrowed_store();
    RegHeapObject::Upvalue* u = upvalue_slot(heap, frames.back(), c);
    if (!u) return Flow::Next;
    if (!u->open) {
        u->closed = v;
    } else if (u->frame_index < frames.size() && frames[u->frame_index].frame_id == u->frame_id) {
        set_reg_abs(uint64_t(frames[u->frame_index].base) + u->reg, v);
    }
    return Flow::Next;
}

NanValue RegVM::op_getupvalref(uint32_t c) const {
    const Frame& fr = frames.back();
    if (c >= fr.upvalue_count) return NanValue::nil();
    return NanValue::object(fr.upvalue_ids[c]);
}

RegVM::Flow RegVM::op_callblock(uint32_t a, uint32_t b, uint32_t c) {
    const Frame& fr = frames.back();
    const NanValue v = reg(b);
    if (!v.is_object()) return raise("CALLBLOCK on non-object", 0);
    if (v.as_index() >= heap.size()) return raise("CALLBLOCK: invalid object ID", 0);
    const auto* blk = heap[v.as_index()].as<RegHeapObject::Block>();
    if (!blk) return raise("CALLBLOCK on non-block", 0);
    // The C registers after B are the arguments (none for the protected
    // block of on:do: and ensure:): parameters beyond them start as nil, as
    // for value and value:, and arguments beyond the parameters are ignored.
    return push_block_frame(v.as_index(), top_window_end(), ArgSource::registers(fr.base + b + 1, c), fr.base + a,
                            Frame::Kind::Block, NanValue::nil());
}

RegVM::Flow RegVM::op_callvalue(uint32_t a, uint32_t b, uint32_t c) {
    const Frame& fr = frames.back();
    const NanValue v = reg(b);
    const uint32_t dest = fr.base + a;
    // A class of the program whose class side defines value.
    if (Flow flow; v.is_class() && defer_to_program(v, OpenSel::Value, {}, dest, flow)) return flow;
    if (!v.is_object()) return raise("CALLVALUE on non-object", 0);
    if (v.as_index() >= heap.size()) return raise("CALLVALUE: invalid object ID", 0);
    const RegHeapObject& o = heap[v.as_index()];
    // A line's HeapString is a String like one of the strings store.
    if (o.is<RegHeapObject::HeapString>()) return raise("CALLVALUE on non-object", 0);
    if (o.is<RegHeapObject::Block>()) {
        return push_block_frame(v.as_index(), top_window_end(), ArgSource{}, dest, Frame::Kind::Block,
                                NanValue::nil());
    }
    if (const auto* inst = o.as<RegHeapObject::Instance>()) {
        const RegMethod& m = methods[fr.method];
        if (c >= m.constants.size()) throw VmPanic(fmt::format("CALLVALUE selector constant {} out of range", c));
        const uint32_t s = m.constants[c].as_symbol();
        if (auto mi = cached_instance_bytecode(inst->class_id, s)) {
            // The loop's CALLVALUE takes the next call from the site's entry.
            remember_site(fr.method, fr.ip - 1, SendCacheEntry{inst->class_id, *mi, 0, 0}, 0);
            return activate_method(*mi, v, ArgSource{}, dest);
        }
        return raise(fmt::format("Method #value not found on instance (selector=#{}, class={})", selector_text(s),
                                 class_text(inst->class_id)),
                     0);
    }
    return raise("CALLVALUE on non-block/non-instance", 0);
}

// ---- Non-local return ---------------------------------------------------------------

RegVM::Flow RegVM::non_local_return(NanValue v) {
    const Frame& top = frames.back();
    const uint32_t h = top.home_depth;
    if (h >= frames.size() || frames[h].frame_id != top.home_frame_id) {
        return raise("CannotReturn: block's home context has already returned", 0);
    }
    // A return out of an ensure block that an exception's unwinding runs
    // ends that unwinding: the exception is dropped.
    if (pending_throw || !suspended_throws.empty()) abandon_throws_through(h);
    pending_return = PendingReturn{v, h, frames[h].return_register};
    return continue_non_local_return();
}

void RegVM::discard_handlers_above(uint32_t depth) {
    while (!handlers.empty() && handlers.back().frame_depth > depth) handlers.pop_back();
}

void RegVM::pop_frames_to(std::size_t count) {
    while (frames.size() > count) {
        const uint32_t index = static_cast<uint32_t>(frames.size() - 1);
        if (!open_upvalues.empty() && open_upvalue_frame_max >= index) {
            close_upvalues_for_frame(index, frames.back().frame_id);
        }
        frames.pop_back();
    }
}

RegVM::Flow RegVM::continue_non_local_return() {
    const PendingReturn pr = *pending_return;
    // Ensure blocks of the home activation and of everything above it run
    // first, innermost first, each with the frames above the home gone.
    while (!ensures.empty() && ensures.back().frame_depth > pr.home_depth) {
        const NanValue blk = ensures.back().block;
        ensures.pop_back();
        if (!object_as<RegHeapObject::Block>(blk)) continue;
        pop_frames_to(std::size_t(pr.home_depth) + 1);
        discard_handlers_above(pr.home_depth);
        return push_block_frame(blk.as_index(), top_window_end(), ArgSource{}, kDiscardRegister, Frame::Kind::Block,
                                NanValue::nil());
    }
    pop_frames_to(pr.home_depth);
    discard_handlers_above(pr.home_depth);
    pending_return.reset();
    if (frames.empty()) return finish(pr.value);
    if (pr.destination != kDiscardRegister) set_reg_abs(pr.destination, pr.value);
    return Flow::Enter;
}

}  // namespace morlix
