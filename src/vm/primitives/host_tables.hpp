#pragma once
// The registration tables of the host primitives on files and directories,
// line readers and file handles, and child processes, registered as one group
// by register_host_primitives; and the pieces they share: taking a text
// argument and asking the sandbox.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vm/primitives/prim_helpers.hpp"

namespace morlix::prim {

std::span<const PrimEntry> file_primitives();         // File, Directory, Path exists:/isDirectory:
std::span<const PrimEntry> line_reader_primitives();  // memory-mapped line readers, FileHandle
std::span<const PrimEntry> process_primitives();      // Process, ChildProcess

// Every entry of the three tables above.
std::vector<PrimEntry> host_primitive_entries();

// Registers every entry of host_primitive_entries().
void register_host_primitives(PrimitiveTable& table);

// The owned text of a string of either kind; nothing for any other value.
std::optional<std::string> extract_string_arg(const RegVM& vm, NanValue v);

// The denial of a refused read or write check of `path`, or nothing when the
// sandbox allows it.
std::optional<PrimitiveResult> file_read_denial(const RegVM& vm, std::string_view path);
std::optional<PrimitiveResult> file_write_denial(const RegVM& vm, std::string_view path);

}  // namespace morlix::prim
