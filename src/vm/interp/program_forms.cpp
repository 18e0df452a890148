// Compiled-in selectors sent to a program's own method.
//
// The compiler open-codes a fixed list of selectors (vm/interp/open_coded.hpp)
// whatever the receiver: operators, not, odd, at:, padLeft:with:, to: and the
// others.  Their instructions handle builtin receivers on their fast paths
// and never look here; on their slow paths they first ask
// program_form_method, and when the receiver is an instance of a class of
// the program (or of a library module) that defines the selector, itself or
// through a superclass of the program, or such a class whose class side
// defines it, the message is sent and its answer is the form's value.  The
// walk stops at the first builtin class: the library's methods on builtin
// classes are the builtin behaviour, which the instruction computes itself.
// A builtin class as the receiver is the exception: what its class side
// binds or defines itself (`Env at:`) is sent, as where the class is named.
#include <algorithm>

#include "vm/object/equality.hpp"
#include "vm/object/gc_roots.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/program_forms.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

namespace {

// Cache words (RegVM::program_form_cache_).
constexpr uint32_t kFormUnknown = 0;
constexpr uint32_t kFormNone = 1;
constexpr uint32_t kFormBias = 2;

}  // namespace

std::optional<uint32_t> RegVM::program_form_method(NanValue receiver, OpenSel s) {
    uint32_t cls;
    bool class_side;
    if (receiver.is_object()) {
        if (receiver.as_index() >= heap.size()) return std::nullopt;
        const auto* inst = heap[receiver.as_index()].as<RegHeapObject::Instance>();
        if (!inst) return std::nullopt;
        cls = inst->class_id;
        class_side = false;
    } else if (receiver.is_class()) {
        cls = receiver.as_class() & ~kClassSideBit;
        class_side = true;
    } else {
        return std::nullopt;
    }
    if (cls < kBuiltinClassCount || cls >= classes.size()) return std::nullopt;
    const std::size_t slot = (std::size_t(cls) * 2 + (class_side ? 1 : 0)) * kOpenSelCount + std::size_t(s);
    if (slot >= program_form_cache_.size()) program_form_cache_.resize(classes.size() * 2 * kOpenSelCount, kFormUnknown);
    uint32_t& word = program_form_cache_[slot];
    if (word == kFormUnknown) {
        const uint32_t selector = open_selector(s);
        word = kFormNone;
        // A class chain is at most as long as the class table.
        std::optional<uint32_t> c = cls;
        for (std::size_t steps = 0; c && *c >= kBuiltinClassCount && *c < classes.size() && steps < classes.size();
             ++steps) {
            const RegClass& rc = classes[*c];
            const auto& map = class_side ? rc.class_methods : rc.methods;
            if (auto it = map.find(selector); it != map.end() && it->second < methods.size()) {
                word = it->second + kFormBias;
                break;
            }
            c = rc.superclass;
        }
    }
    if (word == kFormNone) return std::nullopt;
    return word - kFormBias;
}

bool RegVM::defer_to_program_method(NanValue receiver, OpenSel s, std::initializer_list<NanValue> args,
                                    uint32_t dest, Flow& flow) {
    if (!receiver.is_object_or_class()) return false;
    if (receiver.is_class() && (receiver.as_class() & ~kClassSideBit) < kBuiltinClassCount) {
        return defer_to_builtin_class_side(receiver, s, args, dest, flow);
    }
    const std::optional<uint32_t> method = program_form_method(receiver, s);
    if (!method) return false;
    ArgSource src;
    src.values = args.begin();
    src.count = static_cast<uint32_t>(args.size());
    flow = activate_method(*method, receiver, src, dest);
    return true;
}

// A builtin class whose class side binds or defines a compiled-in selector
// itself (`Env at:`, `Env at:put:`, or a class-side method that a program
// adds to a builtin class) answers the message as the send written with the
// class's name does; Object's instance side, which every class inherits,
// does not count.
bool RegVM::defer_to_builtin_class_side(NanValue receiver, OpenSel s, std::initializer_list<NanValue> args,
                                        uint32_t dest, Flow& flow) {
    const uint32_t selector = open_selector(s);
    const std::optional<MethodEntry> entry =
        unified_methods.lookup_own_class_method(receiver.as_class() & ~kClassSideBit, selector);
    if (!entry) return false;
    const uint32_t argc = static_cast<uint32_t>(args.size());
    if (entry->is_bytecode()) {
        ArgSource src;
        src.values = args.begin();
        src.count = argc;
        flow = activate_method(entry->index, receiver, src, dest);
        return true;
    }
    // The arguments stay rooted while the primitive runs, for the fallback.
    GcRootedValues held(*this);
    held.values().assign(args.begin(), args.end());
    if (PrimitiveFn fn = primitives.get(entry->index)) {
        PrimitiveResult res = call_primitive(fn, receiver, held.values().data(), argc);
        flow = Flow::Next;
        const PrimOutcome out = handle_primitive_result(res, dest, flow);
        if (out != PrimOutcome::Fallback) return true;
    }
    // A primitive that declines: a Smalltalk method of the selector, or
    // doesNotUnderstand:, as for the send.
    flow = send_from_slow_path(selector, receiver, held.values().data(), argc, dest);
    return true;
}

// ---- = of collections holding values that answer = themselves -------------
//
// = of two Arrays or two OrderedCollections compares them element by element,
// each element of the receiver receiving = with the element of the argument
// at the same index.  The instruction walks builtin elements itself; once the
// walk meets an element whose class of the program defines = (at any depth
// through Arrays and OrderedCollections), = is sent element by element from
// the start by the library's hasEqualElements:, whose sends come back here
// for nested collections.  Such a nesting deeper than kEqualityDepth (a
// cycle, say) compares false, as any deeper structure does.

const std::function<bool(NanValue)>& RegVM::answers_equal_test() {
    if (!answers_equal_) {
        answers_equal_ = [this](NanValue v) { return program_form_method(v, OpenSel::Equal).has_value(); };
    }
    return answers_equal_;
}

std::optional<bool> RegVM::equal_unless_program(NanValue x, NanValue y) {
    return values_equal_unless(*this, x, y, answers_equal_test());
}

RegVM::Flow RegVM::equal_by_elements(bool equal, NanValue x, NanValue y, uint32_t dest) {
    ArgSource src;
    src.values = &y;
    src.count = 1;
    if (!equal) {
        // The library's ~=, the negation of =, which comes back here.
        if (auto m = lookup_instance_bytecode(kClassObject, open_selector(OpenSel::NotEqual))) {
            return activate_method(*m, x, src, dest);
        }
    } else {
        if (element_equality_selector_ == kUnsetSelector) {
            auto it = std::find(symbol_names.begin(), symbol_names.end(), "hasEqualElements:");
            if (it != symbol_names.end()) element_equality_selector_ = static_cast<uint32_t>(it - symbol_names.begin());
        }
        const uint32_t cls = object_as<RegHeapObject::Array>(x) ? kClassArray : kClassOrderedCollection;
        std::optional<uint32_t> m;
        if (element_equality_selector_ != kUnsetSelector) m = lookup_instance_bytecode(cls, element_equality_selector_);
        if (m) {
            const auto depth = std::count_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.method == *m; });
            if (depth < kEqualityDepth) return activate_method(*m, x, src, dest);
            set_reg_abs(dest, NanValue::boolean(false));
            return Flow::Next;
        }
    }
    // Without the library: by value.
    set_reg_abs(dest, NanValue::boolean(values_equal(*this, x, y) == equal));
    return Flow::Next;
}

}  // namespace morlix
