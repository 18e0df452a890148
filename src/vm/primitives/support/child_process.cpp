#include "vm/primitives/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

extern char** environ;

namespace morlix {

ProcessHandle::~ProcessHandle() {
    if (out_fd >= 0) ::close(out_fd);
    if (pid > 0 && !status) {
        int st = 0;
        ::waitpid(pid, &st, WNOHANG);
    }
}

namespace child_process {

namespace {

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

bool wait_for(pid_t pid, int* status) {
    for (;;) {
        if (::waitpid(pid, status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

// Reads until the end of the output (blocking, also on a non-blocking fd).
bool read_to_end(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
}

}  // namespace

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

int run(std::string_view command, const std::vector<std::string>& args) {
    pid_t pid = start(command, args, Stream::Inherit, Stream::Inherit, Stream::Inherit, nullptr);
    if (pid < 0) return -1;
    int status = 0;
    if (!wait_for(pid, &status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::optional<std::string> output(std::string_view command, const std::vector<std::string>& args) {
    int fd = -1;
    pid_t pid = start(command, args, Stream::Null, Stream::Pipe, Stream::Null, &fd);
    if (pid < 0) return std::nullopt;
    std::string out;
    read_to_end(fd, out);
    ::close(fd);
    int status = 0;
    wait_for(pid, &status);
    return out;
}

std::shared_ptr<ProcessHandle> spawn(std::string_view command, const std::vector<std::string>& args) {
    int fd = -1;
    pid_t pid = start(command, args, Stream::Inherit, Stream::Pipe, Stream::Null, &fd);
    if (pid < 0) return nullptr;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto p = std::make_shared<ProcessHandle>();
    p->pid = pid;
    p->out_fd = fd;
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

bool finish(ProcessHandle& p) {
    if (p.out_fd >= 0) {
        bool ok = read_to_end(p.out_fd, p.collected);
        ::close(p.out_fd);
        p.out_fd = -1;
        if (!ok) return false;
    }
    if (p.status) return true;
    int status = 0;
    if (!wait_for(p.pid, &status)) return false;
    p.status = status;
    return true;
}

}  // namespace child_process

}  // namespace morlix
