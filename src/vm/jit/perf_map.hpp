#pragma once
// The profiler's symbol map /tmp/perf-PID.map, which `perf report` reads to
// name native code: one line "START SIZE method_N" (hexadecimal address and
// size) per compiled method.  It is written only when PERF_BUILDID_DIR was
// set in the environment as the run started (perf_map_open, before any
// script code runs; a script that sets the variable later changes nothing)
// and the sandbox allows writing files.  The file is made new, owned by the
// process and readable by it alone; an existing file, or a symbolic link
// planted under that name, means no map at all.
#include <cstddef>
#include <cstdint>
#include <string>

namespace morlix::jit {

// Opens the map for this process when the environment asks for it and
// `files_writable`; later calls change nothing.  True when a map is open.
bool perf_map_open(bool files_writable);

// Creates `path` as a new file for the map (never following a symbolic
// link, never opening an existing file): its descriptor, or -1.
int perf_map_create(const std::string& path);

// Adds the line of one compiled method; nothing when no map is open.
void perf_map_add(const void* start, std::size_t size, uint32_t method_index);

}  // namespace morlix::jit
