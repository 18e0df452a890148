/*
 * Gives the primitives common ways to read their arguments and to answer when a host call is
 * interrupted or runs out of descriptors. The readers try the string table, then heap strings,
 * then in some cases symbols or characters, and give nothing when no form fits. The interruptible
 * template in the header first asks for the watched flag and, when it is set, replaces a nil
 * answer by the interrupted one.
 */
#include "vm/primitives/prim_helpers.hpp"

#include <algorithm>

#include "text/utf8.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::prim {

const std::atomic<bool>* interrupt_watch(const RegVM& vm) {
    const HostState& h = *vm.host;
    // A handler counts when its value resolves to a Block; any other value leaves the call
    // unwatched unless pause_on_interrupt is set.
    const bool handled = h.interrupt_handler && vm.object_as<RegHeapObject::Block>(*h.interrupt_handler) != nullptr;
    return (handled || h.pause_on_interrupt) ? h.interrupt_flag.get() : nullptr;
}

PrimitiveResult interrupted_call(RegVM& vm) {
    const auto& names = vm.symbol_names;
    const auto it = std::find(names.begin(), names.end(), "yourself");
    if (it != names.end()) {
        // A selector is the position of its name in symbol_names. If the name or its method is not
        // found, the answer is plain nil without a frame.
        const auto selector = static_cast<uint32_t>(it - names.begin());
        if (auto m = vm.lookup_instance_bytecode(kClassUndefinedObject, selector)) {
            return PrimitiveResult::Send({}, MethodEntry::bytecode(*m), NanValue::nil());
        }
    }
    return PrimitiveResult::Success(NanValue::nil());
}

bool failed_for_retry(const PrimitiveResult& r) {
    switch (r.kind()) {
        case PrimitiveResult::Kind::Fail:
        case PrimitiveResult::Kind::Throw: return true;
        // Success with true, a number or an object stands, even if errno reports exhaustion.
        case PrimitiveResult::Kind::Success: return r.value().is_nil() || r.value().is_false();
        default: return false;
    }
}

bool is_borrowed(const RegVM& vm, NanValue v) {
    const auto* s = vm.object_as<RegHeapObject::HeapString>(v);
    return s != nullptr && s->borrowed;
}

PrimitiveResult borrowed_refusal() { return PrimitiveResult::Throw(kBorrowedMessage, 0); }

std::optional<StrWindow> string_window(const RegVM& vm, NanValue v) {
    if (v.is_string()) {
        if (v.as_index() >= vm.strings.size()) return std::nullopt;
        const StringObject& s = vm.strings[v.as_index()];
        StrBuffer buffer = s.shared_buffer();
        // view() dereferences the buffer, so an absent one becomes an empty string, not a null
        // pointer.
        if (!buffer) return StrWindow{std::make_shared<const std::string>(), 0, 0};
        return StrWindow{std::move(buffer), s.buffer_start(), s.length()};
    }
    if (const auto* h = vm.object_as<RegHeapObject::HeapString>(v)) {
        if (!h->buffer) return StrWindow{std::make_shared<const std::string>(), 0, 0};
        // Sharing the buffer keeps its bytes alive after the HeapString itself is gone.
        return StrWindow{h->buffer, h->start, h->length};
    }
    // A Symbol reads as its name, from a buffer of its own.
    if (v.is_symbol()) {
        auto name = vm.get_text(v);
        if (!name) return std::nullopt;
        return StrWindow{std::make_shared<const std::string>(*name), 0, static_cast<uint32_t>(name->size())};
    }
    return std::nullopt;
}

std::optional<std::string> text_or_char(const RegVM& vm, NanValue v) {
    if (auto t = vm.get_text(v)) return std::string(*t);
    if (const auto* c = vm.object_as<RegHeapObject::Character>(v)) return utf8::encode(c->code_point);
    return std::nullopt;
}

std::optional<char32_t> extract_char(const RegVM& vm, NanValue v) {
    if (const auto* c = vm.object_as<RegHeapObject::Character>(v)) return c->code_point;
    if (auto t = vm.get_str(v)) {
        // Checked first, so first_char gets at least one byte.
        if (t->empty()) return std::nullopt;
        return unicode::first_char(*t);
    }
    return std::nullopt;
}

std::string_view class_name_text(const RegVM& vm, uint32_t id) {
    if (id < vm.classes.size()) {
        uint32_t sym = vm.classes[id].name;
        // A name symbol outside the table falls through to the builtin names.
        if (sym < vm.symbol_names.size()) return vm.symbol_names[sym];
    }
    if (id < kBuiltinClassCount) return builtin_class_name(id);
    return {};
}

NanValue array_from_rooted(RegVM& vm, GcRootedValues& values) {
    // The new Array's elements are traced by the allocation itself.
    return vm.new_array(values.values());
}

}  // namespace morlix::prim
