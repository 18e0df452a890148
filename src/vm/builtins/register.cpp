/*
 * Fills the method table with methods backed by primitives, one group of bindings at a time. Each
 * register function passes its binding list to install(), which interns the selector and writes an
 * entry into the row of the class. The groups share one symbol table, so the order in which they
 * run decides the selector ids.
 */
#include "vm/builtins/register.hpp"

#include "vm/builtins/binding_tables.hpp"

namespace morlix::builtins {

namespace {

void install(UnifiedMethodTable& table, SymbolTable& symbols, std::span<const Binding> bindings) {
    for (const Binding& b : bindings) {
        // Interned even when the row is missing: interning order fixes ids.
        uint32_t selector = symbols.intern(b.selector);
        // Rows have to exist before registration: with 40 rows, a binding for class 40 adds no
        // method, though its selector still has an id.
        if (b.class_id >= table.rows.size()) continue;
        UnifiedClass& row = table.rows[b.class_id];
        auto& map = b.side == Side::Instance ? row.methods : row.class_methods;
        // Assignment replaces an earlier entry, so of two bindings for the same class, side and
        // selector the later one wins.
        map[selector] = MethodEntry::primitive(prim_number(b.primitive));
    }
}

}  // namespace

void register_integer(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, integer_bindings()); }
void register_float(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, float_bindings()); }
void register_string(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, string_bindings()); }
void register_character(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, character_bindings()); }
void register_array(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, array_bindings()); }
void register_dict(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, dict_bindings()); }
void register_collections(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, collections_bindings()); }
void register_point(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, point_bindings()); }
void register_file(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, file_bindings()); }
void register_system(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, system_bindings()); }
void register_io(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, io_bindings()); }
void register_data(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, data_bindings()); }
void register_time(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, time_bindings()); }
void register_http(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, http_bindings()); }
void register_sqlite(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, sqlite_bindings()); }
void register_tcp(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, tcp_bindings()); }

// Moving or inserting a call here shifts the ids of selectors first interned after it; a selector
// used by two groups gets its id from the earlier one.
void register_all(UnifiedMethodTable& t, SymbolTable& s) {
    register_integer(t, s);
    register_float(t, s);
    register_string(t, s);
    register_character(t, s);
    register_array(t, s);
    register_dict(t, s);
    register_collections(t, s);
    register_point(t, s);
    register_file(t, s);
    register_system(t, s);
    register_io(t, s);
    register_data(t, s);
    register_time(t, s);
    // This group has no register function of its own, but its place in the sequence counts for the
    // ids just the same.
    install(t, s, template_bindings());
    register_http(t, s);
    register_sqlite(t, s);
    register_tcp(t, s);
}

// Not called by register_all, so a caller that needs these bindings must ask for them separately,
// and at the same point each time if the ids are to stay the same.
void register_object_bindings(UnifiedMethodTable& t, SymbolTable& s) { install(t, s, object_bindings()); }

}  // namespace morlix::builtins
