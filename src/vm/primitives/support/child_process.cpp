#include "vm/primitives/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>

#include "vm/primitives/support/host_wait.hpp"

extern char** environ;

namespace morlix {

namespace {

// The children that a sweep reaps once they have ended: the spawned ones
// whose handles are still held (and not yet reaped), and those whose
// handles went while they still ran.
std::mutex g_reap_mutex;
std::vector<std::weak_ptr<ProcessHandle>> g_held;
std::vector<pid_t> g_orphans;

void add_orphan(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_reap_mutex);
    g_orphans.push_back(pid);
}

// Reaps `pid` without waiting; false while it runs.
bool reap_now(pid_t pid) {
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r != 0;  // reaped, or no such child any more
}

}  // namespace

ProcessHandle::~ProcessHandle() {
    if (out_fd >= 0) ::close(out_fd);
    if (pid > 0 && !status && !reap_now(pid)) add_orphan(pid);
}

namespace child_process {

namespace {

using host_wait::Outcome;

enum class Stream { Inherit, Null, Pipe };

// Starts the program; its pid, or -1 with errno telling why.  With a Pipe standard output,
// `*read_end` receives the read end of the pipe.
pid_t start(std::string_view command, const std::vector<std::string>& args, Stream in, Stream out,
            Stream err, int* read_end) {
    if (command.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return -1;
    }
    const std::string program(command);
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program);
    for (const std::string& a : args) {
        if (a.find('\0') != std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        owned.push_back(a);
    }
    std::vector<char*> argv;
    for (std::string& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (out == Stream::Pipe && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in == Stream::Null) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out == Stream::Pipe) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (out == Stream::Null) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err == Stream::Null) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with SIGPIPE at its default and no signal blocked,
    // whatever this process (or a library in it) has set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (out == Stream::Pipe) {
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
        } else {
            *read_end = fds[0];
        }
    }
    if (rc != 0) errno = rc;  // posix_spawnp answers the error instead of setting it
    return rc == 0 ? pid : -1;
}

// Waits for the child to end and stores its wait status.
Waited wait_exit(pid_t pid, int* status, const std::atomic<bool>* stop) {
    if (stop == nullptr) {
        for (;;) {
            if (::waitpid(pid, status, 0) == pid) return Waited::Done;
            if (errno != EINTR) return Waited::Failed;
        }
    }
    // A descriptor that becomes readable when the child ends, so that the
    // wait sleeps in poll; without one, short sleeps.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    Waited how = Waited::Done;
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            how = Waited::Failed;
            break;
        }
        if (host_wait::stopped(stop)) {
            how = Waited::Interrupted;
            break;
        }
        if (pidfd >= 0) {
            (void)host_wait::wait_fd(pidfd, POLLIN, std::nullopt, stop);
        } else {
            (void)host_wait::sleep_for(std::chrono::milliseconds(20), stop);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return how;
}

// Reads a non-blocking descriptor until the end of the output.
Waited read_to_end(int fd, std::string& out, const std::atomic<bool>* stop) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return Waited::Done;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Waited::Failed;
        switch (host_wait::wait_fd(fd, POLLIN, std::nullopt, stop)) {
            case Outcome::Interrupted: return Waited::Interrupted;
            case Outcome::Error: return Waited::Failed;
            default: break;
        }
    }
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

RunResult run(std::string_view command, const std::vector<std::string>& args, const std::atomic<bool>* stop) {
    RunResult r;
    const pid_t pid = start(command, args, Stream::Inherit, Stream::Inherit, Stream::Inherit, nullptr);
    if (pid < 0) return r;
    int status = 0;
    switch (wait_exit(pid, &status, stop)) {
        case Waited::Interrupted:
            add_orphan(pid);
            r.kind = RunResult::Kind::Interrupted;
            return r;
        case Waited::Failed: r.status = -1; break;
        case Waited::Done: r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1; break;
    }
    r.kind = RunResult::Kind::Ran;
    return r;
}

RunResult output(std::string_view command, const std::vector<std::string>& args, const std::atomic<bool>* stop) {
    RunResult r;
    int fd = -1;
    const pid_t pid = start(command, args, Stream::Null, Stream::Pipe, Stream::Null, &fd);
    if (pid < 0) return r;
    set_nonblocking(fd);
    const Waited read = read_to_end(fd, r.text, stop);
    ::close(fd);
    int status = 0;
    if (read == Waited::Interrupted || wait_exit(pid, &status, stop) == Waited::Interrupted) {
        add_orphan(pid);
        r.kind = RunResult::Kind::Interrupted;
        return r;
    }
    r.kind = RunResult::Kind::Ran;
    return r;
}

std::shared_ptr<ProcessHandle> spawn(std::string_view command, const std::vector<std::string>& args) {
    int fd = -1;
    pid_t pid = start(command, args, Stream::Inherit, Stream::Pipe, Stream::Null, &fd);
    if (pid < 0) return nullptr;
    set_nonblocking(fd);
    auto p = std::make_shared<ProcessHandle>();
    p->pid = pid;
    p->out_fd = fd;
    std::lock_guard<std::mutex> lock(g_reap_mutex);
    g_held.push_back(p);
    return p;
}

void drain(ProcessHandle& p) {
    if (p.out_fd < 0) return;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(p.out_fd, buf, sizeof buf);
        if (n > 0) {
            p.collected.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) {  // the child closed its output
            ::close(p.out_fd);
            p.out_fd = -1;
        }
        return;
    }
}

std::optional<bool> poll_exit(ProcessHandle& p) {
    if (p.status) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(p.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::nullopt;
    if (r == 0) return false;
    p.status = status;
    return true;
}

Waited finish(ProcessHandle& p, const std::atomic<bool>* stop) {
    if (p.out_fd >= 0) {
        const Waited read = read_to_end(p.out_fd, p.collected, stop);
        if (read == Waited::Interrupted) return read;
        ::close(p.out_fd);
        p.out_fd = -1;
        if (read == Waited::Failed) return read;
    }
    if (p.status) return Waited::Done;
    int status = 0;
    const Waited how = wait_exit(p.pid, &status, stop);
    if (how == Waited::Done) p.status = status;
    return how;
}

void reap_ended() {
    // Handles are locked and released outside the lock: dropping the last
    // one runs its destructor, which may add an orphan.
    std::vector<std::shared_ptr<ProcessHandle>> held;
    std::vector<pid_t> orphans;
    {
        std::lock_guard<std::mutex> lock(g_reap_mutex);
        for (const auto& w : g_held) {
            if (auto p = w.lock()) held.push_back(std::move(p));
        }
        g_held.clear();
        orphans.swap(g_orphans);
    }
    std::erase_if(held, [](const std::shared_ptr<ProcessHandle>& p) {
        return p->status || poll_exit(*p).value_or(true);
    });
    std::erase_if(orphans, reap_now);
    std::lock_guard<std::mutex> lock(g_reap_mutex);
    for (const auto& p : held) g_held.push_back(p);
    g_orphans.insert(g_orphans.end(), orphans.begin(), orphans.end());
}

}  // namespace child_process

}  // namespace morlix
