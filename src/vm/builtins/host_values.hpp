#pragma once
// Conversions shared by the native service bundles and the plug-in bridge:
// numbers that come from outside the VM become language values here.
#include <cmath>
#include <cstdint>

#include "vm/object/value.hpp"

namespace morlix {

// A double from a database or a plug-in as a Float value.  Every NaN becomes
// the one canonical quiet NaN: an arbitrary NaN pattern can fall into the
// boxed space of NanValue and would then read back as nil, a small integer
// or an object reference.
inline NanValue host_float(double d) {
    if (std::isnan(d)) return NanValue::from_bits(0x7FF8000000000000ull);
    return NanValue::from_double(d);
}

}  // namespace morlix
