// Interval, ByteArray and Point primitives.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "vm/object/gc_roots.hpp"
#include "vm/object/interval.hpp"
#include "vm/object/numbers.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "text/utf8.hpp"
#include "vm/primitives/support/unicode.hpp"

namespace morlix::prim {

namespace {

using Interval = RegHeapObject::Interval;
using ByteArray = RegHeapObject::ByteArray;
using Point = RegHeapObject::Point;

// Larger sequences fail instead of exhausting memory.
constexpr int64_t kMaxIntervalElements = int64_t(RegVM::kMaxArrayElements);
// Checked only in prim_bytearray_new, where a script names the size; the string and range
// primitives copy bytes that already exist, so their size is bounded by their source.
constexpr int64_t kMaxByteArrayBytes = int64_t(RegVM::kMaxStringBytes);

// ---- Interval ---------------------------------------------------------------

// LargeIntegers and Fractions are never zero.
bool is_zero_step(NanValue by) {
    // Integer and float zero are tested apart because they are different kinds of value; -0.0 ==
    // 0.0 holds in C++, so a negative zero step is refused as well.
    return (by.is_int() && by.as_int() == 0) || (by.is_double() && by.as_double() == 0.0);
}

// An Interval from, to, by: any numbers; a zero step is refused.
PrimitiveResult make_interval(RegVM& vm, NanValue from, NanValue to, NanValue by) {
    // A value that is no number fails the primitive, while a zero step, tested after it, raises an
    // error with its own message.
    if (!is_number(vm, from) || !is_number(vm, to) || !is_number(vm, by)) return PrimitiveResult::Fail();
    if (is_zero_step(by)) return PrimitiveResult::Throw("Interval step must not be zero", kClassError);
    return PrimitiveResult::Success(vm.alloc_object(Interval{from, to, by}));
}

// The receiver is the start and args[0] the end, so receiver 3 with argument 7 makes the Interval
// 3, 7 with the default step 1.
PrimitiveResult prim_interval_new(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                  std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    return make_interval(vm, receiver, args[0], NanValue::small_int(1));
}

PrimitiveResult prim_interval_new_by(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                     std::size_t argc) {
    if (argc < 2) return PrimitiveResult::Fail();
    return make_interval(vm, receiver, args[0], args[1]);
}

// One body serves start, stop and step: the member pointer is a template argument, so each row of
// the table below gets a plain function of its own.
template <NanValue Interval::*Field>
PrimitiveResult interval_field(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* iv = vm.object_as<Interval>(receiver);
    if (!iv) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(iv->*Field);
}

// The count is an mpz_class because the ends may be LargeIntegers, whose distance need not fit in
// 64 bits. Both the size and the array conversion use it, so the two agree on the number of
// elements.
mpz_class interval_size(const RegVM& vm, const Interval& iv) { return interval_count(vm, iv.from, iv.to, iv.by); }

PrimitiveResult prim_interval_size(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* iv = vm.object_as<Interval>(receiver);
    if (!iv) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(normalize_bigint(vm, interval_size(vm, *iv)));
}

PrimitiveResult prim_interval_as_array(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* iv = vm.object_as<Interval>(receiver);
    if (!iv) return PrimitiveResult::Fail();
    const mpz_class count = interval_size(vm, *iv);
    // The limit is tested on the big number itself. Only after it passes may get_si narrow the
    // count, since a larger value would be cut off there.
    if (count > kMaxIntervalElements) {
        return PrimitiveResult::Throw(
            fmt::format("Interval of {} elements is too large to make an Array of", count.get_str()), kClassError);
    }
    const auto n = static_cast<int64_t>(count.get_si());
    // Fast path for an Interval whose three numbers are available as plain integers: the elements
    // are immediate values, so nothing is allocated until the finished vector becomes an Array.
    if (auto ints = interval_ints(iv->from, iv->to, iv->by)) {
        std::vector<NanValue> elements;
        elements.reserve(static_cast<std::size_t>(n));
        // The running value is 64 bits wide because the loop adds the step once more after the
        // last element. With an end of 2147483647 that last addition leaves the 32-bit range, but
        // the result is never stored.
        int64_t v = ints->from;
        for (int64_t i = 0; i < n; ++i, v += ints->by) {
            // Every element lies between two small integers, so it is one too.
            elements.push_back(NanValue::small_int(static_cast<int32_t>(v)));
        }
        return PrimitiveResult::Success(vm.new_array(std::move(elements)));
    }
    // Elements may be new objects: the array is filled as a root.
    GcRootedValues out(vm);
    // The receiver takes slot 0 of the rooted values, so the Interval stays alive and can still be
    // found if making an element triggers a collection.
    out.push_back(receiver);
    out.values().reserve(static_cast<std::size_t>(n) + 1);
    for (int64_t i = 0; i < n; ++i) {
        // The Interval is looked up again on every pass through its rooted slot. The pointer iv
        // from the top must not be used here, because interval_element may allocate and so change
        // the heap under it.
        const auto* cur = vm.object_as<Interval>(out.values()[0]);
        NanValue e = interval_element(vm, cur->from, cur->by, i);
        out.push_back(e);
    }
    // Slot 0 holds the Interval itself, not an element, so the copy starts one place later.
    std::vector<NanValue> elements(out.values().begin() + 1, out.values().end());
    return PrimitiveResult::Success(vm.new_array(std::move(elements)));
}

PrimitiveResult prim_interval_includes(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                       std::size_t argc) {
    const auto* iv = vm.object_as<Interval>(receiver);
    if (!iv || argc < 1 || !args[0].is_int()) return PrimitiveResult::Fail();
    auto ints = interval_ints(iv->from, iv->to, iv->by);
    if (!ints) return PrimitiveResult::Fail();  // the library searches the elements
    // Widened to 64 bits so that the differences below cannot overflow when the ends and the
    // argument are far apart.
    int64_t x = args[0].as_int();
    bool in = false;
    // A member must lie within the ends and a whole number of steps from the start. For 1 to 10 by
    // 3, 7 is in, since 6 % 3 is 0, and 8 is not. A negative step swaps the bounds and both signs:
    // for 10 to 1 by -3, 4 gives 6 % 3.
    if (ints->by > 0) in = ints->from <= x && x <= ints->to && (x - ints->from) % ints->by == 0;
    else if (ints->by < 0) in = ints->to <= x && x <= ints->from && (ints->from - x) % -ints->by == 0;
    return PrimitiveResult::Success(NanValue::boolean(in));
}

PrimitiveResult prim_interval_set_step(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                       std::size_t argc) {
    auto* iv = vm.object_as<Interval>(receiver);
    if (!iv || argc < 1 || !is_number(vm, args[0])) return PrimitiveResult::Fail();
    if (is_zero_step(args[0])) return PrimitiveResult::Throw("Interval step must not be zero", kClassError);
    // Changes the Interval in place, so every holder of it sees the new step. Both checks come
    // before the store, so a refused step leaves the old one.
    iv->by = args[0];
    return PrimitiveResult::Success(receiver);
}

// ---- ByteArray ----------------------------------------------------------------

PrimitiveResult prim_bytearray_new(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    int64_t n = (argc >= 1 && args[0].is_int()) ? args[0].as_int() : 0;
    // A LargeInteger is not is_int, so it would pass as size 0 above; it is looked up here so that
    // a positive one is refused. A negative one gives an empty ByteArray, as do a negative small
    // integer, a missing argument and any other kind of value.
    const auto* large = argc >= 1 ? vm.object_as<RegHeapObject::LargeInteger>(args[0]) : nullptr;
    if (n > kMaxByteArrayBytes || (large && sgn(large->value) > 0)) {
        return PrimitiveResult::Throw(fmt::format("ByteArray of {} bytes is beyond the limit of {}",
                                                  value_as_string(vm, args[0]), kMaxByteArrayBytes),
                                      kClassError);
    }
    ByteArray b;
    if (n > 0) b.bytes.assign(static_cast<std::size_t>(n), 0);
    return PrimitiveResult::Success(vm.alloc_object(std::move(b)));
}

PrimitiveResult prim_bytearray_from_string(RegVM& vm, const NanValue&, const NanValue* args,
                                           std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto text = vm.get_str(args[0]);
    if (!text) return PrimitiveResult::Fail();
    ByteArray b;
    // Copies the encoded bytes, not the characters: in UTF-8 the one character é becomes the two
    // bytes 195 and 169.
    b.bytes.assign(text->begin(), text->end());
    return PrimitiveResult::Success(vm.alloc_object(std::move(b)));
}

PrimitiveResult prim_bytearray_at(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                  std::size_t argc) {
    const auto* b = vm.object_as<ByteArray>(receiver);
    // Indexes count from 1. For three bytes, index 3 reads bytes[2], index 4 answers nil, and 0 or
    // a negative index fails the primitive.
    if (!b || argc < 1 || !args[0].is_int() || args[0].as_int() < 1) return PrimitiveResult::Fail();
    auto i = static_cast<std::size_t>(args[0].as_int());
    if (i > b->bytes.size()) return PrimitiveResult::Success(NanValue::nil());
    return PrimitiveResult::Success(NanValue::small_int(b->bytes[i - 1]));
}

PrimitiveResult prim_bytearray_at_put(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                      std::size_t argc) {
    if (argc < 2 || !args[0].is_int() || args[0].as_int() < 1) return PrimitiveResult::Fail();
    uint8_t byte;
    NanValue v = args[1];
    if (v.is_int()) {
        // Keeps the low eight bits, so 300 stores 44 and -1 stores 255.
        byte = static_cast<uint8_t>(static_cast<uint32_t>(v.as_int()) & 0xFF);
    } else if (const auto* c = vm.object_as<RegHeapObject::Character>(v)) {
        // Just the first byte of the character's UTF-8 form is used: A gives 65, but é gives 195
        // and its second byte is dropped. A string argument is treated the same way through its
        // first byte.
        byte = static_cast<uint8_t>(utf8::encode(c->code_point)[0]);
    } else if (const auto* h = vm.object_as<RegHeapObject::HeapString>(v)) {
        std::string_view t = h->view();
        if (t.empty()) return PrimitiveResult::Fail();
        byte = static_cast<uint8_t>(t[0]);
    } else {
        return PrimitiveResult::Fail();
    }
    auto* b = vm.object_as<ByteArray>(receiver);
    if (!b) return PrimitiveResult::Fail();
    auto i = static_cast<std::size_t>(args[0].as_int());
    // An index past the end stores nothing and still answers the receiver; the array never grows
    // here.
    if (i <= b->bytes.size()) b->bytes[i - 1] = byte;
    return PrimitiveResult::Success(receiver);
}

PrimitiveResult prim_bytearray_size(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* b = vm.object_as<ByteArray>(receiver);
    if (!b) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(vm.new_integer(static_cast<int64_t>(b->bytes.size())));
}

PrimitiveResult prim_bytearray_as_string(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* b = vm.object_as<ByteArray>(receiver);
    if (!b) return PrimitiveResult::Fail();
    std::string_view raw(reinterpret_cast<const char*>(b->bytes.data()), b->bytes.size());
    return PrimitiveResult::Success(vm.alloc_string(utf8::to_lossy(raw)));
}

PrimitiveResult prim_bytearray_copy_from_to(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                            std::size_t argc) {
    const auto* b = vm.object_as<ByteArray>(receiver);
    if (!b || argc < 2 || !args[0].is_int() || !args[1].is_int()) return PrimitiveResult::Fail();
    int64_t from = args[0].as_int(), to = args[1].as_int();
    ByteArray out;
    // Both ends are counted from 1 and included: 2 to 4 copies bytes[1] up to bytes[3], three
    // bytes. A reversed range or one that leaves the array skips the copy and answers an empty
    // ByteArray instead of failing.
    if (from >= 1 && from <= to && to <= static_cast<int64_t>(b->bytes.size())) {
        out.bytes.assign(b->bytes.begin() + (from - 1), b->bytes.begin() + to);
    }
    return PrimitiveResult::Success(vm.alloc_object(std::move(out)));
}

// ---- Point --------------------------------------------------------------------

template <NanValue Point::*Field>
PrimitiveResult point_get(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* p = vm.object_as<Point>(receiver);
    if (!p) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(p->*Field);
}

template <NanValue Point::*Field>
PrimitiveResult point_set(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    auto* p = vm.object_as<Point>(receiver);
    if (!p || argc < 1) return PrimitiveResult::Fail();
    // Stores whatever value it is given, number or not, in the Point itself, and answers the Point
    // so that sends can be chained.
    p->*Field = args[0];
    return PrimitiveResult::Success(receiver);
}

constexpr PrimEntry kMiscCollectionPrimitives[] = {
    {PRIM(bytearray_new), prim_bytearray_new},
    {PRIM(bytearray_from_string), prim_bytearray_from_string},
    {PRIM(bytearray_at), prim_bytearray_at},
    {PRIM(bytearray_at_put), prim_bytearray_at_put},
    {PRIM(bytearray_size), prim_bytearray_size},
    {PRIM(bytearray_as_string), prim_bytearray_as_string},
    {PRIM(bytearray_copy_from_to), prim_bytearray_copy_from_to},
    {PRIM(interval_new), prim_interval_new},
    {PRIM(interval_new_by), prim_interval_new_by},
    {PRIM(interval_start), interval_field<&Interval::from>},
    {PRIM(interval_stop), interval_field<&Interval::to>},
    {PRIM(interval_step), interval_field<&Interval::by>},
    {PRIM(interval_size), prim_interval_size},
    {PRIM(interval_as_array), prim_interval_as_array},
    {PRIM(interval_includes), prim_interval_includes},
    {PRIM(interval_set_step), prim_interval_set_step},
    {PRIM(point_x), point_get<&Point::x>},
    {PRIM(point_y), point_get<&Point::y>},
    {PRIM(point_set_x), point_set<&Point::x>},
    {PRIM(point_set_y), point_set<&Point::y>},
};

}  // namespace

// The span refers to the table without copying it; the table has static storage, so the span stays
// valid for the whole run.
std::span<const PrimEntry> misc_collection_primitives() { return kMiscCollectionPrimitives; }

}  // namespace morlix::prim
