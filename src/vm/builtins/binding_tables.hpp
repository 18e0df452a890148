#pragma once
// The builtin selector bindings as data: which primitive id answers which
// selector on which side of which builtin class.  The lists are in
// installation order, which fixes the symbol ids of selectors first seen
// here, so entries must not be reordered.
#include <cstdint>
#include <span>

#include "vm/primitives/primitive_ids.hpp"

namespace morlix::builtins {

// Which map of a class's unified row a binding goes into.
enum class Side : uint8_t { Instance, Class };

// One binding: (class id, side, selector) -> primitive id.
struct Binding {
    uint32_t class_id;
    Side side;
    const char* selector;
    PrimId primitive;
};

// The bindings of each builtin area, in installation order.
std::span<const Binding> integer_bindings();
std::span<const Binding> float_bindings();
std::span<const Binding> string_bindings();
std::span<const Binding> character_bindings();
std::span<const Binding> array_bindings();
std::span<const Binding> dict_bindings();
std::span<const Binding> collections_bindings();
std::span<const Binding> point_bindings();
std::span<const Binding> file_bindings();
std::span<const Binding> system_bindings();
std::span<const Binding> io_bindings();
std::span<const Binding> data_bindings();
std::span<const Binding> time_bindings();
std::span<const Binding> template_bindings();
std::span<const Binding> http_bindings();
std::span<const Binding> sqlite_bindings();
std::span<const Binding> tcp_bindings();

// The runner's own list, installed after all areas: Object's protocol
// (print, reflection, perform), printing on the builtin rows, the nil,
// Number, FileHandle and ParseTree rows and the class-side selector queries.
std::span<const Binding> object_bindings();

}  // namespace morlix::builtins
