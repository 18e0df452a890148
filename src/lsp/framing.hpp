#pragma once
// "Content-Length" framing of JSON-RPC messages over file descriptors.
#include <cstddef>
#include <optional>
#include <string>

namespace morlix::lsp {

// Reads framed message bodies from a file descriptor.  Header lines end with
// "\r\n" (a bare "\n" is accepted); header names compare without case; other
// headers are ignored.  A header block without a usable Content-Length is
// skipped.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}
    // The next body, or nothing at the end of input (or on a read error, or
    // when a body is announced larger than kMaxBody).
    std::optional<std::string> next();

    static constexpr std::size_t kMaxBody = std::size_t{1} << 30;

private:
    int fd_;
    std::string buf_;
    std::size_t pos_ = 0;
    bool eof_ = false;

    bool fill();  // appends more input to buf_; false at the end
    std::optional<std::string> read_line();
};

// The framed form of one body: "Content-Length: N\r\n\r\n" then the body.
std::string frame_message(const std::string& body);

// Writes all bytes to a file descriptor (retrying on short writes and
// interrupts); false when the descriptor is gone.
bool write_all(int fd, const std::string& bytes);

}  // namespace morlix::lsp
