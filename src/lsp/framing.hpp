#pragma once
// "Content-Length" framing of JSON-RPC messages over file descriptors.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace morlix::lsp {

// A header block that was refused, and what was skipped after it.
struct FrameFault {
    std::string reason;       // e.g. "Content-Length 'twelve' is not a byte count"
    std::string skipped;      // the bytes skipped up to the next header block
    bool skipped_whole = false;  // false when there were more than kMaxKeptSkip of them
};

// Reads framed message bodies from a file descriptor.  Header lines end with
// "\r\n" (a bare "\n" is accepted); header names compare without case; other
// headers are ignored.  A header block without a valid Content-Length
// (missing, not a decimal count, above kMaxBody, two different ones) or with
// a line longer than kMaxHeaderLine is refused: the reader reports it to the
// fault handler and skips ahead to the next "Content-Length:" wherever it
// starts (a client writes no line break after a body), so the messages after
// it are read as usual.  Every byte of input is examined a bounded number of
// times, whatever it holds.
class FrameReader {
public:
    using FaultHandler = std::function<void(FrameFault)>;

    explicit FrameReader(int fd, FaultHandler on_fault = {}) : fd_(fd), on_fault_(std::move(on_fault)) {}
    // The next body, or nothing at the end of input (or on a read error).
    std::optional<std::string> next();

    static constexpr std::size_t kMaxBody = std::size_t{1} << 30;
    static constexpr std::size_t kMaxHeaderLine = 8192;
    static constexpr std::size_t kMaxKeptSkip = std::size_t{1} << 16;

private:
    enum class Line { Ok, End, TooLong };

    int fd_;
    FaultHandler on_fault_;
    std::string buf_;
    std::size_t pos_ = 0;
    std::size_t scanned_ = 0;  // bytes after pos_ already known to hold no '\n'
    bool eof_ = false;

    bool fill();  // appends more input to buf_; false at the end
    Line read_line(std::string& line);
    // Skips input up to the next "Content-Length:" (in any case), starting
    // `from` bytes after pos_, and reports the fault with what was skipped.
    void resync(std::string reason, std::size_t from);
};

// The framed form of one body: "Content-Length: N\r\n\r\n" then the body.
std::string frame_message(const std::string& body);

// Writes all bytes to a file descriptor (retrying on short writes and
// interrupts); false when the descriptor is gone.
bool write_all(int fd, const std::string& bytes);

}  // namespace morlix::lsp
