// The shared converter between language values and the data formats' trees.
#include "vm/primitives/data_convert.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "vm/object/heap.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/object/printing.hpp"
#include "vm/interp/reg_vm.hpp"
#include "text/utf8.hpp"

namespace morlix::prim {

// Only NaN inputs are replaced; infinities and signed zeros pass through unchanged.
NanValue float_from_outside(double d) {
    if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
    return NanValue::from_double(d);
}

std::optional<std::string> large_integer_digits(const RegVM& vm, NanValue v) {
    const auto* big = vm.object_as<RegHeapObject::LargeInteger>(v);
    if (!big) return std::nullopt;
    return big->value.get_str();
}

std::optional<std::string> symbol_or_character_text(const RegVM& vm, NanValue v) {
    if (v.is_symbol()) {
        const uint32_t id = v.as_symbol();
        // An id past the end of the name table gives nothing instead of reading out of bounds.
        if (id < vm.symbol_names.size()) return vm.symbol_names[id];
        return std::nullopt;
    }
    if (const auto* c = vm.object_as<RegHeapObject::Character>(v)) {
        std::string s;
        utf8::append(s, c->code_point);
        return s;
    }
    return std::nullopt;
}

namespace {

// Fills `out` depth first. False means only that the nesting limit was hit; a value with no data
// form still succeeds, as Other.
bool to_data(const RegVM& vm, NanValue v, uint32_t depth, DataNode& out) {
    using K = DataNode::Kind;
    if (v.is_nil()) return out.kind = K::Nil, true;
    if (v.is_bool()) {
        out.kind = K::Bool;
        out.boolean = v.is_true();
        return true;
    }
    if (v.is_int()) {
        out.kind = K::Int;
        out.integer = v.as_int();
        return true;
    }
    if (v.is_double()) {
        out.kind = K::Float;
        out.number = v.as_double();
        return true;
    }
    if (auto s = vm.get_str(v)) {
        out.kind = K::Text;
        out.text.assign(*s);
        return true;
    }
    // Must run before the container test below, where a Character would fall through to Other and
    // lose its text.
    if (auto text = symbol_or_character_text(vm, v)) {
        out.kind = K::Text;
        out.text = std::move(*text);
        return true;
    }
    const RegHeapObject* o = vm.object_at(v);
    if (!o) return out.kind = K::Other, true;
    if (const auto* big = o->as<RegHeapObject::LargeInteger>()) {
        out.kind = K::BigInt;
        out.text = big->value.get_str();
        return true;
    }
    const auto elements = sequence_elements(*o);
    const auto* dict = o->as<RegHeapObject::Dictionary>();
    if (!elements && !dict) return out.kind = K::Other, true;
    // A self-containing value nests without end and stops here too.
    if (depth >= kMaxDataDepth) return false;
    if (elements) {
        out.kind = K::List;
        const std::size_t n = elements->size();
        out.list.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Re-read: the elements never move while nothing allocates.
            if (!to_data(vm, (*elements)[i], depth + 1, out.list[i])) return false;
        }
        return true;
    }
    out.kind = K::Map;
    out.map.reserve(dict->map.size());
    for (const auto& entry : dict->map) {
        // The pair is added first and its node filled in place; the recursion grows only that
        // node's own members, so the reference stays valid.
        out.map.emplace_back(dict_key_text(vm, entry.key), DataNode{});
        if (!to_data(vm, entry.value, depth + 1, out.map.back().second)) return false;
    }
    // Names b, a, b with values 1, 2, 3 become a=2, b=3.
    sort_unique_members(out.map);
    return true;
}

}  // namespace

std::optional<DataNode> value_to_data(const RegVM& vm, NanValue v) {
    DataNode out;
    // A failed walk leaves a partly filled tree, which is dropped here.
    if (!to_data(vm, v, 0, out)) return std::nullopt;
    return out;
}

// Needs an open list. With five values on the stack and a mark at 3, the last two become the Array
// and the stack ends with four, so the enclosing container sees one value.
void ValueBuilder::end_list() {
    const Mark m = marks_.back();
    marks_.pop_back();
    auto& values = stack_.values();
    std::vector<NanValue> elements(values.begin() + std::ptrdiff_t(m.start), values.end());
    // The new Array's elements are traced if this allocation collects.
    NanValue arr = vm_.alloc_object(RegHeapObject::Array{std::move(elements)});
    // Shrinking waits until the allocation is done, so the stack still roots the elements during
    // it.
    values.resize(m.start);
    values.push_back(arr);
}

void ValueBuilder::end_map() {
    const Mark m = marks_.back();
    marks_.pop_back();
    // Lists add no entry to `names_`, so its back belongs to the innermost open map.
    std::vector<std::string> names = std::move(names_.back());
    names_.pop_back();
    auto& values = stack_.values();
    DictMap map;
    const std::size_t n = values.size() - m.start;
    // Names and values pair by position, and a surplus on either side is ignored. A repeated name
    // takes the later value.
    for (std::size_t i = 0; i < n && i < names.size(); ++i) {
        map.insert_or_assign(DictKey::str(std::move(names[i])), values[m.start + i]);
    }
    NanValue dict = vm_.alloc_object(RegHeapObject::Dictionary{std::move(map)});
    values.resize(m.start);
    values.push_back(dict);
}

namespace {
thread_local std::string g_read_failure;
}

void set_read_failure(std::string reason) { g_read_failure = std::move(reason); }
// The reference follows this thread's later `set_read_failure` calls, and reading does not clear
// the text.
const std::string& read_failure() { return g_read_failure; }

}  // namespace morlix::prim
