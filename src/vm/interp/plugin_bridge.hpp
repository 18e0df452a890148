#pragma once
// The VM side of native plug-ins: language values to FfiValue arguments and
// SafeValue results back to language values, and the EXTENDED 40..43
// instructions (declared in vm/interp/vm_bridges.hpp) built on them.
#include <vector>

#include "plugin/plugin.hpp"
#include "vm/vm.hpp"

namespace morlix {

// One argument record: nil, booleans, small integers and Floats as they
// are; a string as a newly allocated NUL-terminated copy (a text holding NUL
// is passed empty); an Array as a newly allocated block of its converted
// elements; everything else (and Arrays nested deeper than 256) as nil.
FfiValue nanvalue_to_ffi(const RegVM& vm, NanValue v);
// The elements of an Array, converted; no arguments for any other value.
std::vector<FfiValue> convert_to_ffi_args(const RegVM& vm, NanValue v);
// Releases what nanvalue_to_ffi allocated.
void cleanup_ffi_value(FfiValue& v);
// A result as a language value: integers beyond 32 bits as LargeIntegers,
// every NaN as the canonical one, maps as Dictionaries with string keys in
// the plug-in's order.  May collect; values made for an unfinished result
// stay valid.
NanValue convert_from_safe_value(RegVM& vm, const SafeValue& v);

}  // namespace morlix
