// Registration of the host primitives on files, line readers and processes.
#include "vm/primitives/host_tables.hpp"

namespace morlix::prim {

std::vector<PrimEntry> host_primitive_entries() {
    std::vector<PrimEntry> all;
    for (auto table : {file_primitives(), line_reader_primitives(), process_primitives()}) {
        all.insert(all.end(), table.begin(), table.end());
    }
    return all;
}

void register_host_primitives(PrimitiveTable& table) {
    for (const PrimEntry& e : host_primitive_entries()) table.register_primitive(e.id, e.fn);
}

}  // namespace morlix::prim
