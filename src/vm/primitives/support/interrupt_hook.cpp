#include "vm/primitives/support/interrupt_hook.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace morlix::interrupt_hook {

namespace {

// Write end of the wake-up pipe; only the signal handler writes to it.
int g_wake_fd = -1;
std::atomic<bool> g_installed{false};
std::mutex g_install_mutex;

extern "C" void on_sigint(int) {
    int saved = errno;
    char byte = 1;
    // A full pipe already holds a pending wake-up, so a failed write is fine.
    ssize_t ignored = write(g_wake_fd, &byte, 1);
    (void)ignored;
    errno = saved;
}

void watch(int read_fd, std::shared_ptr<std::atomic<bool>> flag) {
    char buf[64];
    for (;;) {
        ssize_t n = read(read_fd, buf, sizeof buf);
        // A failed or interrupted wait is simply repeated.
        if (n <= 0) continue;
        flag->store(true, std::memory_order_seq_cst);
    }
}

}  // namespace

bool install(std::shared_ptr<std::atomic<bool>> flag) {
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (g_installed.load()) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // The handler must never block on a full pipe.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    g_wake_fd = fds[1];

    std::thread(watch, fds[0], std::move(flag)).detach();

    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &sa, nullptr) != 0) return false;
    g_installed.store(true);
    return true;
}

bool installed() { return g_installed.load(); }

}  // namespace morlix::interrupt_hook
