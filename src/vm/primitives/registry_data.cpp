// Registration of the data-format primitives.
#include "vm/primitives/data_tables.hpp"

namespace morlix::prim {

// Appends the six tables in the order listed; the entries are copied, so the vector does not
// depend on them.
std::vector<PrimEntry> data_primitive_entries() {
    std::vector<PrimEntry> all;
    for (auto table : {json_primitives(), yaml_primitives(), toml_primitives(), csv_primitives(),
                       codec_primitives(), template_primitives()}) {
        all.insert(all.end(), table.begin(), table.end());
    }
    return all;
}

// The range-for keeps the temporary vector alive until the loop ends.
void register_data_primitives(PrimitiveTable& table) {
    for (const PrimEntry& e : data_primitive_entries()) table.register_primitive(e.id, e.fn);
}

}  // namespace morlix::prim
