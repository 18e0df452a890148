// Minimal printing until the full printing support lands (this file is
// replaced by printing.cpp).
#include <fmt/format.h>

#include "vm/heap.hpp"
#include "vm/printing.hpp"
#include "vm/reg_vm.hpp"

namespace morlix {

// Gives the shortest digits that read back as the same double, so 0.1 prints as 0.1 and not with a
// long tail.
std::string format_double(double d) {
    return fmt::format("{}", d);
}

// Works from the value's own bits with no VM at hand, so a heap object shows only its index. A
// value that passes no test ends as its raw bits in hex.
std::string debug_value_string(NanValue v) {
    if (v.is_nil()) return "nil";
    if (v.is_true()) return "true";
    if (v.is_false()) return "false";
    if (v.is_int()) return std::to_string(v.as_int());
    if (v.is_double()) return format_double(v.as_double());
    if (v.is_object()) return fmt::format("<object:{}>", v.as_index());
    if (v.is_symbol()) return fmt::format("#sym:{}", v.as_symbol());
    if (v.is_class()) return fmt::format("<class:{}>", v.as_class());
    return fmt::format("<unknown:0x{:x}>", v.bits());
}

// Strings and heap objects are looked up in the VM, and a failed lookup gives a placeholder text,
// not an error. Other values, apart from classes, fall through to debug_value_string.
std::string format_value(const RegVM& vm, NanValue v) {
    if (v.is_string()) {
        auto s = vm.get_str(v);
        return s ? fmt::format("'{}'", *s) : "<invalid string>";
    }
    if (v.is_object()) {
        const RegHeapObject* o = vm.object_at(v);
        if (!o) return "<invalid object>";
        if (auto s = o->as_str()) return fmt::format("'{}'", *s);
        if (auto* i = o->as<RegHeapObject::Instance>()) return fmt::format("<Instance:{}>", i->class_id);
        if (auto* e = o->as<RegHeapObject::Exception>()) return fmt::format("<Exception: {}>", e->message);
        return fmt::format("<object kind {}>", int(o->kind()));
    }
    // Has to precede the fallback, which would write the same class as <class:7> instead of
    // <Class:7>.
    if (v.is_class()) return fmt::format("<Class:{}>", v.as_class());
    return debug_value_string(v);
}

// Text comes out bare here, abc, where format_value would quote it, 'abc'.
std::string value_to_print_string(const RegVM& vm, NanValue v) {
    if (auto s = vm.get_str(v)) return std::string(*s);
    return format_value(vm, v);
}

std::string value_as_string(const RegVM& vm, NanValue v) {
    // The bound check keeps an index without a name from reading past the table; such a symbol
    // takes the general path below.
    if (v.is_symbol() && v.as_symbol() < vm.symbol_names.size()) return vm.symbol_names[v.as_symbol()];
    return value_to_print_string(vm, v);
}

std::optional<std::string> get_str_or_char(const RegVM& vm, NanValue v) {
    if (auto s = vm.get_str(v)) return std::string(*s);
    return std::nullopt;
}

// The result is null for every string, so callers must manage without offsets.
std::shared_ptr<const std::vector<uint32_t>> get_char_offsets(RegVM&, const std::shared_ptr<const std::string>&) {
    return nullptr;
}

}  // namespace morlix
