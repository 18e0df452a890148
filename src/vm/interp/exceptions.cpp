// Raising, catching and unwinding exceptions; ensure blocks; stack traces.
//
// The model is catch-only: a raise picks the handler, runs the ensure blocks
// of the frames being left (innermost first), unwinds to the handler's frame
// and runs the handler block, whose value becomes the value of on:do:.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "vm/object/gc_roots.hpp"
#include "text/utf8.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

bool RegVM::handler_matches(uint32_t class_id, int32_t filter) const {
    if (filter == 0) return true;
    uint32_t k = class_id;
    // Bounded walk: a class chain cannot be longer than the class table.
    for (std::size_t steps = 0; steps <= classes.size() + 4; ++steps) {
        if (int64_t(k) == int64_t(filter)) return true;
        if (k == 0) return false;
        if (k == kClassException) {
            k = 0;
        } else if (k == kClassError) {
            k = kClassException;
        } else if (k == kClassZeroDivide) {
            k = kClassError;
        } else if (k < classes.size() && classes[k].superclass) {
            k = *classes[k].superclass;
        } else {
            return false;
        }
    }
    return false;
}

namespace {

// Exception sets nested deeper than this match nothing (a set cannot hold
// itself through `,`, but an instance can be made to).
constexpr int kMaxFilterNesting = 16;

}  // namespace

bool RegVM::filter_value_matches(uint32_t class_id, NanValue filter, int depth) const {
    if (filter.is_class()) {
        const uint32_t id = filter.as_class() & ~kClassSideBit;
        // Exception names the whole hierarchy, VM errors without a class too.
        return id == kClassException || handler_matches(class_id, int32_t(id));
    }
    // An exception set: an instance whose first variable holds the Array of
    // its members (classes or sets).
    if (depth >= kMaxFilterNesting) return false;
    const auto* set = object_as<RegHeapObject::Instance>(filter);
    if (!set || set->ivars.size() == 0) return false;
    const auto* members = object_as<RegHeapObject::Array>(set->ivars[0]);
    if (!members) return false;
    for (std::size_t i = 0; i < members->elements.size(); ++i) {
        if (filter_value_matches(class_id, members->elements[i], depth + 1)) return true;
    }
    return false;
}

bool RegVM::record_matches(uint32_t class_id, const HandlerRecord& h) const {
    return h.by_value ? filter_value_matches(class_id, h.filter_value, 0) : handler_matches(class_id, h.class_filter);
}

RegVM::Flow RegVM::raise(std::string message, uint32_t class_id, std::optional<NanValue> object) {
    // An error the VM raises without a class of its own is an Error, so that
    // `on: Error do:` takes it and the handler sees an Error instance.
    if (class_id == 0) class_id = kClassError;
    std::vector<StackTraceEntry> trace = build_stack_trace();
    std::optional<std::size_t> found;
    for (std::size_t p = handlers.size(); p-- > 0;) {
        if (record_matches(class_id, handlers[p])) {
            found = p;
            break;
        }
    }
    PendingThrow pt;
    pt.handler_found = found.has_value();
    const std::size_t keep = found ? *found : 0;
    if (found) pt.handler = handlers[*found];
    pt.removed_handlers.assign(handlers.begin() + std::ptrdiff_t(keep), handlers.end());
    handlers.resize(keep);
    pt.thrown_object = object;
    pt.message = std::move(message);
    pt.class_id = class_id;
    pt.trace = std::move(trace);
    pt.target_depth = found ? pt.handler.frame_depth : 0;
    pt.resume_depth = static_cast<uint32_t>(frames.size());
    // A non-local return whose home is being unwound is abandoned.
    if (pending_return && pt.target_depth <= pending_return->home_depth) pending_return.reset();
    // Raised inside an ensure block that an unwinding runs: an exception
    // handled within that block leaves the unwinding waiting; one that
    // escapes the block supersedes it (and every unwinding it escapes).
    if (pending_throw) {
        suspended_throws.push_back(std::move(*pending_throw));
        pending_throw.reset();
    }
    while (!suspended_throws.empty() && pt.target_depth <= suspended_throws.back().resume_depth) {
        suspended_throws.pop_back();
    }
    pending_throw = std::move(pt);
    return resume_pending_throw();
}

void RegVM::abandon_throws_through(uint32_t home_depth) {
    // The unwindings whose ensure block runs in a frame that the return
    // leaves are over; the handler records they took off the stack come
    // back for the frames that stay (outermost unwinding first, so the
    // stack stays ordered by frame depth).
    const bool had_pending = pending_throw.has_value();
    if (had_pending) {
        suspended_throws.push_back(std::move(*pending_throw));
        pending_throw.reset();
    }
    std::size_t first = suspended_throws.size();
    while (first > 0 && home_depth <= suspended_throws[first - 1].resume_depth) --first;
    const bool abandoned = first < suspended_throws.size();
    if (abandoned) {
        discard_handlers_above(home_depth);
        for (std::size_t i = first; i < suspended_throws.size(); ++i) {
            for (const HandlerRecord& h : suspended_throws[i].removed_handlers) {
                if (h.frame_depth <= home_depth) handlers.push_back(h);
            }
        }
        suspended_throws.resize(first);
    }
    // The innermost unwinding left waits for its ensure block again.
    if ((had_pending || abandoned) && !suspended_throws.empty()) {
        pending_throw = std::move(suspended_throws.back());
        suspended_throws.pop_back();
    }
}

RegVM::Flow RegVM::resume_pending_throw() {
    if (!pending_throw) return Flow::Enter;
    // Ensure phase: every ensure block pushed at or above the target depth.
    while (!ensures.empty() && ensures.back().frame_depth >= pending_throw->target_depth) {
        const NanValue blk = ensures.back().block;
        ensures.pop_back();
        pending_throw->resume_depth = static_cast<uint32_t>(frames.size());
        if (!object_as<RegHeapObject::Block>(blk)) continue;
        return push_block_frame(blk.as_index(), top_window_end(), ArgSource{}, kDiscardRegister, Frame::Kind::Block,
                                NanValue::nil());
    }
    PendingThrow pt = std::move(*pending_throw);
    pending_throw.reset();
    pop_frames_to(pt.target_depth);
    if (!pt.handler_found) return fail(VmError::unhandled(std::move(pt.message), std::move(pt.trace)));

    // The handler block stays reachable while the exception object is made.
    GcRoot handler_block(*this, pt.handler.handler_block);
    NanValue exception;
    if (pt.thrown_object) {
        exception = *pt.thrown_object;
    } else {
        exception = new_exception_instance(pt.class_id, pt.message);
    }
    if (frames.empty()) return fail(VmError::unhandled(std::move(pt.message), std::move(pt.trace)));
    frames.back().ip = pt.handler.resume_ip;
    const NanValue blk = handler_block.get();
    if (!object_as<RegHeapObject::Block>(blk)) {
        return fail(VmError::unhandled("Invalid exception handler", std::move(pt.trace)));
    }
    // An unwinding that waited for this exception to be handled inside one
    // of its ensure blocks goes on once that block returns.
    if (!suspended_throws.empty()) {
        pending_throw = std::move(suspended_throws.back());
        suspended_throws.pop_back();
    }
    // The handler is an ordinary block of its home method: self, instance
    // variables and `^` are those of that method; the exception is its
    // argument.
    return push_block_frame(blk.as_index(), pt.handler.handler_base, ArgSource::values1(exception),
                            pt.handler.result_register, Frame::Kind::Block, NanValue::nil());
}

RegVM::Flow RegVM::op_pushhandler(uint32_t a, uint32_t c) {
    const Frame& fr = frames.back();
    const RegMethod& m = methods[fr.method];
    const uint32_t at = fr.ip - 1;  // the PUSHHANDLER itself
    // Past the end means the guard word after the code.
    const uint32_t resume = opcode::handler_resume(m.code.data(), static_cast<uint32_t>(m.code.size()), at);
    HandlerRecord h;
    h.frame_depth = static_cast<uint32_t>(frames.size());
    h.handler_block = reg(c);
    h.result_register = fr.base + a;
    h.handler_base = top_window_end();
    h.method = fr.method;
    h.resume_ip = resume;
    h.class_filter = 0;
    handlers.push_back(h);
    return Flow::Next;
}

RegVM::Flow RegVM::op_popensure() {
    if (ensures.empty()) return Flow::Next;
    const NanValue blk = ensures.back().block;
    ensures.pop_back();
    if (!object_as<RegHeapObject::Block>(blk)) return Flow::Next;
    return push_block_frame(blk.as_index(), top_window_end(), ArgSource{}, kDiscardRegister, Frame::Kind::Block,
                            NanValue::nil());
}

RegVM::Flow RegVM::op_throw(uint32_t a) {
    const NanValue v = reg(a);
    const RegHeapObject* o = object_at(v);
    if (o) {
        if (const auto* inst = o->as<RegHeapObject::Instance>()) {
            auto text = get_instance_message_text(v.as_index());
            return raise(text ? *text : std::string("Exception"), inst->class_id, v);
        }
        if (const auto* ex = o->as<RegHeapObject::Exception>()) return raise(ex->message, ex->class_id);
        if (auto s = o->as_str()) return raise(std::string(*s), 0);
    }
    return raise("Unknown exception", 0);
}

NanValue RegVM::new_exception_instance(uint32_t class_id, const std::string& message) {
    // A message longer than a string may be is cut (at a character start).
    std::size_t cut = message.size();
    if (cut > max_string_bytes) {
        cut = static_cast<std::size_t>(max_string_bytes);
        while (cut > 0 && utf8::is_continuation(static_cast<unsigned char>(message[cut]))) --cut;
    }
    GcRoot text(*this, alloc_string(message.substr(0, cut)));
    // messageText is the first instance variable of every exception class.
    const uint32_t n = class_id < classes.size() ? classes[class_id].ivar_count : 0;
    std::vector<NanValue> ivars(std::max<uint32_t>(n, 1), NanValue::nil());
    ivars[0] = text.get();
    return alloc_object(RegHeapObject::Instance{class_id, std::move(ivars)});
}

bool RegVM::is_borrowed_string(NanValue v) const {
    const auto* s = object_as<RegHeapObject::HeapString>(v);
    return s && s->borrowed;
}

RegVM::Flow RegVM::refuse_borrowed_store() {
    static const char* kText =
        "Error: cannot store borrowed string in persistent structure. Use 'copy' to create an owned copy.";
    std::fprintf(stderr, "%s\n", kText);
    return fail(VmError::unhandled(kText, {}));
}

std::vector<StackTraceEntry> RegVM::build_stack_trace() const {
    std::vector<StackTraceEntry> out;
    out.reserve(frames.size());
    for (std::size_t i = frames.size(); i-- > 0;) {
        const Frame& f = frames[i];
        if (f.method >= methods.size()) continue;
        const RegMethod& m = methods[f.method];
        StackTraceEntry e;
        if (m.selector_id == 0) {
            e.method = "<script>";
        } else {
            std::string sel = m.selector_id < symbol_names.size() ? symbol_names[m.selector_id]
                                                                  : fmt::format("method#{}", m.selector_id);
            if (m.class_id) {
                uint32_t c = *m.class_id;
                std::string cls = (c < classes.size() && classes[c].name < symbol_names.size())
                                      ? symbol_names[classes[c].name]
                                      : fmt::format("Class#{}", c);
                e.method = m.is_class_method ? fmt::format("{} class>>{}", cls, sel) : fmt::format("{}>>{}", cls, sel);
            } else {
                e.method = std::move(sel);
            }
        }
        uint32_t at = f.ip == 0 ? 0 : f.ip - 1;
        if (f.method < line_tables.size() && at < line_tables[f.method].size() && line_tables[f.method][at] != 0) {
            e.line = line_tables[f.method][at];
        }
        e.file = m.source_file.text();
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace morlix
