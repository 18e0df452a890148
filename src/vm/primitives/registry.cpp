#include "vm/primitives/primitive_table.hpp"

namespace morlix {

namespace prim {
void register_value_primitives(PrimitiveTable& table);
void register_network_primitives(PrimitiveTable& table);
void register_data_primitives(PrimitiveTable& table);
void register_host_primitives(PrimitiveTable& table);
void register_parse_tree_primitives(PrimitiveTable& table);
}  // namespace prim

// Each primitive area adds one call here.  The value areas (objects and
// reflection, numbers, collections, strings and text, system services,
// dates and random numbers) register as one group.
void register_all_primitives(PrimitiveTable& table) {
    prim::register_value_primitives(table);
    prim::register_network_primitives(table);
    prim::register_data_primitives(table);
    prim::register_host_primitives(table);
    prim::register_parse_tree_primitives(table);
}

}  // namespace morlix
