#include "lsp/framing.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace morlix::lsp {

namespace {

bool iequals_prefix(const std::string& line, const char* name, std::size_t& value_at) {
    const std::size_t n = std::strlen(name);
    if (line.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    value_at = n;
    return true;
}

// The decimal value of a Content-Length header, or nothing.
std::optional<std::size_t> parse_length(const std::string& line, std::size_t at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t value = 0;
    std::size_t digits = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        value = value * 10 + static_cast<std::size_t>(line[at] - '0');
        if (value > FrameReader::kMaxBody) return std::nullopt;
        ++at;
        ++digits;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (digits == 0 || at != line.size()) return std::nullopt;
    return value;
}

}  // namespace

bool FrameReader::fill() {
    if (eof_) return false;
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            buf_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        eof_ = true;
        return false;
    }
}

std::optional<std::string> FrameReader::read_line() {
    for (;;) {
        const std::size_t nl = buf_.find('\n', pos_);
        if (nl != std::string::npos) {
            std::string line = buf_.substr(pos_, nl - pos_);
            pos_ = nl + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (!fill()) return std::nullopt;
    }
}

std::optional<std::string> FrameReader::next() {
    for (;;) {
        std::optional<std::size_t> length;
        bool saw_header = false;
        for (;;) {
            auto line = read_line();
            if (!line) return std::nullopt;
            if (line->empty()) {
                if (saw_header) break;
                continue;  // stray blank lines between messages
            }
            saw_header = true;
            std::size_t at = 0;
            if (iequals_prefix(*line, "content-length:", at)) length = parse_length(*line, at);
        }
        if (!length) continue;  // no usable length: drop this header block
        while (buf_.size() - pos_ < *length) {
            if (!fill()) return std::nullopt;
        }
        std::string body = buf_.substr(pos_, *length);
        pos_ += *length;
        return body;
    }
}

std::string frame_message(const std::string& body) {
    std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace morlix::lsp
