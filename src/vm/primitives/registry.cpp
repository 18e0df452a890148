#include "vm/primitives/primitive_table.hpp"

namespace morlix {

// Each primitive area adds one call here (declared in its own header), in
// primitive-id order of the areas.
void register_all_primitives(PrimitiveTable& table) {
    (void)table;
}

}  // namespace morlix
