// Registration of the network and database primitives.
#include "vm/primitives/network_tables.hpp"

namespace morlix::prim {

// Joins both tables into one vector, the network entries first, so that a single loop can register
// them.
std::vector<PrimEntry> network_primitive_entries() {
    std::vector<PrimEntry> all;
    for (auto table : {network_primitives(), database_primitives()}) {
        all.insert(all.end(), table.begin(), table.end());
    }
    return all;
}

// Registration follows the order of that vector.
void register_network_primitives(PrimitiveTable& table) {
    for (const PrimEntry& e : network_primitive_entries()) table.register_primitive(e.id, e.fn);
}

}  // namespace morlix::prim
