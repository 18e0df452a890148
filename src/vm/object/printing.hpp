#pragma once
// Printing: the three text forms of every value, and text access helpers.
//
// None of these functions allocates heap objects or strings, so none of them
// collects.  Nested collections are printed without unbounded C++ recursion
// (a self-containing collection must not overflow the stack).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vm/object/dict_key.hpp"
#include "vm/object/value.hpp"

namespace morlix {

class RegVM;

// Display form (the REPL's "=> {}"): strings quoted, "<Dict size:{}>", ...
std::string format_value(const RegVM& vm, NanValue v);
// Print form (print / printNl): strings unquoted, "<Dict>", ...
std::string value_to_print_string(const RegVM& vm, NanValue v);
// String form (asString): symbols as their text, ...
std::string value_as_string(const RegVM& vm, NanValue v);
// The print form of a symbol named `name`: #foo, or quoted so that it reads
// back when the name is not a plain identifier (#'at:put:', #'+', #'a b').
std::string symbol_print_text(std::string_view name);
// The print form of a class reference: its name, "Foo class" for the class
// side, "<Class:{}>" for a class without a known name.
std::string class_print_text(const RegVM& vm, uint32_t class_ref);
// The text a dictionary key stands for where keys must be texts (template
// data, JSON objects): a Symbol key its name, a class key the class name, a
// string its text, numbers in decimal, "true", "false", "nil", a Character
// its character, any other object "obj:{}".
std::string dict_key_text(const RegVM& vm, const DictKey& key);
// The message of a store (at:put:) that cannot happen: the receiver's kind,
// the index and the size, and why.
std::string store_refusal_text(const RegVM& vm, NanValue receiver, NanValue index);
// Debug form used inside "<Upvalue:{}>".
std::string debug_value_string(NanValue v);
// A double as the shortest text that reads back as the same double, always
// positional: 3.0 → "3", 1e-7 → "0.0000001", "-0", "NaN", "inf", "-inf".
std::string format_double(double d);

// The text of a string of either form, or the one-character text of a
// Character object; nothing otherwise.
std::optional<std::string> get_str_or_char(const RegVM& vm, NanValue v);
// Character start offsets of a text buffer: null when it is all ASCII (byte
// offsets are character offsets).  Cached per buffer in vm.host->char_offset_cache.
std::shared_ptr<const std::vector<uint32_t>> get_char_offsets(RegVM& vm,
                                                              const std::shared_ptr<const std::string>& buffer);

}  // namespace morlix
