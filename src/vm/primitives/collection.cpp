// Array and OrderedCollection primitives: element access, growth, search,
// slicing, joining, aggregation and sorting.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "vm/object/equality.hpp"
#include "vm/primitives/prim_helpers.hpp"

namespace morlix::prim {

namespace {

using Array = RegHeapObject::Array;
using OrderedCollection = RegHeapObject::OrderedCollection;

// The index of the first element = to `v`, each element receiving =, as
// the library's methods send it; -1 for none; nothing when = must be sent to
// an element met before the answer (an instance of a class of the program
// with its own =, or a collection holding one): the primitive then declines
// and the library's method sends =.
std::optional<std::ptrdiff_t> index_of_equal(RegVM& vm, const auto& elements, NanValue v) {
    const AnswersEqual& answers = vm.answers_equal_test();
    // Counts from 0, unlike the 1-based indexes of the language; prim_oc_remove uses it directly
    // as an iterator offset.
    std::ptrdiff_t i = 0;
    for (NanValue e : elements) {
        if (e.is_int() && v.is_int()) {  // the common case, without a call
            if (e.as_int() == v.as_int()) return i;
        } else {
            const std::optional<bool> eq = values_equal_unless(vm, e, v, answers);
            // An undecided element ends the scan instead of being skipped, since it might itself
            // be the first match. With an undecided element first and a match second the answer is
            // nothing; with the match first the answer is 0 and the other element is never tested.
            if (!eq) return std::nullopt;
            if (*eq) return i;
        }
        ++i;
    }
    return -1;
}

// Elements from..to (1-based, inclusive) clamped to the sequence.
std::vector<NanValue> clamped_slice(std::span<const NanValue> elements, NanValue from, NanValue to) {
    // Both bounds must already be known to be small integers. Of 3 elements, 0..10 becomes 1..3
    // and copies them all, while 5..9 becomes 5..3 and gives an empty result, as does a negative
    // upper bound. The early return also keeps the iterator pair below from running backwards.
    int64_t first = std::max<int64_t>(from.as_int(), 1);
    int64_t last = std::min<int64_t>(to.as_int(), static_cast<int64_t>(elements.size()));
    if (first > last) return {};
    return std::vector<NanValue>(elements.begin() + (first - 1), elements.begin() + last);
}


// Narrows to 32 bits, so n must fit a signed 32-bit integer for the count to come out right.
NanValue count_value(std::size_t n) { return NanValue::small_int(static_cast<int32_t>(n)); }

// ---- Array ------------------------------------------------------------------

PrimitiveResult prim_array_size(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* a = vm.object_as<Array>(receiver);
    if (!a) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(count_value(a->elements.size()));
}

// `new:` sent to the class Array: the Array that NEWARR makes for the same
// size, and the same refusal of a size beyond the limit.
PrimitiveResult prim_array_new(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    std::string refusal;
    // A missing argument is passed on as nil, leaving it to new_sized_array to judge. Its refusal
    // is thrown as an Error with the text it filled in, where most other primitives here would
    // merely Fail.
    std::optional<NanValue> arr = vm.new_sized_array(argc >= 1 ? args[0] : NanValue::nil(), refusal);
    if (!arr) return PrimitiveResult::Throw(std::move(refusal), kClassError);
    return PrimitiveResult::Success(*arr);
}

PrimitiveResult prim_array_at(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    const auto* a = vm.object_as<Array>(receiver);
    if (!a || argc < 1 || !args[0].is_int()) return PrimitiveResult::Fail();
    int32_t i = args[0].as_int();
    // Valid indexes run from 1 to the size. The lower bound is tested while i is still signed: an
    // index of 0 would otherwise pass the size test and wrap around when 1 is subtracted.
    if (i < 1 || static_cast<std::size_t>(i) > a->elements.size()) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(a->elements[static_cast<std::size_t>(i) - 1]);
}

PrimitiveResult prim_array_at_put(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                  std::size_t argc) {
    if (argc < 2 || !args[0].is_int() || args[0].as_int() < 1) return PrimitiveResult::Fail();
    // A borrowed value is refused before the receiver is even looked up, so it never gets stored
    // in an element. prim_array_add and oc_add keep the same rule.
    if (is_borrowed(vm, args[1])) return borrowed_refusal();
    auto* a = vm.object_as<Array>(receiver);
    if (!a) return PrimitiveResult::Fail();
    auto i = static_cast<std::size_t>(args[0].as_int());
    // Storing never grows the Array: with 3 elements, index 4 fails here. Growth goes through
    // prim_array_add.
    if (i > a->elements.size()) return PrimitiveResult::Fail();
    a->elements[i - 1] = args[1];
    return PrimitiveResult::Success(args[1]);
}

// first / last of an Array or OrderedCollection: nil when empty.
template <class Seq, bool First>
PrimitiveResult seq_end(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* a = vm.object_as<Seq>(receiver);
    if (!a) return PrimitiveResult::Fail();
    // front() and back() of an empty sequence are undefined, so this test has to come before them.
    if (a->elements.empty()) return PrimitiveResult::Success(NanValue::nil());
    return PrimitiveResult::Success(First ? a->elements.front() : a->elements.back());
}

PrimitiveResult prim_array_add(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    if (is_borrowed(vm, args[0])) return borrowed_refusal();
    auto* a = vm.object_as<Array>(receiver);
    if (!a) return PrimitiveResult::Fail();
    a->elements.push_back(args[0]);
    // Answers the collection rather than the added element, unlike prim_array_at_put, which
    // answers the stored value.
    return PrimitiveResult::Success(receiver);
}

PrimitiveResult prim_array_includes(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                    std::size_t argc) {
    const auto* a = vm.object_as<Array>(receiver);
    if (!a || argc < 1) return PrimitiveResult::Fail();
    // Nothing and -1 mean different things: nothing hands the question to the library method,
    // while -1 is a definite "not found" and becomes false.
    const std::optional<std::ptrdiff_t> i = index_of_equal(vm, a->elements, args[0]);
    if (!i) return PrimitiveResult::Fail();  // Collection>>includes: sends =
    return PrimitiveResult::Success(NanValue::boolean(*i >= 0));
}

// The sort key of an element: numbers by value, everything else 0.0.
double sort_key(const RegVM& vm, NanValue v) {
    // Each small integer converts to a double exactly, so the order among small integers is that
    // of their values.
    if (v.is_int()) return v.as_int();
    if (v.is_double()) return v.as_double();
    if (vm.object_as<RegHeapObject::LargeInteger>(v) || vm.object_as<RegHeapObject::Fraction>(v)) {
        // A number without a double form falls back to 0.0, the same key as a non-number.
        return number_to_double(vm, v).value_or(0.0);
    }
    return 0.0;
}

PrimitiveResult prim_array_sort(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto* a = vm.object_as<Array>(receiver);
    if (!a) return PrimitiveResult::Fail();
    // Keys are computed once; a NaN key is ordered after every other key so
    // that the comparison stays a strict weak order.
    struct Keyed {
        double key;
        NanValue value;
    };
    // Sorting works on key and value pairs outside the Array, and only the finished order is
    // written back. The Array keeps its identity and its size.
    std::vector<Keyed> buf;
    buf.reserve(a->elements.size());
    for (NanValue v : a->elements) buf.push_back({sort_key(vm, v), v});
    // Stability matters because all non-numbers share the key 0.0: [3, 'b', -1, 'a'] has the keys
    // 3, 0, -1, 0 and becomes [-1, 'b', 'a', 3], with 'b' still ahead of 'a'.
    std::stable_sort(buf.begin(), buf.end(), [](const Keyed& x, const Keyed& y) {
        // x must be tested first. For two NaN keys the answer then is false both ways, making them
        // equal; with the tests swapped each would come before the other, which std::stable_sort
        // does not allow.
        if (std::isnan(x.key)) return false;
        if (std::isnan(y.key)) return true;
        return x.key < y.key;
    });
    // The buffer was filled from this same Array, so the two sizes match and every slot is
    // overwritten.
    for (std::size_t i = 0; i < buf.size(); ++i) a->elements[i] = buf[i].value;
    return PrimitiveResult::Success(receiver);
}

PrimitiveResult prim_array_index_of(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                    std::size_t argc) {
    const auto* a = vm.object_as<Array>(receiver);
    if (!a || argc < 1) return PrimitiveResult::Fail();
    for (std::size_t i = 0; i < a->elements.size(); ++i) {
        if (values_equal(vm, a->elements[i], args[0])) return PrimitiveResult::Success(count_value(i + 1));
    }
    return PrimitiveResult::Success(NanValue::small_int(0));
}

PrimitiveResult prim_array_join(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    // A separator of either string kind; every element in its string form.
    // Instances of program classes may answer asString themselves: the
    // library's join: serves those (and separators that are no strings).
    const auto sep_text = vm.get_str(args[0]);
    const auto* a = vm.object_as<Array>(receiver);
    if (!sep_text || !a) return PrimitiveResult::Fail();
    // A separate pass ahead of the joining, so a single Instance makes the primitive decline
    // before any text is built.
    for (NanValue e : a->elements) {
        if (vm.object_as<RegHeapObject::Instance>(e)) return PrimitiveResult::Fail();
    }
    const std::string sep(*sep_text);
    std::string out;
    // Only an estimate, with 4 bytes allowed for each element; longer texts just make the string
    // grow.
    out.reserve(a->elements.size() * (sep.size() + 4));
    bool first = true;
    for (NanValue e : a->elements) {
        // The separator goes before every element but the first, so 'a' and 'b' joined with ', '
        // give "a, b", and an empty Array gives an empty string.
        if (!first) out.append(sep);
        first = false;
        if (auto t = vm.get_str(e)) {
            out.append(*t);
        } else {
            out += value_as_string(vm, e);
        }
        // Checked after each element and not once at the end, so an oversized result is noticed
        // while it is still growing.
        vm.check_string_size(out.size());
    }
    return PrimitiveResult::Success(vm.alloc_string(std::move(out)));
}

PrimitiveResult prim_array_concat(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                  std::size_t argc) {
    const auto* a = vm.object_as<Array>(receiver);
    // A missing argument and an argument that is not an Array both end as a null b and fail
    // together.
    const auto* b = argc >= 1 ? vm.object_as<Array>(args[0]) : nullptr;
    if (!a || !b) return PrimitiveResult::Fail();
    // The elements are gathered in a vector of their own, so neither source Array changes, and
    // joining an Array to itself works. Both sources have been read in full before the new Array
    // is allocated.
    std::vector<NanValue> elements;
    elements.reserve(a->elements.size() + b->elements.size());
    elements.insert(elements.end(), a->elements.begin(), a->elements.end());
    elements.insert(elements.end(), b->elements.begin(), b->elements.end());
    // The new Array's elements are traced by its own allocation.
    return PrimitiveResult::Success(vm.new_array(std::move(elements)));
}

PrimitiveResult prim_array_copy_from_to(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                        std::size_t argc) {
    const auto* a = vm.object_as<Array>(receiver);
    // clamped_slice reads both bounds as integers without testing them, so the test has to be made
    // here. Bounds outside the Array are not a failure; they are clamped.
    if (!a || argc < 2 || !args[0].is_int() || !args[1].is_int()) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(vm.new_array(clamped_slice(a->elements, args[0], args[1])));
}

// The total of an Array's numbers (other elements are skipped): exact over
// integers and Fractions, a Float once a Float takes part.
struct NumericTotal {
    // Wider than the elements, so adding 32-bit values cannot overflow during the scan.
    __int128 small = 0;        // small integers
    mpq_class exact;           // LargeIntegers and Fractions
    bool saw_exact = false;
    double floats = 0.0;       // Floats, in element order
    bool saw_float = false;
    std::size_t count = 0;     // the numbers seen

    // Sorts every number into one of three running totals by its form. The slower rational total
    // is touched only for LargeIntegers and Fractions, and the two flags tell the callers which
    // totals took part.
    NumericTotal(const RegVM& vm, const ArrayElements& elements) {
        for (NanValue e : elements) {
            if (e.is_int()) {
                small += e.as_int();
            } else if (e.is_double()) {
                floats += e.as_double();
                saw_float = true;
            } else if (auto* li = vm.object_as<RegHeapObject::LargeInteger>(e)) {
                exact += li->value;
                saw_exact = true;
            } else if (auto* fr = vm.object_as<RegHeapObject::Fraction>(e)) {
                exact += fr->value;
                saw_exact = true;
            } else {
                // Skips the count below as well, so a non-number does not weigh on an average: [2,
                // 'a', 4] counts 2 numbers and averages 3.
                continue;
            }
            ++count;
        }
    }
    // The exact part (every number but the Floats).
    mpq_class exact_sum() const {
        // The small total fits 64 bits for any array that fits in memory.
        mpq_class q = exact + mpq_class(mpz_class(static_cast<long>(static_cast<int64_t>(small))));
        // GMP expects rationals in lowest terms with a positive denominator. prim_array_average
        // divides this result and then tests whether the denominator is 1.
        q.canonicalize();
        return q;
    }
};

PrimitiveResult prim_array_sum(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* a = vm.object_as<Array>(receiver);
    if (!a) return PrimitiveResult::Fail();
    const NumericTotal t(vm, a->elements);
    if (t.saw_float) {
        // The exact numbers are totalled without rounding and converted once, then the Floats are
        // added: for 1, 0.5 and the Fraction 1/2 the exact part is 3/2 and the result 2.0. Without
        // LargeIntegers or Fractions the small total converts directly.
        const double exact = t.saw_exact ? rational_to_double(t.exact_sum()) : static_cast<double>(t.small);
        return PrimitiveResult::Success(float_value(exact + t.floats));
    }
    // With only small integers no rational arithmetic is needed. An Array without any numbers also
    // ends here and sums to 0.
    if (!t.saw_exact) return PrimitiveResult::Success(vm.new_integer(static_cast<int64_t>(t.small)));
    return PrimitiveResult::Success(normalize_fraction(vm, t.exact_sum()));
}

// One scan serves both extremes: Op is the comparison a candidate must win against the best so
// far, Gt for the maximum and Lt for the minimum.
template <CompareOp Op>
PrimitiveResult array_extreme(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* a = vm.object_as<Array>(receiver);
    if (!a) return PrimitiveResult::Fail();
    if (a->elements.empty()) return PrimitiveResult::Success(NanValue::nil());
    // Elements are copied: comparisons read the heap but never allocate.
    std::vector<NanValue> elements = a->elements.to_vector();
    NanValue best = elements[0];
    // The first element starts as the best even when it is no number. For the maximum of ['a', 3,
    // 5] the best goes from 'a' to 3 to 5; with no number in the Array the first element itself is
    // the answer.
    bool best_is_number = is_number(vm, best);
    for (std::size_t i = 1; i < elements.size(); ++i) {
        NanValue e = elements[i];
        if (!is_number(vm, e)) continue;
        // A number takes the place of a non-number; numbers replace only
        // when strictly beyond (a NaN never replaces and is never replaced).
        if (!best_is_number || compare_values(vm, Op, e, best) == CompareResult::True) {
            best = e;
            best_is_number = true;
        }
    }
    return PrimitiveResult::Success(best);
}

PrimitiveResult prim_array_average(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* a = vm.object_as<Array>(receiver);
    if (!a) return PrimitiveResult::Fail();
    const NumericTotal t(vm, a->elements);
    // Avoids a division by zero for an Array that is empty or holds no numbers; the average is
    // then 0, not nil.
    if (t.count == 0) return PrimitiveResult::Success(NanValue::small_int(0));
    if (!t.saw_float) {
        // The exact mean: an Integer when the count divides the sum, else a Float.
        const mpq_class mean = t.exact_sum() / mpq_class(mpz_class(static_cast<unsigned long>(t.count)));
        // [1, 2, 3] gives 6/3 = 2 with denominator 1, hence the Integer 2; [1, 2] gives 3/2 and
        // hence the Float 1.5.
        if (mean.get_den() == 1) return PrimitiveResult::Success(normalize_bigint(vm, mean.get_num()));
        return PrimitiveResult::Success(float_value(rational_to_double(mean)));
    }
    const double exact = t.saw_exact ? rational_to_double(t.exact_sum()) : static_cast<double>(t.small);
    const double mean = (exact + t.floats) / static_cast<double>(t.count);
    // A whole mean becomes a small integer even when Floats took part: 1 and 3.0 average to the
    // integer 2. The range test must come before the cast, since converting a double outside the
    // int32 range is undefined. NaN fails the comparisons and stays a Float.
    if (mean >= -2147483648.0 && mean <= 2147483647.0 && std::trunc(mean) == mean) {
        return PrimitiveResult::Success(NanValue::small_int(static_cast<int32_t>(mean)));
    }
    return PrimitiveResult::Success(float_value(mean));
}

// ---- OrderedCollection -------------------------------------------------------

PrimitiveResult prim_oc_new(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(vm.alloc_object(OrderedCollection{}));
}

PrimitiveResult prim_oc_size(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* c = vm.object_as<OrderedCollection>(receiver);
    if (!c) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(count_value(c->elements.size()));
}

// AtFront is fixed at compile time, so adding at either end shares the same argument, borrowing
// and receiver checks.
template <bool AtFront>
PrimitiveResult oc_add(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    if (is_borrowed(vm, args[0])) return borrowed_refusal();
    auto* c = vm.object_as<OrderedCollection>(receiver);
    if (!c) return PrimitiveResult::Fail();
    if (AtFront) c->elements.push_front(args[0]);
    else c->elements.push_back(args[0]);
    return PrimitiveResult::Success(receiver);
}

template <bool First>
PrimitiveResult oc_remove_end(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    auto* c = vm.object_as<OrderedCollection>(receiver);
    if (!c) return PrimitiveResult::Fail();
    // Removing from an empty collection answers nil and changes nothing, so the caller cannot tell
    // this from removing a stored nil by the answer alone.
    if (c->elements.empty()) return PrimitiveResult::Success(NanValue::nil());
    NanValue v;
    if (First) {
        // The element is copied before the pop, because front() and back() refer to storage that
        // the pop gives up.
        v = c->elements.front();
        c->elements.pop_front();
    } else {
        v = c->elements.back();
        c->elements.pop_back();
    }
    return PrimitiveResult::Success(v);
}

PrimitiveResult prim_oc_remove(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    auto* c = vm.object_as<OrderedCollection>(receiver);
    if (!c || argc < 1) return PrimitiveResult::Fail();
    const std::optional<std::ptrdiff_t> i = index_of_equal(vm, c->elements, args[0]);
    if (!i) return PrimitiveResult::Fail();  // the library's remove: sends =
    // Only the first equal element goes; later equal ones stay. Without a match the collection is
    // left as it was, and the receiver is answered either way.
    if (*i >= 0) c->elements.erase(c->elements.begin() + *i);
    return PrimitiveResult::Success(receiver);
}

PrimitiveResult prim_oc_at(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    const auto* c = vm.object_as<OrderedCollection>(receiver);
    if (!c || argc < 1 || !args[0].is_int() || args[0].as_int() < 1) return PrimitiveResult::Fail();
    auto i = static_cast<std::size_t>(args[0].as_int());
    // An index past the end answers nil here, whereas prim_array_at fails for it. An index below 1
    // fails in both.
    if (i > c->elements.size()) return PrimitiveResult::Success(NanValue::nil());
    return PrimitiveResult::Success(c->elements[i - 1]);
}

PrimitiveResult prim_oc_includes(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                 std::size_t argc) {
    const auto* c = vm.object_as<OrderedCollection>(receiver);
    if (!c || argc < 1) return PrimitiveResult::Fail();
    const std::optional<std::ptrdiff_t> i = index_of_equal(vm, c->elements, args[0]);
    // The distinction made in prim_array_includes applies here too: an undecided comparison must
    // not be reported as false.
    if (!i) return PrimitiveResult::Fail();  // Collection>>includes: sends =
    return PrimitiveResult::Success(NanValue::boolean(*i >= 0));
}

PrimitiveResult prim_oc_as_array(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    const auto* c = vm.object_as<OrderedCollection>(receiver);
    if (!c) return PrimitiveResult::Fail();
    // The new Array gets its own copy of the element list, so later additions to either collection
    // do not show in the other. The elements themselves are shared.
    return PrimitiveResult::Success(vm.new_array(c->elements.to_vector()));
}

PrimitiveResult prim_oc_copy_from_to(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                     std::size_t argc) {
    const auto* c = vm.object_as<OrderedCollection>(receiver);
    // Same contract as prim_array_copy_from_to, but the result is again an OrderedCollection: 2..9
    // of a collection of 3 gives a new one holding the last two elements.
    if (!c || argc < 2 || !args[0].is_int() || !args[1].is_int()) return PrimitiveResult::Fail();
    // The allocation traces the new collection's elements.
    return PrimitiveResult::Success(
        vm.alloc_object(OrderedCollection{clamped_slice(c->elements, args[0], args[1])}));
}

// Pairs each primitive's entry with its function. The template instances differ only in their
// arguments: true means the front for seq_end, oc_add and oc_remove_end, while array_extreme takes
// the comparison to win.
constexpr PrimEntry kCollectionPrimitives[] = {
    {PRIM(array_size), prim_array_size},
    {PRIM(array_at), prim_array_at},
    {PRIM(array_at_put), prim_array_at_put},
    {PRIM(array_first), seq_end<Array, true>},
    {PRIM(array_last), seq_end<Array, false>},
    {PRIM(array_add), prim_array_add},
    {PRIM(array_includes), prim_array_includes},
    {PRIM(array_sort), prim_array_sort},
    {PRIM(array_index_of), prim_array_index_of},
    {PRIM(array_join), prim_array_join},
    {PRIM(ordered_collection_size), prim_oc_size},
    {PRIM(ordered_collection_add), oc_add<false>},
    {PRIM(ordered_collection_add_first), oc_add<true>},
    {PRIM(ordered_collection_remove_first), oc_remove_end<true>},
    {PRIM(ordered_collection_remove_last), oc_remove_end<false>},
    {PRIM(ordered_collection_remove), prim_oc_remove},
    {PRIM(ordered_collection_at), prim_oc_at},
    {PRIM(ordered_collection_includes), prim_oc_includes},
    {PRIM(ordered_collection_first), seq_end<OrderedCollection, true>},
    {PRIM(ordered_collection_last), seq_end<OrderedCollection, false>},
    {PRIM(ordered_collection_as_array), prim_oc_as_array},
    {PRIM(ordered_collection_new), prim_oc_new},
    {PRIM(array_concat), prim_array_concat},
    {PRIM(array_copy_from_to), prim_array_copy_from_to},
    {PRIM(ordered_collection_copy_from_to), prim_oc_copy_from_to},
    {PRIM(array_sum), prim_array_sum},
    {PRIM(array_max), array_extreme<CompareOp::Gt>},
    {PRIM(array_min), array_extreme<CompareOp::Lt>},
    {PRIM(array_average), prim_array_average},
    {PRIM(array_new), prim_array_new},
};

}  // namespace

// Hands out a view of the constant table, not a copy; the table has static storage and so outlives
// any user of the span.
std::span<const PrimEntry> collection_primitives() { return kCollectionPrimitives; }

}  // namespace morlix::prim
