// Micro-benchmark of the memory-mapped line reader as the compiled line loop
// drives it: one open, then the next-line primitive until it answers nil,
// with no send in between.  Lines per second over a generated 64 MiB file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vm/primitives/primitive_ids.hpp"
#include "vm/vm.hpp"

using namespace morlix;

namespace {

// A file of CSV-like lines of 8 to 60 bytes; removed at exit.
const std::string& lines_file() {
    static const std::string path = [] {
        char name[] = "/tmp/morlix-lines-bench-XXXXXX";
        int fd = ::mkstemp(name);
        std::FILE* f = ::fdopen(fd, "w");
        std::string line;
        unsigned seed = 1;
        for (std::size_t written = 0; written < (std::size_t{64} << 20);) {
            seed = seed * 1103515245u + 12345u;
            line = std::to_string(written) + ",field," + std::string(seed % 40, 'x') + "\n";
            std::fwrite(line.data(), 1, line.size(), f);
            written += line.size();
        }
        std::fclose(f);
        static std::string keep = name;
        std::atexit([] { ::unlink(keep.c_str()); });
        return std::string(name);
    }();
    return path;
}

void BM_MmapLineLoop(benchmark::State& state) {
    RegVM vm;
    const NanValue path = vm.alloc_string(lines_file());
    PrimitiveFn open = vm.primitives.get(prim_number(PrimId::mmap_lines_open));
    PrimitiveFn next = vm.primitives.get(prim_number(PrimId::mmap_lines_next));
    int64_t lines = 0;
    for (auto _ : state) {
        NanValue args[1] = {path};
        NanValue reader = vm.call_primitive(open, NanValue::nil(), args, 1).value();
        for (;;) {
            NanValue line = vm.call_primitive(next, reader, nullptr, 0).value();
            if (line.is_nil()) break;
            ++lines;
        }
    }
    state.SetItemsProcessed(lines);
}
BENCHMARK(BM_MmapLineLoop)->Unit(benchmark::kMillisecond);

}  // namespace
