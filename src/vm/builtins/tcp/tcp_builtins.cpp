#include "vm/builtins/tcp/tcp_builtins.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "text/utf8.hpp"
#include "vm/interp/host_state.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/primitives/support/host_wait.hpp"

namespace morlix {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

void TcpSocket::release() { close_fd(fd); }
TcpSocket::~TcpSocket() { release(); }

void TcpLineReader::release() {
    close_fd(fd);
    buffer.clear();
    pos = 0;
}
TcpLineReader::~TcpLineReader() { release(); }

void TcpListenerSocket::release() { close_fd(fd); }
TcpListenerSocket::~TcpListenerSocket() { release(); }

namespace {

using host_wait::Deadline;
using host_wait::Outcome;

// The port of a small integer: its low 16 bits.
uint16_t port_of(NanValue v) {
    return static_cast<uint16_t>(static_cast<uint32_t>(v.as_int()) & 0xFFFFu);
}

// Belt and braces: the waits below bound every read and write already.
void set_io_timeouts(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    // A failure leaves the system's defaults; the connection still works.
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The resolved addresses of host:port, in the resolver's order.
struct AddrList {
    addrinfo* head = nullptr;
    ~AddrList() {
        if (head) ::freeaddrinfo(head);
    }
};

bool resolve(const std::string& host, uint16_t port, AddrList& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string service = std::to_string(port);
    return ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.head) == 0 && out.head != nullptr;
}

// Closes `fd` keeping errno, which tells the caller why the attempt failed.
void close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// One connect attempt, waiting until `deadline` at most (none: as long as
// the system tries); the connected (blocking) descriptor, or -1.  A Ctrl-C
// sets `interrupted`.
int connect_one(const addrinfo* ai, Deadline deadline, const std::atomic<bool>* stop, bool& interrupted) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            close_keeping_errno(fd);
            return -1;
        }
        const Outcome o = host_wait::wait_fd(fd, POLLOUT, deadline, stop);
        interrupted = o == Outcome::Interrupted;
        int err = 0;
        socklen_t len = sizeof err;
        if (o != Outcome::Ready || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A new Tcp object over a connected descriptor (may collect).
NanValue new_stream(RegVM& vm, int fd) {
    set_io_timeouts(fd, vm.host->io_timeout);
    RegHeapObject::TcpStream s;
    s.socket = std::make_shared<TcpSocket>(fd);
    return vm.alloc_object(std::move(s));
}

// The socket of an open Tcp object, or null.
std::shared_ptr<TcpSocket> stream_socket(RegVM& vm, NanValue v) {
    const auto* s = vm.object_as<RegHeapObject::TcpStream>(v);
    if (!s || !s->socket || s->socket->fd < 0) return nullptr;
    return s->socket;
}

// One receive of at most `cap` bytes, waiting for data until `deadline`:
// the count, 0 at the end of the stream, -1 on an error, when the deadline
// passed or when a Ctrl-C came first.
ssize_t receive_some(int fd, char* buf, std::size_t cap, Deadline deadline, const std::atomic<bool>* stop) {
    for (;;) {
        const ssize_t n = ::recv(fd, buf, cap, MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (host_wait::wait_fd(fd, POLLIN, deadline, stop) != Outcome::Ready) return -1;
    }
}

// One read into the reader's buffer, after dropping its consumed prefix.
enum class Fill { Data, End, Error };
Fill refill(TcpLineReader& r, Deadline deadline, const std::atomic<bool>* stop) {
    if (r.pos > 0) {
        r.buffer.erase(0, r.pos);
        r.pos = 0;
    }
    const std::size_t old = r.buffer.size();
    r.buffer.resize(old + TcpLineReader::kBufferSize);
    const ssize_t n = receive_some(r.fd, r.buffer.data() + old, TcpLineReader::kBufferSize, deadline, stop);
    r.buffer.resize(old + (n > 0 ? std::size_t(n) : 0));
    if (n < 0) return Fill::Error;
    return n == 0 ? Fill::End : Fill::Data;
}

}  // namespace

std::optional<std::string> TcpBuiltins::get_string(RegVM& vm, NanValue v) {
    if (auto t = vm.get_str(v)) return std::string(*t);
    return std::nullopt;
}

NanValue TcpBuiltins::connect(RegVM& vm, NanValue host_value, NanValue port) {
    auto host = get_string(vm, host_value);
    if (!host || !port.is_int()) return NanValue::nil();
    AddrList addrs;
    if (!resolve(*host, port_of(port), addrs)) return NanValue::nil();
    const std::atomic<bool>* stop = prim::interrupt_watch(vm);
    for (const addrinfo* ai = addrs.head; ai != nullptr; ai = ai->ai_next) {
        bool interrupted = false;
        const int fd = connect_one(ai, std::nullopt, stop, interrupted);
        if (fd >= 0) return new_stream(vm, fd);
        if (interrupted) break;
    }
    return NanValue::nil();
}

NanValue TcpBuiltins::connect_timeout(RegVM& vm, NanValue host_value, NanValue port, NanValue millis) {
    auto host = get_string(vm, host_value);
    if (!host || !port.is_int() || !millis.is_int()) return NanValue::nil();
    if (millis.as_int() == 0) return NanValue::nil();
    // A negative count is a huge unsigned one: in effect no limit.
    const Deadline deadline =
        millis.as_int() < 0 ? Deadline{} : host_wait::after(std::chrono::milliseconds(millis.as_int()));
    AddrList addrs;
    if (!resolve(*host, port_of(port), addrs)) return NanValue::nil();
    bool interrupted = false;
    const int fd = connect_one(addrs.head, deadline, prim::interrupt_watch(vm), interrupted);
    if (fd < 0) return NanValue::nil();
    return new_stream(vm, fd);
}

NanValue TcpBuiltins::send(RegVM& vm, NanValue receiver, NanValue data) {
    auto sock = stream_socket(vm, receiver);
    if (!sock) return NanValue::nil();
    std::string bytes;
    if (const auto* b = vm.object_as<RegHeapObject::ByteArray>(data)) {
        bytes.assign(b->bytes.begin(), b->bytes.end());
    } else if (auto t = vm.get_str(data)) {
        bytes.assign(*t);
    } else {
        return NanValue::nil();
    }
    const std::atomic<bool>* stop = prim::interrupt_watch(vm);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(sock->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait for room is bounded on its own, like each write.
            if (host_wait::wait_fd(sock->fd, POLLOUT, host_wait::after(vm.host->io_timeout), stop) !=
                Outcome::Ready) {
                return NanValue::nil();
            }
            continue;
        }
        if (n <= 0) return NanValue::nil();
        sent += std::size_t(n);
    }
    if (sent > std::size_t(INT32_MAX)) return vm.new_integer(int64_t(sent));
    return NanValue::small_int(static_cast<int32_t>(sent));
}

namespace {

// Waits until `fd` has bytes (or its end) to read, at most `millis`
// milliseconds (0 or less: no wait); false when the time ran out or on error.
bool wait_readable(int fd, int64_t millis) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(millis, 0));
    for (;;) {
        // Rounded up, so that a wait never ends just before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// What one receive asks for: at most `size` bytes (4096 when `size` is no
// small integer, capped at kMaxRecvChunk); 0 for a size below 1.
std::size_t receive_cap(NanValue size) {
    const int32_t asked = size.is_int() ? size.as_int() : TcpBuiltins::kDefaultRecvSize;
    if (asked <= 0) return 0;
    return std::min<std::size_t>(std::size_t(asked), TcpBuiltins::kMaxRecvChunk);
}

// One recv(2) of at most `cap` bytes into scratch space that is cleared only
// when it grows (clearing a 64 KiB buffer for every receive cost more than a
// small request's whole reading); the count, or -1 with errno set.
ssize_t receive_into_scratch(int fd, std::size_t cap, int flags, const uint8_t*& data) {
    thread_local std::vector<uint8_t> scratch;
    if (scratch.size() < cap) scratch.resize(cap);
    data = scratch.data();
    ssize_t n;
    do {
        n = ::recv(fd, scratch.data(), cap, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

// A new ByteArray of the bytes received, or nil for a count of 0 or less.
NanValue received(RegVM& vm, const uint8_t* data, ssize_t n) {
    if (n <= 0) return NanValue::nil();
    return vm.alloc_object(RegHeapObject::ByteArray{std::vector<uint8_t>(data, data + n)});
}

}  // namespace

NanValue TcpBuiltins::recv(RegVM& vm, NanValue receiver, NanValue size) {
    auto sock = stream_socket(vm, receiver);
    if (!sock) return NanValue::nil();
    const std::size_t cap = receive_cap(size);
    if (cap == 0) return NanValue::nil();
    // The wait for bytes is bounded, and a Ctrl-C ends it.
    const uint8_t* data = nullptr;
    ssize_t n = receive_into_scratch(sock->fd, cap, MSG_DONTWAIT, data);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (host_wait::wait_fd(sock->fd, POLLIN, host_wait::after(vm.host->io_timeout), prim::interrupt_watch(vm)) !=
            Outcome::Ready) {
            return NanValue::nil();
        }
        n = receive_into_scratch(sock->fd, cap, MSG_DONTWAIT, data);
    }
    return received(vm, data, n);
}

NanValue TcpBuiltins::recv_timeout(RegVM& vm, NanValue receiver, NanValue size, NanValue millis) {
    auto sock = stream_socket(vm, receiver);
    if (!sock || !millis.is_int()) return NanValue::nil();
    const std::size_t cap = receive_cap(size);
    if (cap == 0) return NanValue::nil();
    // Bytes that are there already are taken at once; only when none are is
    // there a wait, and then they are there (or the end, or the time is up).
    const uint8_t* data = nullptr;
    ssize_t n = receive_into_scratch(sock->fd, cap, MSG_DONTWAIT, data);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait_readable(sock->fd, millis.as_int())) return NanValue::nil();
        n = receive_into_scratch(sock->fd, cap, MSG_DONTWAIT, data);
    }
    return received(vm, data, n);
}

NanValue TcpBuiltins::recv_line(RegVM& vm, NanValue receiver) {
    auto* s = vm.object_as<RegHeapObject::TcpStream>(receiver);
    if (!s || !s->socket || s->socket->fd < 0) return NanValue::nil();
    if (!s->reader) {
        const int dup_fd = ::fcntl(s->socket->fd, F_DUPFD_CLOEXEC, 0);
        if (dup_fd < 0) return NanValue::nil();
        s->reader = std::make_shared<TcpLineReader>(dup_fd);
    }
    // Held by its own reference: the heap may move while we read.
    std::shared_ptr<TcpLineReader> reader = s->reader;
    TcpLineReader& r = *reader;
    const std::atomic<bool>* stop = prim::interrupt_watch(vm);
    std::string line;
    std::size_t from = r.pos;  // where the search for LF goes on
    for (;;) {
        const std::size_t lf = r.buffer.find('\n', from);
        if (lf != std::string::npos) {
            line.assign(r.buffer, r.pos, lf - r.pos);
            r.pos = lf + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        from = r.buffer.size() - r.pos;  // refill drops the consumed prefix
        // Each refill waits at most the connection's timeout.
        const Fill f = refill(r, host_wait::after(vm.host->io_timeout), stop);
        if (f == Fill::Data) continue;
        // An error (a timeout included) loses the bytes of the line; the
        // end of the stream makes them the last line.
        const bool have = f == Fill::End && r.buffer.size() > r.pos;
        if (have) line.assign(r.buffer, r.pos, std::string::npos);
        r.buffer.clear();
        r.pos = 0;
        if (!have) return NanValue::nil();
        break;
    }
    if (!utf8::is_valid(line)) return NanValue::nil();
    return vm.alloc_string(std::move(line));
}

NanValue TcpBuiltins::close(RegVM& vm, NanValue receiver) {
    if (auto* l = vm.object_as<RegHeapObject::TcpListener>(receiver)) {
        if (!l->socket || l->socket->fd < 0) return NanValue::boolean(false);
        l->socket->release();
        return NanValue::boolean(true);
    }
    auto* s = vm.object_as<RegHeapObject::TcpStream>(receiver);
    if (!s || !s->socket || s->socket->fd < 0) return NanValue::boolean(false);
    const bool shut = ::shutdown(s->socket->fd, SHUT_RDWR) == 0;
    // The descriptors go now, not when the object is collected.
    s->socket->release();
    if (s->reader) s->reader->release();
    return NanValue::boolean(shut);
}

NanValue TcpBuiltins::listen(RegVM& vm, NanValue port) {
    if (!port.is_int()) return NanValue::nil();
    // Non-blocking, so that accept waits in poll, where a Ctrl-C reaches it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return NanValue::nil();
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port_of(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        close_keeping_errno(fd);
        return NanValue::nil();
    }
    RegHeapObject::TcpListener l;
    l.socket = std::make_shared<TcpListenerSocket>(fd);
    return vm.alloc_object(std::move(l));
}

NanValue TcpBuiltins::accept(RegVM& vm, NanValue receiver) {
    const auto* l = vm.object_as<RegHeapObject::TcpListener>(receiver);
    if (!l || !l->socket || l->socket->fd < 0) return NanValue::nil();
    std::shared_ptr<TcpListenerSocket> sock = l->socket;
    const std::atomic<bool>* stop = prim::interrupt_watch(vm);
    int fd;
    for (;;) {
        fd = ::accept4(sock->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return NanValue::nil();
        // No time limit; a Ctrl-C or a close of the listener ends the wait.
        if (host_wait::wait_fd(sock->fd, POLLIN, std::nullopt, stop) != Outcome::Ready || sock->fd < 0) {
            return NanValue::nil();
        }
    }
    return new_stream(vm, fd);
}

}  // namespace morlix
