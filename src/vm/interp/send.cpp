// Sends, calls, primitive results and doesNotUnderstand:.
//
// Lookup order of a send: the inline cache; then, for a class of the program
// (ids from kBuiltinClassCount on), Smalltalk methods along its chain before builtin
// bindings; for a builtin class the nearest unified row decides.  A bound
// primitive that declines (Fail) falls back to the Smalltalk method of the
// same selector, and without one to doesNotUnderstand: (a catchable error).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

namespace {

// The most arguments a primitive is given from registers. Callers clamp with std::min, so a send
// with ten arguments hands its primitive the first eight and an argc of 8. It is also the size of
// the local copies, so a loop that fills one must run to the clamped count, not to argc.
constexpr uint32_t kMaxPrimitiveArgs = 8;

// Releases the primitive argument slots on every exit, exceptions included.
struct PrimSlotsGuard {
    std::size_t& depth;
    ~PrimSlotsGuard() { --depth; }
};

}  // namespace

// An id beyond the symbol table yields a placeholder such as <selector 700>, so an error message
// can be built for it.
std::string RegVM::selector_text(uint32_t selector) const {
    return selector < symbol_names.size() ? symbol_names[selector] : fmt::format("<selector {}>", selector);
}

std::string RegVM::class_text(uint32_t class_key) const {
    return class_print_text(*this, class_key);
}

RegVM::Flow RegVM::raise_unknown_value(NanValue v) {
    return raise(fmt::format("SEND to unknown value type: {:016x}", v.bits()), 0);
}

RegVM::Flow RegVM::raise_method_not_found(uint32_t selector, uint32_t class_key) {
    const std::string name = selector_text(selector);
    return raise(fmt::format("Method not found: #{} (selector=#{}, class={})", name, name, class_text(class_key)), 0);
}

// ---- Primitive results --------------------------------------------------------

RegVM::PrimOutcome RegVM::handle_primitive_result(PrimitiveResult& r, uint32_t dest, Flow& flow) {
    // Done means dest holds the value. Flowed means flow is set and the caller must return it,
    // because a raise or a new frame has taken over. Fallback means that neither dest nor flow was
    // touched, so the caller is free to try another way of answering.
    switch (r.kind()) {
        case PrimitiveResult::Kind::Success:
            set_reg_abs(dest, r.value());
            return PrimOutcome::Done;
        case PrimitiveResult::Kind::Fail:
            return PrimOutcome::Fallback;
        case PrimitiveResult::Kind::Throw:
            flow = raise(r.message(), r.class_id(), r.has_object() ? std::optional<NanValue>(r.value()) : std::nullopt);
            return PrimOutcome::Flowed;
        case PrimitiveResult::Kind::SandboxViolation:
            flow = sandbox_violation(r.denial());
            return PrimOutcome::Flowed;
        case PrimitiveResult::Kind::Send: {
            MethodEntry e = r.send_entry();
            // The argument vector stays rooted while the call or frame push runs.
            GcRootedValues args(*this);
            // This empties the argument list inside r; from here on the arguments are read from
            // args. The receiver and the selector stay in r and are still read below.
            args.values() = std::move(r.send_args());
            NanValue receiver = r.value();
            if (e.is_bytecode()) {
                if (e.index >= methods.size()) throw VmPanic(fmt::format("perform of unknown method {}", e.index));
                // The method's value is not known yet. The activation is handed dest, so the
                // outcome is Flowed and not Done.
                flow = activate_method(e.index, receiver, ArgSource::of(args.values()), dest);
                return PrimOutcome::Flowed;
            }
            // A primitive index without a function counts as a Fail, so it takes the same way on
            // as a primitive that declines.
            PrimitiveFn fn = primitives.get(e.index);
            PrimitiveResult inner = fn ? call_primitive(fn, receiver, args.values().data(), args.size())
                                       : PrimitiveResult::Fail();
            switch (inner.kind()) {
                case PrimitiveResult::Kind::Success:
                    set_reg_abs(dest, inner.value());
                    return PrimOutcome::Done;
                case PrimitiveResult::Kind::Throw:
                case PrimitiveResult::Kind::SandboxViolation:
                case PrimitiveResult::Kind::Send:
                    // The performed primitive may raise, or ask for a further send, as when a
                    // perform performs another perform. Each such step recurses with the same
                    // dest, so the value of the innermost call lands where the outer send wanted
                    // it.
                    return handle_primitive_result(inner, dest, flow);
                default:
                    break;
            }
            // The bound primitive declines: a performed selector goes on as
            // its send would, to a Smalltalk method of a superclass or to
            // doesNotUnderstand: of that selector.
            if (const std::optional<uint32_t> selector = r.send_selector()) {
                // send_from_slow_path looks for bytecode methods and goes from there to
                // doesNotUnderstand:, so the primitive that has just declined is not picked a
                // second time.
                flow = send_from_slow_path(*selector, receiver, args.values().data(),
                                           static_cast<uint32_t>(args.size()), dest);
                return PrimOutcome::Flowed;
            }
            return PrimOutcome::Fallback;
        }
    }
    return PrimOutcome::Fallback;
}

// A denial leaves through fail with a stack trace, not through raise as a Throw result does. The
// text is printed first because the return moves it away.
RegVM::Flow RegVM::sandbox_violation(const SandboxDenial& d) {
    std::string text = d.to_string();
    std::fprintf(stderr, "%s\n", text.c_str());
    return fail(VmError::unhandled(std::move(text), build_stack_trace()));
}

// ---- Primitive calls ---------------------------------------------------------

// The common call: the receiver and at most eight arguments in the next free
// row of slots, the rest of the row nil (the caller checked that a row is free).
[[gnu::always_inline]] inline PrimitiveResult RegVM::call_primitive_in_slots(PrimitiveFn fn, NanValue receiver,
                                                                            const NanValue* args, std::size_t argc) {
    // Rows are stacked by nesting depth: an outermost primitive uses row 0, and one called while
    // it runs starts kPrimArgSlots further on, so the inner call leaves the outer call's receiver
    // and arguments alone.
    NanValue* slots = &prim_arg_slots[prim_arg_depth * kPrimArgSlots];
    // The whole row is set to nil with fixed stores, then the arguments are
    // copied over its start.
    for (std::size_t i = 1; i < kPrimArgSlots; ++i) slots[i] = NanValue::nil();
    // Slot 0 is the receiver and argument i goes to slot i + 1. With two arguments slots 1 and 2
    // are filled and the rest keep the nil just stored, so nothing of an earlier, longer call
    // shows through.
    slots[0] = receiver;
    for (std::size_t i = 0; i < argc; ++i) slots[i + 1] = args[i];
    // The row is claimed before fn runs, since fn may call primitives itself and these must take
    // the next row. The guard is made right after the increment, with nothing in between that can
    // throw, so each claim is matched by one release.
    ++prim_arg_depth;
    PrimSlotsGuard guard{prim_arg_depth};
    try {
        return fn(*this, slots[0], slots + 1, argc);
    } catch (const StringTooLong& e) {
        // The C++ exception ends here and becomes a Throw result, which handle_primitive_result
        // turns into a raise of class kClassError. Other exceptions pass through, and the guard
        // still gives the row back.
        return PrimitiveResult::Throw(e.text(), kClassError);
    }
}

PrimitiveResult RegVM::call_primitive(PrimitiveFn fn, NanValue receiver, const NanValue* args, std::size_t argc) {
    // The receiver takes one slot, hence argc + 1. The slower way below also serves short lists
    // when all kPrimArgDepth rows are in use by nested calls.
    if (argc + 1 <= kPrimArgSlots && prim_arg_depth < kPrimArgDepth) {
        return call_primitive_in_slots(fn, receiver, args, argc);
    }
    // Long argument lists (a perform's Send) live in a rooted vector.
    GcRootedValues rooted(*this);
    // One place more than argc, for the receiver at index 0. The arguments start at index 1, the
    // same layout as a row of slots, so a primitive sees no difference between the two ways.
    rooted.values().reserve(argc + 1);
    rooted.push_back(receiver);
    for (std::size_t i = 0; i < argc; ++i) rooted.push_back(args[i]);
    // The vector does not grow while the primitive runs, so its storage stays put.
    try {
        return fn(*this, rooted.values()[0], rooted.values().data() + 1, argc);
    } catch (const StringTooLong& e) {
        return PrimitiveResult::Throw(e.text(), kClassError);
    }
}

PrimitiveResult RegVM::call_primitive_from_registers(PrimitiveFn fn, NanValue receiver, uint32_t first_arg,
                                                     uint32_t argc) {
    // The arguments are copied out of the registers first, so the call does not depend on where
    // the register storage lies. The sum is made in 64 bits so that a first_arg near the top of
    // uint32_t cannot wrap round to a low register.
    NanValue args[kMaxPrimitiveArgs];
    uint32_t n = std::min(argc, kMaxPrimitiveArgs);
    for (uint32_t i = 0; i < n; ++i) args[i] = reg_abs(uint64_t(first_arg) + i);
    return call_primitive(fn, receiver, args, n);
}

// ---- SEND ----------------------------------------------------------------------

namespace {

// A slot that belonged to another site is started afresh with one entry. Otherwise the new entry
// goes to the front, where searches begin, and a fifth one pushes out the last: A B C D with E
// added becomes E A B C, the count staying 4. After a fallback has set the count to 0, the old
// entries are shifted too but lie beyond the count and are not read.
void cache_insert(SendCacheSlot& slot, uint32_t method, uint32_t ip, uint32_t selector, SendCacheEntry e) {
    if (!slot.matches(method, ip, selector)) {
        slot.method = method;
        slot.ip = ip;
        slot.selector = selector;
        slot.count = 1;
        slot.entries[0] = e;
        return;
    }
    for (int i = 3; i > 0; --i) slot.entries[i] = slot.entries[i - 1];
    slot.entries[0] = e;
    slot.count = static_cast<uint8_t>(std::min<int>(slot.count + 1, 4));
}

}  // namespace

// A class key is a class id, with kClassSideBit added when the receiver is the class itself. The
// bit picks the table and must be stripped before the id is used.
std::optional<uint32_t> RegVM::lookup_bytecode_for_key(uint32_t class_key, uint32_t selector) const {
    if (class_key & kClassSideBit) return lookup_class_method(class_key & ~kClassSideBit, selector);
    return lookup_instance_bytecode(class_key, selector);
}

std::optional<uint32_t> RegVM::cached_instance_bytecode(uint32_t class_id, uint32_t selector) {
    const uint32_t method = frames.back().method;
    // The frame's ip already points past the running instruction, so the site is ip - 1, the same
    // key op_send uses.
    const uint32_t ip = frames.back().ip - 1;
    if (SendCacheSlot* slot = find_send_slot(send_cache, method, ip, selector)) {
        for (uint32_t i = 0; i < slot->count; ++i) {
            const SendCacheEntry& e = slot->entries[i];
            // Entries for primitives are passed over, because their target is an index into the
            // primitive table and the caller would use it as a method index.
            if (e.class_key == class_id && !e.is_primitive) return e.target;
        }
    }
    auto mi = lookup_instance_bytecode(class_id, selector);
    // A failed lookup is not cached, so a class without the method is searched again each time.
    // The argument count in the entry is 0, as INIT passes none.
    if (mi) cache_insert(claim_send_slot(send_cache, method, ip, selector), method, ip, selector,
                         SendCacheEntry{class_id, *mi, 0, 0});
    return mi;
}

// The rest of a send whose cached primitive ran: its value, its raise, or
// (Fail) the fallback.  Both the loop's inline send and op_send end here.
RegVM::Flow RegVM::finish_cached_primitive(PrimitiveResult& res, uint32_t k, uint32_t s, NanValue r, uint32_t arg0,
                                           uint32_t argc, uint32_t dest) {
    Flow flow = Flow::Next;
    PrimOutcome out = handle_primitive_result(res, dest, flow);
    if (out == PrimOutcome::Done) return Flow::Next;
    if (out == PrimOutcome::Flowed) return flow;
    return cached_primitive_fallback(k, s, r, arg0, argc, dest);
}

// Fallback of a cached primitive: the site's entries are dropped; the
// Smalltalk method of the selector runs uncached, or doesNotUnderstand:.
RegVM::Flow RegVM::cached_primitive_fallback(uint32_t k, uint32_t s, NanValue r, uint32_t arg0, uint32_t argc,
                                             uint32_t dest) {
    // The primitive declined without leaving a frame behind, so the top frame is still the
    // sender's and its ip still names the site.
    const uint32_t method = frames.back().method;
    const uint32_t ip = frames.back().ip - 1;
    // This drops the entries of other classes at the site as well; later misses fill them in
    // again. The loop's own record of the site has to go too, or the inline send would run the
    // declined primitive again without coming through op_send.
    if (SendCacheSlot* again = find_send_slot(send_cache, method, ip, s)) again->count = 0;
    forget_site(method, ip);
    // The arguments are read again from the sender's registers, as arg0 is an absolute index and
    // the primitive worked on copies.
    if (auto mi = lookup_bytecode_for_key(k, s)) return activate_method_from_registers(*mi, r, arg0, argc, dest);
    return does_not_understand(k, s, r, arg0, argc, dest);
}

[[gnu::noinline]] RegVM::Flow RegVM::send_cached_primitive(uint32_t a, uint32_t b, uint32_t c, uint32_t primitive,
                                                           uint32_t argc) {
    // A remembered site has a valid selector constant of `argc` arguments,
    // and its arguments lie in the sender's window; the loop's inline send
    // checked the receiver's class key before it named the primitive.
    const PrimitiveFn fn = primitives.get(primitive);
    // Nothing has been changed yet, so the whole send can simply be started over in op_send.
    if (!fn) return op_send(a, b, c);
    const uint32_t base = frames.back().base;
    const uint32_t arg0 = base + b + 1;
    const uint32_t dest = base + a;
    const NanValue r = registers[base + b];
    const uint32_t n = std::min(argc, kMaxPrimitiveArgs);
    // Both ways copy the arguments before the primitive's code runs, so the pointer into registers
    // is not needed afterwards. The row check is made here because call_primitive_in_slots does
    // not make it itself.
    PrimitiveResult res = prim_arg_depth < kPrimArgDepth ? call_primitive_in_slots(fn, r, registers.data() + arg0, n)
                                                         : call_primitive(fn, r, registers.data() + arg0, n);
    if (res.is_success()) {
        // The register is reached by index again, and not through a reference taken before the
        // call, since the primitive may have run code that moved the register storage.
        registers[dest] = res.value();
        return Flow::Next;
    }
    // The class key and the selector serve the fallback, so they are worked out here, after a
    // success has already returned, to keep the common path short.
    uint32_t k = 0;
    fast_class_key(r, k);
    const uint32_t s = methods[frames.back().method].constants[c].as_symbol();
    return finish_cached_primitive(res, k, s, r, arg0, argc, dest);
}

RegVM::Flow RegVM::op_send(uint32_t a, uint32_t b, uint32_t c) {
    Frame& fr = frames.back();
    const uint32_t base = fr.base;
    const uint32_t method = fr.method;
    const uint32_t ip = fr.ip - 1;  // the SEND itself
    const RegMethod& m = methods[method];
    if (c >= m.constants.size()) throw VmPanic(fmt::format("SEND selector constant {} out of range", c));
    const NanValue sel = m.constants[c];
    const uint32_t s = sel.as_symbol();
    // The selector constant carries the argument count in bits 24 to 31: a byte of 0x02 there
    // means a send with two arguments.
    const uint32_t argc = static_cast<uint32_t>((sel.bits() >> 24) & 0xFF);
    const NanValue r = reg_abs(uint64_t(base) + b);
    // Registers are counted from the frame's base. With base 100, a = 3 and b = 5, the receiver is
    // in 105, the arguments start at 106 and the value goes to 103.
    const uint32_t dest = base + a;
    const uint32_t arg0 = base + b + 1;

    uint32_t k;
    if (!fast_class_key(r, k)) {
        auto key = class_key_of(r);
        if (!key) return raise_unknown_value(r);
        k = *key;
    }

    // Block shortcut for value:, value:value:, value:value:value:.
    if (k == kClassBlock) {
        const WellKnownSelectors& w = well_known_selectors;
        // The selector decides how many arguments the block gets: value:value: gives 2, taken from
        // arg0 and arg0 + 1. Other selectors sent to a block leave sent at 0 and go on to the
        // cache and the normal lookup.
        uint32_t sent = s == w.value1 ? 1 : s == w.value2 ? 2 : s == w.value3 ? 3 : 0;
        if (sent != 0) {
            if (!object_as<RegHeapObject::Block>(r)) return raise("Block value: on non-block", 0);
            remember_block_site(method, ip, sent);
            return push_block_frame(r.as_index(), top_window_end(), ArgSource::registers(arg0, sent), dest,
                                    Frame::Kind::Block, NanValue::nil());
        }
    }

    if (SendCacheSlot* found = find_send_slot(send_cache, method, ip, s)) {
        SendCacheSlot& slot = *found;
        for (uint32_t i = 0; i < slot.count; ++i) {
            if (slot.entries[i].class_key != k) continue;
            // The entry that hit moves to the front, so a site that keeps seeing one class finds
            // it at the first comparison.
            if (i > 0) std::swap(slot.entries[0], slot.entries[i]);
            // This is a copy, because the code run below may send at a site sharing this slot, or
            // empty it, while e is still in use.
            const SendCacheEntry e = slot.entries[0];
            remember_site(method, ip, e, argc);
            if (!e.is_primitive) return activate_method_from_registers(e.target, r, arg0, argc, dest);
            PrimitiveFn fn = primitives.get(e.target);
            if (fn) {
                PrimitiveResult res = call_primitive_from_registers(fn, r, arg0, argc);
                return finish_cached_primitive(res, k, s, r, arg0, argc, dest);
            }
            return cached_primitive_fallback(k, s, r, arg0, argc, dest);
        }
    }

    // Cache miss.
    const uint32_t cls = k & ~kClassSideBit;
    const bool class_side = (k & kClassSideBit) != 0;
    if (k == (kClassModule | kClassSideBit)) {
        NanValue args[kMaxPrimitiveArgs];
        uint32_t n = std::min(argc, kMaxPrimitiveArgs);
        for (uint32_t i = 0; i < n; ++i) args[i] = reg_abs(uint64_t(arg0) + i);
        // Sends to the Module class itself are offered here before any lookup. A value found this
        // way is not cached, so the next such send asks again; an empty answer goes on to the
        // lookups below.
        if (auto v = try_module_primitive(s, args, n)) {
            set_reg_abs(dest, *v);
            return Flow::Next;
        }
    }
    if (cls >= kBuiltinClassCount) {
        // For a class of the program a Smalltalk method wins even where a builtin binding exists
        // for the selector. The entry keeps the method's own argument count, while a primitive's
        // entry keeps that of the send.
        if (auto mi = lookup_bytecode_for_key(k, s)) {
            const SendCacheEntry entry{k, *mi, static_cast<uint8_t>(methods[*mi].num_args), 0};
            cache_insert(claim_send_slot(send_cache, method, ip, s), method, ip, s, entry);
            remember_site(method, ip, entry, argc);
            return activate_method_from_registers(*mi, r, arg0, argc, dest);
        }
    }
    std::optional<MethodEntry> bound = class_side ? unified_methods.lookup_class_method(cls, s)
                                                  : unified_methods.lookup_instance_method(cls, s);
    if (bound && bound->is_primitive()) {
        const SendCacheEntry entry{k, bound->index, static_cast<uint8_t>(argc), 1};
        // The entry is made before the primitive runs, because a primitive that raises or starts a
        // frame returns from inside this block and its site would otherwise stay uncached.
        cache_insert(claim_send_slot(send_cache, method, ip, s), method, ip, s, entry);
        remember_site(method, ip, entry, argc);
        if (PrimitiveFn fn = primitives.get(bound->index)) {
            PrimitiveResult res = call_primitive_from_registers(fn, r, arg0, argc);
            Flow flow = Flow::Next;
            PrimOutcome out = handle_primitive_result(res, dest, flow);
            if (out == PrimOutcome::Done) return Flow::Next;
            if (out == PrimOutcome::Flowed) return flow;
        }
    }
    // Reached when no primitive is bound, when its index has no function, or when it declined. For
    // a builtin class this is the first search for a Smalltalk method; for a class of the program
    // it repeats the one above.
    if (auto mi = lookup_bytecode_for_key(k, s)) {
        const SendCacheEntry entry{k, *mi, static_cast<uint8_t>(methods[*mi].num_args), 0};
        cache_insert(claim_send_slot(send_cache, method, ip, s), method, ip, s, entry);
        remember_site(method, ip, entry, argc);
        return activate_method_from_registers(*mi, r, arg0, argc, dest);
    }
    return does_not_understand(k, s, r, arg0, argc, dest);
}

RegVM::Flow RegVM::does_not_understand(uint32_t class_key, uint32_t selector, NanValue receiver, uint32_t arg0,
                                       uint32_t argc, uint32_t dest) {
    std::vector<NanValue> args;
    args.reserve(argc);
    for (uint32_t i = 0; i < argc; ++i) args.push_back(reg_abs(uint64_t(arg0) + i));
    return does_not_understand_values(class_key, selector, receiver, std::move(args), dest);
}

RegVM::Flow RegVM::does_not_understand_values(uint32_t class_key, uint32_t selector, NanValue receiver,
                                              std::vector<NanValue> args, uint32_t dest) {
    const uint32_t dnu = well_known_selectors.does_not_understand;
    // The handler is searched with the same class key, so a class as receiver needs it on its
    // class side. It gets one argument, a Message with the selector, the receiver and the
    // arguments, and its answer goes to dest as the value of the send that failed.
    if (auto m = lookup_bytecode_for_key(class_key, dnu)) {
        // No collection check here: nothing is held across this append.
        NanValue msg = alloc_object_no_gc(RegHeapObject::Message{selector, receiver, std::move(args)});
        return activate_method(*m, receiver, ArgSource::values1(msg), dest);
    }
    return raise_method_not_found(selector, class_key);
}

// ---- SUPERSEND, CALL, SELFCALL ---------------------------------------------------

RegVM::Flow RegVM::op_supersend(uint32_t a, uint32_t b, uint32_t c) {
    const Frame& fr = frames.back();
    const RegMethod& m = methods[fr.method];
    if (c >= m.constants.size()) throw VmPanic(fmt::format("SUPERSEND selector constant {} out of range", c));
    const NanValue sel = m.constants[c];
    const uint32_t s = sel.as_symbol();
    const uint32_t argc = static_cast<uint32_t>((sel.bits() >> 24) & 0xFF);
    if (!m.class_id) return raise("super called outside method", 0);
    // The search is steered by the class the running method belongs to, not by the class of the
    // receiver. Going by the receiver, a method inherited by a subclass would find itself again
    // and recurse without end.
    const uint32_t cls = *m.class_id;
    std::optional<uint32_t> found;
    if (m.is_class_method) {
        if (cls < classes.size() && classes[cls].superclass) found = lookup_class_method(*classes[cls].superclass, s);
    } else {
        if (cls >= classes.size()) throw VmPanic(fmt::format("super send in unknown class {}", cls));
        found = lookup_super_method(cls, s);
    }
    // A super send without a target raises at once; doesNotUnderstand: is not asked. The class in
    // the message is the one the method belongs to, with the class-side bit for a class method.
    if (!found) {
        return raise(fmt::format("Super method not found (selector=#{}, class={})", selector_text(s),
                                 class_text(m.is_class_method ? cls | kClassSideBit : cls)),
                     0);
    }
    // Inside a block of the method, the method's receiver is the block's self.
    return activate_method_from_registers(*found, fr.self(), fr.base + b + 1, argc, fr.base + a);
}

RegVM::Flow RegVM::op_call(uint32_t a, int32_t bx) {
    const uint32_t dest = frames.back().base + a;
    Frame f;
    // A negative bx turns into a very large index, so it counts as beyond the table too.
    f.method = static_cast<uint32_t>(bx);  // an index beyond the table fails at the callee's first fetch
    f.return_register = dest;
    f.kind = Frame::Kind::Method;
    return push_frame(f, top_window_end(), ArgSource{});
}

RegVM::Flow RegVM::op_selfcall(uint32_t a, uint32_t b, uint32_t c) {
    // Re-enters the running method with the running activation's context
    // (upvalues, self, home), so that a recursive block behaves as a value: send.
    const Frame& fr = frames.back();
    // A full copy carries the context over; after it only the place for the result changes. The
    // arguments start at register b itself, not at b + 1 as in a send, because the receiver comes
    // with the copied frame.
    Frame f = fr;
    f.return_register = fr.base + a;
    return push_frame(f, top_window_end(), ArgSource::registers(fr.base + b, c));
}

// ---- PRIMITIVE --------------------------------------------------------------------

RegVM::Flow RegVM::op_primitive(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t base = frames.back().base;
    const uint32_t dest = base + a;
    // The stub of a <primitive: N> pragma carries a flag in C: when the
    // primitive fails it skips the stub's RETURN, so that the method's own
    // statements run as the fallback.
    const bool pragma_stub = (c & opcode::kPrimitiveFallback) != 0;
    // The flag must be cleared before c is used as the argument count below.
    c &= ~uint32_t(opcode::kPrimitiveFallback);
    // The open-coded to:, to:by: and the database queries sent to an
    // instance or a class of the program that defines them.
    if (!pragma_stub && reg_abs(uint64_t(dest) + 1).is_object_or_class()) {
        // The operands lie in a row after the result: with base 20 and a = 4 the value goes to 24,
        // the receiver is in 25 and the arguments are in 26 and 27. If the program has no method
        // for the form, the loop is left and the primitive runs as usual.
        for (const OpenPrimitiveForm& form : kOpenPrimitiveForms) {
            if (form.primitive.value != b) continue;
            const NanValue receiver = reg_abs(uint64_t(dest) + 1);
            NanValue args[2] = {reg_abs(uint64_t(dest) + 2), reg_abs(uint64_t(dest) + 3)};
            // The local array holds two arguments, so a larger count must not reach the ArgSource.
            if (c > 2) break;
            std::optional<uint32_t> m = program_form_method(receiver, form.sel);
            if (!m) break;
            ArgSource src;
            src.values = args;
            src.count = c;
            return activate_method(*m, receiver, src, dest);
        }
    }
    auto declined = [&]() {
        if (pragma_stub) {
            frames.back().ip += 1;
            return Flow::Enter;
        }
        set_reg_abs(dest, NanValue::nil());
        return Flow::Next;
    };
    PrimitiveFn fn = primitives.get(b);
    if (!fn) {
        return declined();
    }
    PrimitiveResult r = call_primitive_from_registers(fn, reg_abs(uint64_t(dest) + 1), dest + 2, c);
    switch (r.kind()) {
        case PrimitiveResult::Kind::Success:
            set_reg_abs(dest, r.value());
            return Flow::Next;
        case PrimitiveResult::Kind::Fail:
            return declined();
        case PrimitiveResult::Kind::Send: {
            Flow flow = Flow::Next;
            // A Done outcome leaves flow at Next, so the one return below serves both Done and
            // Flowed.
            if (handle_primitive_result(r, dest, flow) == PrimOutcome::Fallback) return declined();
            return flow;
        }
        default: {
            Flow flow = Flow::Next;
            // The kinds left here are Throw and SandboxViolation, which set flow in each case, so
            // the outcome need not be looked at.
            handle_primitive_result(r, dest, flow);
            return flow;
        }
    }
}

// ---- Instance variables, NEW, INIT ---------------------------------------------------

RegVM::Flow RegVM::raise_ivar_index(uint32_t class_id, uint32_t index, std::size_t count) {
    // The message counts from 1 while the instruction counts from 0: index 2 in an object with two
    // variables is reported as index 3 (it has 2).
    return raise(
        fmt::format("{} has no instance variable at index {} (it has {})", class_text(class_id), index + 1, count),
        kClassError);
}

RegVM::Flow RegVM::op_getivar_slow(uint32_t a, uint32_t c) {
    const NanValue self = frames.back().self();
    // Nil is the answer for a self that is neither an instance nor an exception, and for variables
    // of an exception after the first. An index beyond an instance's variables raises instead.
    NanValue result = NanValue::nil();
    if (RegHeapObject* o = object_at(self)) {
        if (auto* inst = o->as<RegHeapObject::Instance>()) {
            if (c >= inst->ivars.size()) return raise_ivar_index(inst->class_id, c, inst->ivars.size());
            result = inst->ivars[c];
        } else if (auto* ex = o->as<RegHeapObject::Exception>()) {
            // An exception made by the VM answers its message as its first
            // variable, like a signalled Exception instance.
            if (c == 0) {
                // The text is copied out before the allocation, which may run a collection or move
                // heap objects while ex still points into the heap.
                std::string text = ex->message;
                result = alloc_string(std::move(text));
            }
        }
    }
    reg(a) = result;
    return Flow::Next;
}

RegVM::Flow RegVM::op_setivar(uint32_t b, uint32_t c) {
    const NanValue v = reg(b);
    // This check comes before self is looked at, so a borrowed string is refused whatever self is.
    // With another kind of value, a self that is not an instance makes the store do nothing.
    if (is_borrowed_string(v)) return refuse_borrowed_store();
    if (auto* inst = object_as<RegHeapObject::Instance>(frames.back().self())) {
        if (c >= inst->ivars.size()) return raise_ivar_index(inst->class_id, c, inst->ivars.size());
        inst->ivars[c] = v;
    }
    return Flow::Next;
}

RegVM::Flow RegVM::op_new(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t cls;
    // A b of 0 selects the form with the class id in the instruction, where a c of 12 means class
    // 12, so register 0 cannot serve as the class operand. A negative id would become a huge
    // unsigned one and fail the range check; the message prints it signed.
    if (b == 0) {
        cls = static_cast<uint32_t>(int32_t(int16_t(uint16_t((b << 8) | c))));
        if (cls >= classes.size()) {
            return raise(fmt::format("NEW: invalid class_id {} (classes.len()={})", int32_t(cls), classes.size()), 0);
        }
    } else {
        NanValue r = reg(b);
        if (!r.is_class()) return raise("NEW: register does not contain a class reference", 0);
        cls = r.as_class();
        if (cls >= classes.size()) return raise(fmt::format("NEW: invalid class_id {} from register", cls), 0);
    }
    // The number of fields is taken from the class as it is now, and each starts as nil.
    RegHeapObject::Instance inst{cls, InstanceFields(classes[cls].ivar_count, NanValue::nil())};
    NanValue obj = alloc_object(std::move(inst));
    reg(a) = obj;
    return Flow::Next;
}

RegVM::Flow RegVM::op_init(uint32_t a, uint32_t b, uint32_t c) {
    const NanValue v = reg(b);
    // The object is put in its register before its initializer runs, since the expression's value
    // is the object; the initializer's own answer goes to kDiscardRegister. A value that is not an
    // instance, or whose class lacks the method, is just passed on.
    reg(a) = v;
    auto* inst = object_as<RegHeapObject::Instance>(v);
    if (!inst) return Flow::Next;
    const RegMethod& m = methods[frames.back().method];
    if (c >= m.constants.size()) throw VmPanic(fmt::format("INIT selector constant {} out of range", c));
    if (auto mi = cached_instance_bytecode(inst->class_id, m.constants[c].as_symbol())) {
        return activate_method(*mi, v, ArgSource{}, kDiscardRegister);
    }
    return Flow::Next;
}

// ---- Sends made by operators on non-numbers ------------------------------------------

RegVM::Flow RegVM::send_from_slow_path(uint32_t selector, NanValue receiver, const NanValue* args, uint32_t argc,
                                       uint32_t dest) {
    auto key = class_key_of(receiver);
    if (!key) return raise_unknown_value(receiver);
    if (auto m = lookup_bytecode_for_key(*key, selector)) {
        ArgSource src;
        // The source points at the caller's array without copying it, so the caller must keep the
        // arguments alive and rooted during the activation, as handle_primitive_result does.
        src.values = args;
        src.count = argc;
        return activate_method(*m, receiver, src, dest);
    }
    return does_not_understand_values(*key, selector, receiver, std::vector<NanValue>(args, args + argc), dest);
}

RegVM::Flow RegVM::operator_send(uint32_t selector, NanValue receiver, const NanValue* args, std::size_t argc,
                                 uint32_t dest) {
    auto key = class_key_of(receiver);
    if (!key) return raise_unknown_value(receiver);
    // Class references answer as instances of Object here.
    const uint32_t k = (*key & kClassSideBit) ? uint32_t(kClassObject) : *key;
    if (auto mi = lookup_instance_bytecode(k, selector)) {
        // Here the arguments are copied into a rooted vector, so the activation does not depend on
        // the storage the operator's caller passed in.
        GcRootedValues held(*this);
        held.values().assign(args, args + argc);
        return activate_method(*mi, receiver, ArgSource::of(held.values()), dest);
    }
    // With k and not *key, a class as receiver also gets its doesNotUnderstand: from the instance
    // side of Object, and an error names that class.
    return does_not_understand_values(k, selector, receiver, std::vector<NanValue>(args, args + argc), dest);
}

}  // namespace morlix
