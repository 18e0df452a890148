#pragma once
// Installing the builtin selector bindings into the unified method table.
#include "vm/object/classes.hpp"
#include "vm/object/symbol.hpp"

namespace morlix::builtins {

// Installs the bindings of every builtin area, in this order: integer,
// float, string, character, array, dict, collections, point, file, system,
// io, data, time, Template's render:with:, http, sqlite, tcp.  Each binding
// interns its selector and replaces any entry of that selector on that side
// of its class's row; a binding whose row is missing is skipped (the selector
// is still interned).  Called once per VM, after the table has a row for
// every class id.
void register_all(UnifiedMethodTable& table, SymbolTable& symbols);

// The areas one by one (register_all calls them in the order above).
void register_integer(UnifiedMethodTable& table, SymbolTable& symbols);
void register_float(UnifiedMethodTable& table, SymbolTable& symbols);
void register_string(UnifiedMethodTable& table, SymbolTable& symbols);
void register_character(UnifiedMethodTable& table, SymbolTable& symbols);
void register_array(UnifiedMethodTable& table, SymbolTable& symbols);
void register_dict(UnifiedMethodTable& table, SymbolTable& symbols);
void register_collections(UnifiedMethodTable& table, SymbolTable& symbols);
void register_point(UnifiedMethodTable& table, SymbolTable& symbols);
void register_file(UnifiedMethodTable& table, SymbolTable& symbols);
void register_system(UnifiedMethodTable& table, SymbolTable& symbols);
void register_io(UnifiedMethodTable& table, SymbolTable& symbols);
void register_data(UnifiedMethodTable& table, SymbolTable& symbols);
void register_time(UnifiedMethodTable& table, SymbolTable& symbols);
void register_http(UnifiedMethodTable& table, SymbolTable& symbols);
void register_sqlite(UnifiedMethodTable& table, SymbolTable& symbols);
void register_tcp(UnifiedMethodTable& table, SymbolTable& symbols);

// The runner's own list, installed after register_all (it wins over area
// bindings of the same class, side and selector): Object's protocol,
// print/printNl on the builtin rows, the UndefinedObject, Number,
// FileHandle and ParseTree rows and the class-side selector queries.
void register_object_bindings(UnifiedMethodTable& table, SymbolTable& symbols);

}  // namespace morlix::builtins
