/*
 * Carries calls between the VM and native plug-ins, turning language values into C argument
 * records and plug-in results back into language values. An instruction enters through
 * vm_plugin_extended, which reads its operands from registers and reaches the plug-in manager kept
 * on the VM's host state. A call converts its argument Array into malloc-owned records, runs the
 * function, converts the result and then releases the records. A refused or failed load and a
 * failed call print to stderr and answer nil.
 */
#include "vm/interp/plugin_bridge.hpp"

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "sandbox/sandbox_policy.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/builtins/host_values.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/vm_bridges.hpp"

namespace morlix {

namespace {

// Arrays nested deeper than this (a self-containing Array included) reach
// the plug-in as nil instead of recursing without end.
constexpr int kMaxArgDepth = 256;

// Value-initialising first leaves the length zero and the payload empty, so an Array record with
// no elements can be returned as it is and owns nothing.
FfiValue ffi_of(FfiTag tag) {
    FfiValue f{};
    f.tag = static_cast<uint32_t>(tag);
    return f;
}

// The depth counts the Arrays around v: with 256 of them an inner Array becomes nil, while a
// number or string at that level is still converted. The strings and blocks returned belong to the
// caller, who releases them with cleanup_ffi_value.
FfiValue to_ffi(const RegVM& vm, NanValue v, int depth) {
    if (v.is_nil()) return ffi_of(FfiTag::Nil);
    if (v.is_bool()) {
        FfiValue f = ffi_of(FfiTag::Bool);
        f.as.b = v.is_true() ? 1 : 0;
        return f;
    }
    if (v.is_int()) {
        FfiValue f = ffi_of(FfiTag::Int);
        f.as.i = v.as_int();
        return f;
    }
    if (v.is_double()) {
        FfiValue f = ffi_of(FfiTag::Float);
        f.as.f = v.as_double();
        return f;
    }
    if (auto text = vm.get_str(v)) {
        std::string_view t = *text;
        // A C reader would stop at the first NUL, so such a text is emptied as a whole rather than
        // cut short: a, NUL, b arrives as an empty string, not as a.
        if (t.find('\0') != std::string_view::npos) t = {};
        // The extra byte holds the terminator, so abc takes 4 bytes and an empty text still gets a
        // real one-byte string.
        char* copy = static_cast<char*>(std::malloc(t.size() + 1));
        if (copy == nullptr) return ffi_of(FfiTag::Nil);
        // An emptied view has a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!t.empty()) std::memcpy(copy, t.data(), t.size());
        copy[t.size()] = '\0';
        FfiValue f = ffi_of(FfiTag::CString);
        f.as.s = copy;
        return f;
    }
    if (const auto* arr = vm.object_as<RegHeapObject::Array>(v)) {
        if (depth >= kMaxArgDepth) return ffi_of(FfiTag::Nil);
        FfiValue f = ffi_of(FfiTag::Array);
        const std::size_t n = arr->elements.size();
        if (n == 0) return f;
        auto* block = static_cast<FfiValue*>(std::calloc(n, sizeof(FfiValue)));
        if (block == nullptr) return ffi_of(FfiTag::Nil);
        for (std::size_t i = 0; i < n; ++i) block[i] = to_ffi(vm, arr->elements[i], depth + 1);
        f.as.array = block;
        f.len = n;
        return f;
    }
    return ffi_of(FfiTag::Nil);
}

// The arguments of one call, released when the call is over.
struct FfiArgs {
    std::vector<FfiValue> values;
    // Runs on each way out of plugin_call, including the error return. The records need a single
    // owner, since a copy of this struct would free the same blocks twice.
    ~FfiArgs() {
        for (FfiValue& v : values) cleanup_ffi_value(v);
    }
};

NanValue strings_array(RegVM& vm, const std::vector<std::string>& texts) {
    GcRootedValues values(vm);
    // Each alloc_string may collect, and the strings already made are reachable only through the
    // rooted list.
    for (const std::string& t : texts) values.push_back(vm.alloc_string(t));
    return prim::array_from_rooted(vm, values);
}

// Created on first use, even by a mere listing, and then kept on the host so that later
// instructions see the plug-ins loaded earlier.
PluginManager& manager(RegVM& vm) {
    if (!vm.host->plugins) vm.host->plugins = std::make_shared<PluginManager>();
    return *vm.host->plugins;
}

// A register past the end reads as nil, which the callers then treat like any other operand of the
// wrong kind.
NanValue operand(const RegVM& vm, uint32_t reg) {
    return reg < vm.registers.size() ? vm.registers[reg] : NanValue::nil();
}

NanValue plugin_load(RegVM& vm, NanValue name_value) {
    auto text = vm.get_str(name_value);
    if (!text) return NanValue::nil();
    const std::string name(*text);
    // The policy is asked before the manager, because loading a native library can already run its
    // initialisers.
    if (!vm.host->sandbox->plugin.can_load(name)) {
        fmt::print(stderr, "{}\n", SandboxError::plugin_load(name).to_string());
        return NanValue::nil();
    }
    auto r = manager(vm).load(name, vm.host->plugin_base_dir);
    if (auto* e = std::get_if<PluginError>(&r)) {
        fmt::print(stderr, "Plugin load error: {}\n", e->to_string());
        return NanValue::nil();
    }
    return vm.alloc_string(std::get<const Plugin*>(r)->name());
}

// Takes three consecutive registers: plug-in name, function name and argument Array. If the third
// is not an Array, the function is called with no arguments.
NanValue plugin_call(RegVM& vm, uint32_t first) {
    auto plugin = vm.get_str(operand(vm, first));
    auto function = vm.get_str(operand(vm, first + 1));
    if (!plugin || !function) return NanValue::nil();
    const std::string plugin_name(*plugin);
    const std::string function_name(*function);
    FfiArgs args;
    args.values = convert_to_ffi_args(vm, operand(vm, first + 2));
    auto r = manager(vm).call_safe(plugin_name, function_name, args.values.data(), args.values.size());
    if (auto* e = std::get_if<PluginError>(&r)) {
        fmt::print(stderr, "Plugin call error: {}\n", e->to_string());
        return NanValue::nil();
    }
    return convert_from_safe_value(vm, std::get<SafeValue>(r));
}

NanValue plugin_functions(RegVM& vm, NanValue name_value) {
    auto text = vm.get_str(name_value);
    if (!text) return NanValue::nil();
    const Plugin* p = manager(vm).get(*text);
    if (p == nullptr) return NanValue::nil();
    return strings_array(vm, p->functions());
}

}  // namespace

FfiValue nanvalue_to_ffi(const RegVM& vm, NanValue v) {
    return to_ffi(vm, v, 0);
}

std::vector<FfiValue> convert_to_ffi_args(const RegVM& vm, NanValue v) {
    std::vector<FfiValue> out;
    if (const auto* arr = vm.object_as<RegHeapObject::Array>(v)) {
        out.reserve(arr->elements.size());
        // Each element starts again at depth 0, so the argument Array itself does not count
        // towards the nesting limit.
        for (NanValue e : arr->elements) out.push_back(nanvalue_to_ffi(vm, e));
    }
    return out;
}

void cleanup_ffi_value(FfiValue& v) {
    switch (FfiTag(v.tag)) {
        case FfiTag::CString: std::free(const_cast<char*>(v.as.s)); break;
        case FfiTag::Array:
            if (v.as.array != nullptr && v.len != 0) {
                for (std::size_t i = 0; i < v.len; ++i) cleanup_ffi_value(v.as.array[i]);
                std::free(v.as.array);
            }
            break;
        default: break;
    }
    // Resetting the record to nil makes a second cleanup of it harmless.
    v = ffi_of(FfiTag::Nil);
}

NanValue convert_from_safe_value(RegVM& vm, const SafeValue& v) {
    return std::visit(
        [&](const auto& x) -> NanValue {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return NanValue::nil();
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return vm.new_integer(x);
            } else if constexpr (std::is_same_v<T, double>) {
                return host_float(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                return NanValue::boolean(x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return vm.alloc_string(x);
            } else if constexpr (std::is_same_v<T, SafeArray>) {
                GcRootedValues elems(vm);
                for (const SafeValue& e : x) {
                    const NanValue ev = convert_from_safe_value(vm, e);
                    elems.push_back(ev);
                }
                return prim::array_from_rooted(vm, elems);
            } else {
                // Rooted before any value is converted, since those conversions allocate and may
                // collect.
                GcRoot dict(vm, vm.alloc_object(RegHeapObject::Dictionary{}));
                for (const SafeMapEntry& e : x) {
                    const NanValue ev = convert_from_safe_value(vm, e.value);
                    // The dictionary is fetched again through its root for each entry, after the
                    // value is made, so no pointer to it is held across an allocation. A repeated
                    // key keeps its last value: a=1 then a=2 leaves 2.
                    vm.object_as<RegHeapObject::Dictionary>(dict.get())->map.insert_or_assign(DictKey::str(e.key), ev);
                }
                return dict.get();
            }
        },
        v.v);
}

NanValue vm_plugin_extended(RegVM& vm, uint32_t sub_op, uint32_t first_operand) {
    switch (Ext(sub_op)) {
        case Ext::PLUGINLOAD: return plugin_load(vm, operand(vm, first_operand));
        // Receives the register index rather than a value, because it reads two more operands
        // after the first.
        case Ext::PLUGINCALL: return plugin_call(vm, first_operand);
        case Ext::PLUGINLIST: return strings_array(vm, manager(vm).list());
        case Ext::PLUGINFUNCTIONS: return plugin_functions(vm, operand(vm, first_operand));
        default: return NanValue::nil();
    }
}

}  // namespace morlix
