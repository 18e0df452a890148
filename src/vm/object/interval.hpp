#pragma once
// Interval arithmetic: the element count and the elements of an Interval whose
// bounds and step are numbers of any kind.  Three small integers take the
// 64-bit path; exact bounds (integers and Fractions) stay exact; a Float
// anywhere makes the elements Floats, each computed as from + i * by (no
// accumulated rounding).
#include <cstdint>
#include <optional>

#include <gmpxx.h>

#include "vm/object/value.hpp"

namespace morlix {

class RegVM;
struct RegHeapObject;

// The bounds of an Interval whose from, to and by are all small integers.
struct IntervalInts {
    int64_t from, to, by;
    int64_t size() const {
        if (by == 0 || (by > 0 && to < from) || (by < 0 && to > from)) return 0;
        return (to - from) / by + 1;
    }
};

// The three fields as 64-bit integers when all are small integers.
std::optional<IntervalInts> interval_ints(NanValue from, NanValue to, NanValue by);
// The number of elements (0 when the step points away from `to`, or when a
// field is no number).
mpz_class interval_count(const RegVM& vm, NanValue from, NanValue to, NanValue by);
// Element `i` (0-based, below the count).  May allocate (and collect): the
// three fields are read before.
NanValue interval_element(RegVM& vm, NanValue from, NanValue by, int64_t i);

}  // namespace morlix
