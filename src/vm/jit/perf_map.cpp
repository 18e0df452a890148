/*
 * Opens the profiler map at most once per process and appends method lines through one shared
 * descriptor, which stays -1, making additions no-ops, unless that open succeeds.
 */
#include "vm/jit/perf_map.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace morlix::jit {

namespace {

std::once_flag g_open_once;
std::atomic<int> g_map_fd{-1};

}  // namespace

int perf_map_create(const std::string& path) {
    int fd;
    // Only a signal interruption is retried; any other failure, such as EEXIST, leaves the loop
    // with -1.
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool perf_map_open(bool files_writable) {
    std::call_once(g_open_once, [files_writable] {
        if (!files_writable || std::getenv("PERF_BUILDID_DIR") == nullptr) return;
        g_map_fd.store(perf_map_create(fmt::format("/tmp/perf-{}.map", static_cast<long>(::getpid()))));
    });
    return g_map_fd.load() >= 0;
}

void perf_map_add(const void* start, std::size_t size, uint32_t method_index) {
    const int fd = g_map_fd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    // The size is hexadecimal but the index decimal: start 0x7f00, size 32 and index 10 give "7f00
    // 20 method_10".
    const std::string line =
        fmt::format("{:x} {:x} method_{}\n", reinterpret_cast<uintptr_t>(start), size, method_index);
    // One write per line (O_APPEND): a line is never split by another.
    (void)!::write(fd, line.data(), line.size());
}

}  // namespace morlix::jit
