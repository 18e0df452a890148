#include "vm/object/classes.hpp"

#include <array>

namespace morlix {

namespace {

struct BuiltinRow {
    const char* name;
    int32_t superclass;  // -1: none
    uint32_t id;
};

constexpr int32_t kClassNone = -1;

// The builtin classes in id order.
constexpr BuiltinRow kBuiltins[] = {
#define MORLIX_BUILTIN_CLASS_ROW(id, Name, Superclass, compiler_named) {#Name, kClass##Superclass, id},
    MORLIX_BUILTIN_CLASSES(MORLIX_BUILTIN_CLASS_ROW)
#undef MORLIX_BUILTIN_CLASS_ROW
};

// The rows' ids are their positions, so that a row's id indexes the table.
constexpr bool ids_are_positions() {
    for (uint32_t i = 0; i < std::size(kBuiltins); ++i) {
        if (kBuiltins[i].id != i) return false;
    }
    return true;
}
static_assert(ids_are_positions());

// Walks rows from `start` along superclasses; answers the first entry of
// `map_of(row)` holding `selector`.  A row outside the table ends the walk.
template <class MapOf>
std::optional<MethodEntry> walk_rows(const std::vector<UnifiedClass>& rows, uint32_t start,
                                     uint32_t selector, MapOf map_of) {
    std::optional<uint32_t> c = start;
    // Bounded by the row count so that a cyclic superclass chain cannot hang.
    for (std::size_t steps = 0; c && *c < rows.size() && steps <= rows.size(); ++steps) {
        const UnifiedClass& row = rows[*c];
        const auto& map = map_of(row);
        if (auto it = map.find(selector); it != map.end()) return it->second;
        c = row.superclass;
    }
    return std::nullopt;
}

}  // namespace

std::string_view builtin_class_name(uint32_t id) {
    return id < kBuiltinClassCount ? kBuiltins[id].name : std::string_view();
}

std::optional<uint32_t> builtin_class_superclass(uint32_t id) {
    if (id >= kBuiltinClassCount || kBuiltins[id].superclass < 0) return std::nullopt;
    return static_cast<uint32_t>(kBuiltins[id].superclass);
}

std::optional<MethodEntry> UnifiedMethodTable::lookup_instance_method(uint32_t class_id, uint32_t selector) const {
    return walk_rows(rows, class_id, selector, [](const UnifiedClass& r) -> const auto& { return r.methods; });
}

std::optional<MethodEntry> UnifiedMethodTable::lookup_class_method(uint32_t class_id, uint32_t selector) const {
    if (auto e = lookup_own_class_method(class_id, selector)) return e;
    return lookup_instance_method(kClassObject, selector);
}

std::optional<MethodEntry> UnifiedMethodTable::lookup_own_class_method(uint32_t class_id, uint32_t selector) const {
    if (class_id < rows.size() && rows[class_id].metaclass) {
        // A metaclass row holds its class's class-side methods on its instance
        // side and chains to the metaclass of the superclass.  The chain ends
        // where it reaches a builtin row (Object): builtin classes keep their
        // class side in their own rows, searched next, and Object's instance
        // side (lookup_class_method) comes only after all class sides.
        std::optional<uint32_t> m = rows[class_id].metaclass;
        for (std::size_t steps = 0; m && *m >= kBuiltinClassCount && *m < rows.size() && steps <= rows.size();
             ++steps) {
            const UnifiedClass& row = rows[*m];
            if (auto it = row.methods.find(selector); it != row.methods.end()) return it->second;
            m = row.superclass;
        }
    }
    return walk_rows(rows, class_id, selector, [](const UnifiedClass& r) -> const auto& { return r.class_methods; });
}

ModuleRegistry::ModuleRegistry() {
    modules.push_back(Module{"Core", {}, {}});
    by_name.emplace("Core", 0);
}

uint32_t ModuleRegistry::register_module(std::string_view name) {
    if (auto it = by_name.find(std::string(name)); it != by_name.end()) return it->second;
    uint32_t index = static_cast<uint32_t>(modules.size());
    modules.push_back(Module{std::string(name), {}, {}});
    by_name.emplace(std::string(name), index);
    return index;
}

std::optional<uint32_t> ModuleRegistry::find(std::string_view name) const {
    if (auto it = by_name.find(std::string(name)); it != by_name.end()) return it->second;
    return std::nullopt;
}

}  // namespace morlix
