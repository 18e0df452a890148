#pragma once
// Equality and hashing by value, and the dictionary keys that follow them.
//
// = compares strings by text, numbers by value, Characters by code point,
// Points by coordinates, and the builtin collections by contents: two Arrays,
// two OrderedCollections or two Intervals element by element in order, two
// ByteArrays byte by byte, two Sets by their elements and two Dictionaries by
// their keys and values (in any order).  Collections of different classes
// are never equal.  Every other object is equal only to itself.  Structures
// nested deeper than kEqualityDepth, or met again inside themselves (a
// cycle), compare false.
//
// A Dictionary key or Set element of a kind compared by contents (Fraction,
// Point and the collections above) is keyed by a canonical text of its
// contents, so equal values are one key; the hash of every value is the hash
// of that text (or of its text, number or identity), so `hash` agrees with =.
#include <cstdint>
#include <functional>
#include <optional>

#include "vm/object/dict_key.hpp"
#include "vm/object/value.hpp"

namespace morlix {

class RegVM;

inline constexpr int kEqualityDepth = 256;

// EQ (NE is its negation).
bool values_equal(const RegVM& vm, NanValue a, NanValue b);

// Whether a value answers = itself (an instance or a class of the program
// whose class defines =).
using AnswersEqual = std::function<bool(NanValue)>;

// values_equal, unless the comparison meets a value that answers = itself
// where = would be sent to it: `a` itself, or an element of `a` (or of an
// Array or OrderedCollection element of it, and so on) compared with the
// element of `b` at the same place.  Then nothing: = must be sent, to `a`
// or, for an Array or an OrderedCollection, element by element (the
// library's hasEqualElements:).  The walk stops at the first difference, as
// the sends would, so a value met after it is never asked.  Elements of a
// Point, a Set or a Dictionary are compared by value, as ruled.
std::optional<bool> values_equal_unless_walk(const RegVM& vm, NanValue a, NanValue b, const AnswersEqual& answers);
inline std::optional<bool> values_equal_unless(const RegVM& vm, NanValue a, NanValue b, const AnswersEqual& answers) {
    // Only an object or a class can be asked, or hold a value that is.
    if (!a.is_object_or_class()) return values_equal(vm, a, b);
    return values_equal_unless_walk(vm, a, b, answers);
}

// Two Strings of the strings store: whether both are, and then (in eq)
// whether their bytes are equal.  Inline for the interpreter's = and ~=.
template <class Store>
[[gnu::always_inline]] inline bool table_strings_equal(const Store& strings, NanValue x, NanValue y, bool& eq) {
    if (!x.is_string() || !y.is_string() || x.as_index() >= strings.size() || y.as_index() >= strings.size()) {
        return false;
    }
    const auto& a = strings[x.as_index()];
    const auto& b = strings[y.as_index()];
    eq = a.length() == b.length() && a.as_str() == b.as_str();
    return true;
}

// The key of a value compared by contents (Fraction, Point, Array,
// OrderedCollection, Interval, ByteArray, Set, Dictionary); nothing for any
// other value.  Elements that are equal only to themselves enter the key by
// identity (the collector renumbers them).  A structure too large to key
// (more than a few million nodes, as a shared structure may expand to) keys
// by identity.
std::optional<DictKey> contents_key(const RegVM& vm, NanValue v);

// The hash of a value compared by contents (see contents_key), agreeing
// with =; nothing for any other value.
std::optional<uint64_t> contents_hash(const RegVM& vm, NanValue v);

}  // namespace morlix
