// Registration of the value primitives: objects and reflection, numbers,
// collections, strings and text, system services, dates and random numbers.
#include "vm/primitives/prim_helpers.hpp"

namespace morlix::prim {

std::vector<PrimEntry> value_primitive_entries() {
    std::vector<PrimEntry> all;
    for (auto table : {core_primitives(), numeric_primitives(), collection_primitives(),
                       misc_collection_primitives(), dictionary_primitives(), string_primitives(),
                       text_primitives(), system_primitives(), datetime_primitives()}) {
        all.insert(all.end(), table.begin(), table.end());
    }
    return all;
}

void register_value_primitives(PrimitiveTable& table) {
    for (const PrimEntry& e : value_primitive_entries()) table.register_primitive(e.id, e.fn);
}

}  // namespace morlix::prim
