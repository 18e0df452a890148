#pragma once
// TcpBuiltins: TCP client connections (class Tcp) and listeners (class
// TcpListener).
//
// Every read and every write on a connection, made by a connect or by
// accept, waits at most 30 seconds (the VM's I/O timeout).  Sends never
// raise SIGPIPE.  `recv:` is one receive call on the socket; `recvLine`
// reads through a buffered reader of its own over a duplicate of the socket,
// so bytes it has buffered are not seen by `recv:`.  `close` releases the
// descriptors of a connection or a listener at once (a collection releases
// those of objects never closed).  A Ctrl-C with a handler installed ends
// every wait (connect, read, write, accept) with nil.  Every socket failure
// answers nil (false for close); nothing raises.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "vm/vm.hpp"

namespace morlix {

// A connected socket (closed with the last holder).
struct TcpSocket {
    int fd = -1;
    explicit TcpSocket(int f) : fd(f) {}
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket();
    // Closes the descriptor now (fd becomes -1).
    void release();
};

// The buffered line reader of a connection, over its own duplicate of the
// socket descriptor.
struct TcpLineReader {
    static constexpr std::size_t kBufferSize = 8192;
    int fd = -1;
    std::string buffer;  // unread bytes are buffer[pos, buffer.size())
    std::size_t pos = 0;
    explicit TcpLineReader(int f) : fd(f) {}
    TcpLineReader(const TcpLineReader&) = delete;
    TcpLineReader& operator=(const TcpLineReader&) = delete;
    ~TcpLineReader();
    // Closes the descriptor now and drops what was buffered.
    void release();
};

// A listening socket.
struct TcpListenerSocket {
    int fd = -1;
    explicit TcpListenerSocket(int f) : fd(f) {}
    TcpListenerSocket(const TcpListenerSocket&) = delete;
    TcpListenerSocket& operator=(const TcpListenerSocket&) = delete;
    ~TcpListenerSocket();
    // Closes the descriptor now: the listener accepts nothing more.
    void release();
};

struct TcpBuiltins {
    // `recv` without a usable count reads at most this many bytes.
    static constexpr int32_t kDefaultRecvSize = 4096;
    // One `recv:` never allocates more than this, whatever it is asked for.
    static constexpr std::size_t kMaxRecvChunk = std::size_t(1) << 20;
    static constexpr int kListenBacklog = 128;

    // The text of a string of either kind.
    static std::optional<std::string> get_string(RegVM& vm, NanValue v);

    // A new Tcp object connected to host:port (every resolved address tried
    // in turn), or nil.  May collect.
    static NanValue connect(RegVM& vm, NanValue host, NanValue port);
    // The same with only the first resolved address, tried for at most
    // `millis` milliseconds (0: nil at once; negative: no limit of its own).
    static NanValue connect_timeout(RegVM& vm, NanValue host, NanValue port, NanValue millis);
    // Sends all bytes of a ByteArray or string; the count, or nil.
    static NanValue send(RegVM& vm, NanValue receiver, NanValue data);
    // One receive of at most `size` bytes (4096 when `size` is no small
    // integer) into a new ByteArray; nil on error, timeout, end of stream, a
    // size of 0 or a negative size.  May collect.
    static NanValue recv(RegVM& vm, NanValue receiver, NanValue size);
    // The same, waiting at most `millis` milliseconds for bytes to arrive
    // (0 or less: no wait, only bytes already there); nil also when the
    // time runs out.  May collect.
    static NanValue recv_timeout(RegVM& vm, NanValue receiver, NanValue size, NanValue millis);
    // The next line without its LF (and a CR before it) as a new string; nil
    // at the end of the stream, on error, timeout or invalid UTF-8.
    static NanValue recv_line(RegVM& vm, NanValue receiver);
    // Shuts a connection down both ways and closes its descriptors: whether
    // the shutdown succeeded.  Closes a listener: true.  False for anything
    // already closed and for any other receiver.
    static NanValue close(RegVM& vm, NanValue receiver);
    // A new TcpListener on 0.0.0.0:port (address reuse, backlog 128), or nil.
    static NanValue listen(RegVM& vm, NanValue port);
    // Waits, without a time limit, for the next connection; a new Tcp
    // object, or nil (a closed listener, a Ctrl-C).
    static NanValue accept(RegVM& vm, NanValue receiver);
};

}  // namespace morlix
