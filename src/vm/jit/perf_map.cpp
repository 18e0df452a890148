#include "vm/jit/perf_map.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace morlix::jit {

void perf_map_add(const void* start, std::size_t size, uint32_t method_index) {
    if (!std::getenv("PERF_BUILDID_DIR")) return;
    const std::string path = fmt::format("/tmp/perf-{}.map", static_cast<long>(getpid()));
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return;
    const std::string line =
        fmt::format("{:x} {:x} method_{}\n", reinterpret_cast<uintptr_t>(start), size, method_index);
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

}  // namespace morlix::jit
