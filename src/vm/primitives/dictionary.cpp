// Dictionary and Set primitives: insertion-ordered hash tables keyed by
// DictKey.
#include <vector>

#include "vm/primitives/prim_helpers.hpp"

namespace morlix::prim {

namespace {

using Dictionary = RegHeapObject::Dictionary;
using Set = RegHeapObject::Set;

// An instance of a class of the program (or of a library module), whose class
// may answer = itself: includes: declines, and the library's method sends =.
bool is_program_instance(const RegVM& vm, NanValue v) {
    // object_as gives null for a value of another kind, so numbers, strings and the like answer
    // false. Class ids from kBuiltinClassCount upward are the ones counted as the program's.
    const auto* inst = vm.object_as<RegHeapObject::Instance>(v);
    return inst != nullptr && inst->class_id >= kBuiltinClassCount;
}

// Reads keys back as values into `out`, in order.  Keys that need no new
// object are placed first; string, Character and beyond-32-bit integer keys
// are made afterwards, so that a collection started by one of those
// allocations rewrites every value already in `out` (a rooted vector).
void keys_to_values(RegVM& vm, const std::vector<DictKey>& keys, GcRootedValues& out,
                    std::size_t stride = 1, std::size_t offset = 0) {
    // Indexes, not values, are kept for the second pass, so each late key still lands in its own
    // slot and the order of `keys` is preserved.
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const DictKey& k = keys[i];
        // An integer key is deferred only outside the 32-bit range: 3'000'000'000 exceeds
        // INT32_MAX (2'147'483'647) and waits, while 7 is placed at once.
        bool needs_object = k.kind() == DictKey::Kind::Str || k.kind() == DictKey::Kind::Char ||
                            k.kind() == DictKey::Kind::BigInt ||
                            (k.kind() == DictKey::Kind::Int &&
                             (k.as_int() < INT32_MIN || k.as_int() > INT32_MAX));
        if (needs_object) {
            pending.push_back(i);
        } else {
            // The caller must have sized `out` already, as nothing here grows it. Key i goes to
            // slot i * stride + offset: with stride 2 and offset 0, key 3 lands in slot 6 and slot
            // 7 is left alone. Keys that refer to existing objects have to be placed in this pass,
            // because `keys` itself is not rooted and would not be rewritten by a collection.
            out.values()[i * stride + offset] = k.to_value_without_alloc();
        }
    }
    for (std::size_t i : pending) {
        NanValue v = vm.dict_key_to_value(keys[i]);  // may collect: `out` is rewritten
        out.values()[i * stride + offset] = v;
    }
}

// ---- Dictionary ---------------------------------------------------------------

PrimitiveResult prim_dict_new(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(vm.alloc_object(Dictionary{}));
}

// A missing key answers nil, the same as a key stored with nil; prim_dict_has_key tells the two
// apart.
PrimitiveResult prim_dict_at(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1 || !receiver.is_object()) return PrimitiveResult::Fail();
    const auto* d = vm.object_as<Dictionary>(receiver);
    if (!d) return PrimitiveResult::Fail();
    const NanValue* v = vm.with_dict_key(args[0], [&](const auto& k) { return d->map.find(k); });
    // The value is copied out of the map at once, because the pointer from find is only good while
    // the map stays unchanged.
    return PrimitiveResult::Success(v ? *v : NanValue::nil());
}

PrimitiveResult prim_dict_at_put(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                 std::size_t argc) {
    if (argc < 2 || !receiver.is_object()) return PrimitiveResult::Fail();
    // Both key and value are tested before anything is stored, so a refusal leaves the Dictionary
    // as it was.
    if (is_borrowed(vm, args[0]) || is_borrowed(vm, args[1])) return borrowed_refusal();
    // The key is built before the Dictionary pointer is fetched, so the pointer is not held across
    // that call.
    DictKey key = vm.to_dict_key(args[0]);
    auto* d = vm.object_as<Dictionary>(receiver);
    if (!d) return PrimitiveResult::Fail();
    // An existing key gets the new value in place of the old one, and the primitive answers the
    // value stored, not the Dictionary.
    d->map.insert_or_assign(std::move(key), args[1]);
    return PrimitiveResult::Success(args[1]);
}

PrimitiveResult prim_dict_keys(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* d = vm.object_as<Dictionary>(receiver);
    if (!d) return PrimitiveResult::Fail();
    // The keys are copied out first, so the map is no longer read once the allocations below begin
    // and may move objects.
    std::vector<DictKey> keys;
    keys.reserve(d->map.size());
    for (const auto& e : d->map) keys.push_back(e.key);
    GcRootedValues values(vm);
    // Filling with nil gives keys_to_values its slots and means a collection during its second
    // pass sees only proper values.
    values.values().assign(keys.size(), NanValue::nil());
    keys_to_values(vm, keys, values);
    return PrimitiveResult::Success(array_from_rooted(vm, values));
}

PrimitiveResult prim_dict_size(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* d = vm.object_as<Dictionary>(receiver);
    if (!d) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(vm.new_integer(static_cast<int64_t>(d->map.size())));
}

PrimitiveResult prim_dict_has_key(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                  std::size_t argc) {
    if (argc < 1 || !receiver.is_object()) return PrimitiveResult::Fail();
    const auto* d = vm.object_as<Dictionary>(receiver);
    if (!d) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(
        NanValue::boolean(vm.with_dict_key(args[0], [&](const auto& k) { return d->map.contains(k); })));
}

PrimitiveResult prim_dict_remove(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                 std::size_t argc) {
    if (argc < 1 || !receiver.is_object()) return PrimitiveResult::Fail();
    auto* d = vm.object_as<Dictionary>(receiver);
    if (!d) return PrimitiveResult::Fail();
    // The result of erase is dropped: removing an absent key is no error, and the receiver is
    // answered either way.
    vm.with_dict_key(args[0], [&](const auto& k) { return d->map.erase(k); });
    return PrimitiveResult::Success(receiver);
}

PrimitiveResult prim_dict_values(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* d = vm.object_as<Dictionary>(receiver);
    if (!d) return PrimitiveResult::Fail();
    // A plain vector is enough here, since nothing is allocated on the VM heap between copying the
    // values and new_array taking them.
    std::vector<NanValue> values;
    values.reserve(d->map.size());
    for (const auto& e : d->map) values.push_back(e.value);
    // The new Array's elements are traced by its own allocation.
    return PrimitiveResult::Success(vm.new_array(std::move(values)));
}

// The class named "Association" (the first in class-id order), if any.
std::optional<uint32_t> association_class(const RegVM& vm) {
    // The scan runs anew on each call and compares names, so the id is not tied to a fixed class
    // number.
    for (uint32_t id = 0; id < vm.classes.size(); ++id) {
        if (class_name_text(vm, id) == "Association") return id;
    }
    return std::nullopt;
}

// Answers an Array with one pair per entry. It works in two stages: first everything is copied
// from the map into `kv`, then the pairs are allocated one by one from there, without going back
// to the map.
PrimitiveResult prim_dict_keys_and_values(RegVM& vm, const NanValue& receiver, const NanValue*,
                                          std::size_t) {
    const auto* d = vm.object_as<Dictionary>(receiver);
    if (!d) return PrimitiveResult::Fail();
    // Keys and values side by side in one rooted vector: [k0, v0, k1, v1, ...].
    std::vector<DictKey> keys;
    GcRootedValues kv(vm);
    // Three entries need six slots. The even ones stay nil until keys_to_values fills them.
    kv.values().assign(d->map.size() * 2, NanValue::nil());
    std::size_t i = 0;
    for (const auto& e : d->map) {
        keys.push_back(e.key);
        // Every value is in its rooted odd slot before the first allocation, which comes only with
        // the keys.
        kv.values()[i * 2 + 1] = e.value;
        ++i;
    }
    // Stride 2 with offset 0 writes the even slots only, so the values already placed are kept.
    keys_to_values(vm, keys, kv, 2, 0);

    std::optional<uint32_t> assoc = association_class(vm);
    std::size_t ivars = 2;
    // At least two fields are needed for the writes to fields[0] and fields[1]. A class that
    // declares more, say 4, gets its full count, with the last two left nil.
    if (assoc && vm.classes[*assoc].ivar_count > 2) ivars = vm.classes[*assoc].ivar_count;
    GcRootedValues pairs(vm);
    for (std::size_t n = 0; n < keys.size(); ++n) {
        // Read the pair from the rooted vector at each step: the previous
        // allocation may have renumbered it.
        NanValue k = kv[n * 2], v = kv[n * 2 + 1];
        NanValue pair;
        if (assoc) {
            std::vector<NanValue> fields(ivars, NanValue::nil());
            fields[0] = k;
            fields[1] = v;
            pair = vm.alloc_object(RegHeapObject::Instance{*assoc, std::move(fields)});
        } else {
            // Without an Association class, each pair is a two-element Array with the key first.
            pair = vm.new_array({k, v});
        }
        // Each finished pair is rooted before the next is allocated; otherwise the next allocation
        // could collect it.
        pairs.push_back(pair);
    }
    return PrimitiveResult::Success(array_from_rooted(vm, pairs));
}

// ---- Set -------------------------------------------------------------------------

PrimitiveResult prim_set_new(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(vm.alloc_object(Set{}));
}

// Answers the Set itself, whether or not the element was already there. As in prim_dict_at_put,
// the key is made before the Set pointer is fetched.
PrimitiveResult prim_set_add(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1 || !receiver.is_object()) return PrimitiveResult::Fail();
    if (is_borrowed(vm, args[0])) return borrowed_refusal();
    DictKey key = vm.to_dict_key(args[0]);
    auto* s = vm.object_as<Set>(receiver);
    if (!s) return PrimitiveResult::Fail();
    s->set.insert(std::move(key));
    return PrimitiveResult::Success(receiver);
}

PrimitiveResult prim_set_includes(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                  std::size_t argc) {
    if (argc < 1 || !receiver.is_object()) return PrimitiveResult::Fail();
    if (is_program_instance(vm, args[0])) return PrimitiveResult::Fail();  // its own =
    const auto* s = vm.object_as<Set>(receiver);
    if (!s) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(
        NanValue::boolean(vm.with_dict_key(args[0], [&](const auto& k) { return s->set.contains(k); })));
}

PrimitiveResult prim_set_size(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* s = vm.object_as<Set>(receiver);
    if (!s) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(vm.new_integer(static_cast<int64_t>(s->set.size())));
}

PrimitiveResult prim_set_remove(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                std::size_t argc) {
    if (argc < 1 || !receiver.is_object()) return PrimitiveResult::Fail();
    auto* s = vm.object_as<Set>(receiver);
    if (!s) return PrimitiveResult::Fail();
    // An absent element is ignored, as in prim_dict_remove.
    vm.with_dict_key(args[0], [&](const auto& k) { return s->set.erase(k); });
    return PrimitiveResult::Success(receiver);
}

// Picks the rule inside set_algebra at compile time, giving each operation its own function for
// the table.
enum class SetOp { Union, Intersection, Difference };

template <SetOp Op>
PrimitiveResult set_algebra(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    const auto* a = vm.object_as<Set>(receiver);
    // A missing argument and one that is not a Set both leave `b` null, and both Fail.
    const auto* b = argc >= 1 ? vm.object_as<Set>(args[0]) : nullptr;
    if (!a || !b) return PrimitiveResult::Fail();
    // The result is a separate Set, so neither operand changes and a Set may be combined with
    // itself. No VM allocation happens until the end, so `a` and `b` stay good throughout the
    // loops.
    Set result;
    for (const auto& e : a->set) {
        bool in_b = b->set.contains(e.key);
        // The comparison keeps a key when its presence in `b` matches what the operation wants.
        // For {1, 2} and {2, 3}, Intersection wants true and keeps 2, while Difference wants false
        // and keeps 1. Union keeps both without looking at in_b.
        if (Op == SetOp::Union || (Op == SetOp::Intersection) == in_b) result.set.insert(e.key);
    }
    if (Op == SetOp::Union) {
        // Keys found in both operands are already present, so only the new ones are added: in the
        // example above, 3 joins 1 and 2.
        for (const auto& e : b->set) result.set.insert(e.key);
    }
    // Object keys of the new Set are traced by its own allocation.
    return PrimitiveResult::Success(vm.alloc_object(std::move(result)));
}

// Follows the same steps as prim_dict_keys: copy the keys, make rooted nil slots, fill them, then
// build the Array.
PrimitiveResult prim_set_as_array(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* s = vm.object_as<Set>(receiver);
    if (!s) return PrimitiveResult::Fail();
    std::vector<DictKey> keys;
    keys.reserve(s->set.size());
    for (const auto& e : s->set) keys.push_back(e.key);
    GcRootedValues values(vm);
    values.values().assign(keys.size(), NanValue::nil());
    keys_to_values(vm, keys, values);
    return PrimitiveResult::Success(array_from_rooted(vm, values));
}

// The three set_algebra instances are told apart only by their template argument, so each must
// match the id beside it.
constexpr PrimEntry kDictionaryPrimitives[] = {
    {PRIM(set_new), prim_set_new},
    {PRIM(set_add), prim_set_add},
    {PRIM(set_includes), prim_set_includes},
    {PRIM(set_size), prim_set_size},
    {PRIM(set_remove), prim_set_remove},
    {PRIM(set_union), set_algebra<SetOp::Union>},
    {PRIM(set_intersection), set_algebra<SetOp::Intersection>},
    {PRIM(set_difference), set_algebra<SetOp::Difference>},
    {PRIM(set_as_array), prim_set_as_array},
    {PRIM(dict_at), prim_dict_at},
    {PRIM(dict_at_put), prim_dict_at_put},
    {PRIM(dict_keys), prim_dict_keys},
    {PRIM(dict_size), prim_dict_size},
    {PRIM(dict_has_key), prim_dict_has_key},
    {PRIM(dict_remove), prim_dict_remove},
    {PRIM(dict_new), prim_dict_new},
    {PRIM(dict_values), prim_dict_values},
    {PRIM(dict_keys_and_values), prim_dict_keys_and_values},
};

}  // namespace

std::span<const PrimEntry> dictionary_primitives() { return kDictionaryPrimitives; }

}  // namespace morlix::prim
