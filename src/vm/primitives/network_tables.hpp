#pragma once
// The registration tables of the network and database primitives (HTTP
// client, TCP sockets, SQLite), registered as one group by
// register_network_primitives.
#include <span>
#include <vector>

#include "vm/primitives/prim_helpers.hpp"

namespace morlix::prim {

std::span<const PrimEntry> network_primitives();   // Http, Tcp, TcpListener
std::span<const PrimEntry> database_primitives();  // Sqlite

// Every entry of the two tables above.
std::vector<PrimEntry> network_primitive_entries();

// Registers every entry of network_primitive_entries().
void register_network_primitives(PrimitiveTable& table);

}  // namespace morlix::prim
