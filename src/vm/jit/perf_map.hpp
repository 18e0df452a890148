#pragma once
// The profiler's symbol map: with PERF_BUILDID_DIR set in the environment,
// one line "START SIZE method_N" (hexadecimal address and size) per compiled
// method is appended to /tmp/perf-PID.map, so that `perf report` names
// native code.
#include <cstddef>
#include <cstdint>

namespace morlix::jit {

void perf_map_add(const void* start, std::size_t size, uint32_t method_index);

}  // namespace morlix::jit
