#include "vm/primitives/support/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include "vm/utf8_util.hpp"

namespace morlix {

MmapState::~MmapState() {
    if (data != nullptr) ::munmap(const_cast<char*>(data), length);
}

namespace mapped_file {

namespace {

// The guarded access running on this thread: where to jump back to, and the
// mapped range whose faults it takes.
struct Guard {
    sigjmp_buf env;
    const char* lo = nullptr;
    const char* hi = nullptr;
    const char* src = nullptr;
    char* dst = nullptr;
    const char* hit = nullptr;
    std::size_t n = 0;
    volatile sig_atomic_t active = 0;
};
thread_local Guard t_guard;

struct sigaction g_previous_bus;

void on_sigbus(int sig, siginfo_t* info, void* context) {
    Guard& g = t_guard;
    const char* addr = static_cast<const char*>(info->si_addr);
    if (g.active && addr >= g.lo && addr < g.hi) {
        g.active = 0;
        siglongjmp(g.env, 1);
    }
    // Not ours: hand it on as if this handler had never been installed.
    if (g_previous_bus.sa_flags & SA_SIGINFO) {
        if (g_previous_bus.sa_sigaction != nullptr) {
            g_previous_bus.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
        g_previous_bus.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);  // the faulting access runs again and ends the process
}

void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = on_sigbus;
        sigemptyset(&sa.sa_mask);
        // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked
        // without saving and restoring the signal mask on every access.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        ::sigaction(SIGBUS, &sa, &g_previous_bus);
    });
}

// These two run with only trivially destructible locals, so the jump back
// from the handler skips no destructor, and keep their operands in the guard
// record (memory), which the jump cannot clobber.

// The offset of the next line feed at or after `from`, `length` when there is
// none; false when the mapping faulted.
bool guarded_find(const char* data, std::size_t length, std::size_t from, std::size_t* found) {
    Guard& g = t_guard;
    g.lo = data;
    g.hi = data + length;
    g.src = data + from;
    g.n = length - from;
    if (sigsetjmp(g.env, 0) != 0) return false;
    g.active = 1;
    g.hit = static_cast<const char*>(std::memchr(g.src, '\n', g.n));
    g.active = 0;
    *found = static_cast<std::size_t>((g.hit == nullptr ? g.hi : g.hit) - g.lo);
    return true;
}

bool guarded_copy(char* dst, const char* data, std::size_t length, std::size_t from, std::size_t n) {
    Guard& g = t_guard;
    g.lo = data;
    g.hi = data + length;
    g.src = data + from;
    g.dst = dst;
    g.n = n;
    if (sigsetjmp(g.env, 0) != 0) return false;
    g.active = 1;
    std::memcpy(g.dst, g.src, g.n);
    g.active = 0;
    return true;
}

}  // namespace

std::shared_ptr<MmapState> open(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return nullptr;
    const std::string p(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return nullptr;
    }
    auto state = std::make_shared<MmapState>();
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > 0) {
        install_handler();
        void* m = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) {
            ::close(fd);
            return nullptr;
        }
        ::madvise(m, size, MADV_SEQUENTIAL);
        state->data = static_cast<const char*>(m);
        state->length = size;
    }
    ::close(fd);
    return state;
}

bool read_line(MmapState& map, std::size_t from, Line& out) {
    std::size_t nl = 0;
    if (map.cut_short || !guarded_find(map.data, map.length, from, &nl)) {
        map.cut_short = true;
        return false;
    }
    out.next = nl < map.length ? nl + 1 : map.length;
    out.text.resize(nl - from);
    if (!guarded_copy(out.text.data(), map.data, map.length, from, nl - from)) {
        map.cut_short = true;
        return false;
    }
    // One carriage return before the line feed belongs to it; at the very end
    // of the mapping (no line feed) it stays in the line.
    if (nl < map.length && !out.text.empty() && out.text.back() == '\r') out.text.pop_back();
    if (!utf8::is_valid(out.text)) out.text = utf8::to_lossy(out.text);
    return true;
}

}  // namespace mapped_file

}  // namespace morlix
