#include "vm/primitives/support/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "text/utf8.hpp"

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

// The guarded accesses run with only trivially destructible locals, so the
// jump back from the handler skips no destructor, and keep their operands in
// the guard record (memory), which the jump cannot clobber.

// Finds the end of the line that starts at `from` (the next line feed, or
// `length`) into `*end`, and copies the line's bytes to `dst` when they fit
// in `cap` bytes (`*copied` tells).  False when the mapping faulted.
bool guarded_line(const char* data, std::size_t length, std::size_t from, char* dst, std::size_t cap,
                  std::size_t* end, bool* copied) {
    Guard& g = t_guard;
    g.lo = data;
    g.hi = data + length;
    g.src = data + from;
    g.dst = dst;
    g.n = cap;
    if (sigsetjmp(g.env, 0) != 0) return false;
    g.active = 1;
    g.hit = static_cast<const char*>(std::memchr(g.src, '\n', static_cast<std::size_t>(g.hi - g.src)));
    if (g.hit == nullptr) g.hit = g.hi;
    const bool fits = static_cast<std::size_t>(g.hit - g.src) <= g.n;
    if (fits) std::memcpy(g.dst, g.src, static_cast<std::size_t>(g.hit - g.src));
    g.active = 0;
    *end = static_cast<std::size_t>(g.hit - g.lo);
    *copied = fits;
    return true;
}

// Copies `n` mapped bytes starting at `from` to `dst`.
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

// UTF-8 validation with a fast path over ASCII, eight bytes at a time.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull) break;
    }
    for (; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) & 0x80) return utf8::is_valid(s.substr(i));
    }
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

bool read_line(MmapState& map, std::size_t from, std::string& buf, std::size_t& len, std::size_t& next) {
    // Most lines fit in the storage an earlier line left: one guarded pass
    // finds and copies them.  The storage only grows.
    std::size_t nl = 0;
    bool copied = false;
    bool ok = !map.cut_short && guarded_line(map.data, map.length, from, buf.data(), buf.size(), &nl, &copied);
    if (ok && !copied) {
        buf.resize(nl - from);
        ok = guarded_copy(buf.data(), map.data, map.length, from, nl - from);
    }
    if (!ok) {
        map.cut_short = true;
        len = 0;
        return false;
    }
    len = nl - from;
    next = nl < map.length ? nl + 1 : map.length;
    // One carriage return before the line feed belongs to it; at the very end
    // of the mapping (no line feed) it stays in the line.
    if (nl < map.length && len > 0 && buf[len - 1] == '\r') --len;
    const std::string_view line(buf.data(), len);
    if (!valid_utf8(line)) {
        std::string fixed = utf8::to_lossy(line);
        len = fixed.size();
        if (buf.size() < len) buf.resize(len);
        std::memcpy(buf.data(), fixed.data(), len);
    }
    // What an earlier, longer line left after this one must not look like
    // the middle of a character to a view that ends here.
    if (len < buf.size()) buf[len] = '\0';
    return true;
}

void release_before(MmapState& map, std::size_t offset) {
    constexpr std::size_t kStretch = std::size_t{32} << 20;
    if (map.data == nullptr || offset < map.released + kStretch) return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = offset / page * page;
    ::madvise(const_cast<char*>(map.data) + map.released, end - map.released, MADV_DONTNEED);
    map.released = end;
}

}  // namespace mapped_file

}  // namespace morlix
