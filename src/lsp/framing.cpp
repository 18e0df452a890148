/*
 * Turns a byte stream into message bodies and writes bodies back out framed. FrameReader reads
 * from its descriptor into one buffer; next takes header lines from it, then the number of bytes
 * they announce. When a header block cannot be used, next hands over to resync, which moves the
 * read position to the next possible header and lets the loop start again. These steps share buf_,
 * pos_ and scanned_: code that consumes bytes by advancing pos_ must reset scanned_, because it
 * counts from there.
 */
#include "lsp/framing.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace morlix::lsp {

namespace {

constexpr std::string_view kLengthName = "content-length:";

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` at `at` spells the lower-case `name` in any case.
bool iequals_at(std::string_view text, std::size_t at, std::string_view name) {
    // at must not exceed text.size(), or the unsigned subtraction wraps and the bound no longer
    // holds.
    if (text.size() - at < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower_ascii(text[at + i]) != name[i]) return false;
    }
    return true;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// The value of a Content-Length header, or why it is refused.
struct Length {
    std::optional<std::size_t> value;
    std::string refusal;
};

Length parse_length(std::string_view value_text) {
    const std::string value = trimmed(value_text);
    // Long values are shown cut: the reason is one line on standard error.
    const std::string shown = "'" + (value.size() > 40 ? value.substr(0, 40) + "..." : value) + "'";
    // Digits only, so a sign, a hex prefix or an inner space is refused; surrounding blanks are
    // already gone.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        return {std::nullopt, "Content-Length " + shown + " is not a byte count"};
    }
    std::size_t n = 0;
    for (char c : value) {
        n = n * 10 + static_cast<std::size_t>(c - '0');
        // Checking after every digit keeps n at 2^30 or less before the next multiplication, so
        // with a 64-bit size_t a long run of digits cannot overflow.
        if (n > FrameReader::kMaxBody) {
            return {std::nullopt, "Content-Length " + shown + " is above the limit of " +
                                      std::to_string(FrameReader::kMaxBody) + " bytes"};
        }
    }
    return {n, {}};
}

}  // namespace

bool FrameReader::fill() {
    if (eof_) return false;
    // Consumed bytes are dropped only once they make up at least half the buffer, so a move never
    // shifts more bytes than were consumed. scanned_ stays valid because it is relative to pos_.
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
        // A signal that interrupts the read is not the end of input. Zero bytes or another error
        // is, and eof_ makes that lasting.
        if (got < 0 && errno == EINTR) continue;
        eof_ = true;
        return false;
    }
}

FrameReader::Line FrameReader::read_line(std::string& line) {
    for (;;) {
        // Starting after the scanned part keeps a line that arrives in many small reads from being
        // searched from its start each time.
        const std::size_t nl = buf_.find('\n', pos_ + scanned_);
        if (nl != std::string::npos && nl - pos_ <= kMaxHeaderLine) {
            line.assign(buf_, pos_, nl - pos_);
            pos_ = nl + 1;
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return Line::Ok;
        }
        scanned_ = buf_.size() - pos_;
        // pos_ still stands at the start of the long line here, so resync can report it as
        // skipped.
        if (nl != std::string::npos || scanned_ > kMaxHeaderLine) return Line::TooLong;
        if (!fill()) return Line::End;
    }
}

void FrameReader::resync(std::string reason, std::size_t from) {
    FrameFault fault{std::move(reason), {}, true};
    auto keep = [&](std::size_t end) {
        if (!fault.skipped_whole) return;
        // Past 65536 bytes the kept text is dropped entirely, not cut, and later calls do nothing.
        if (fault.skipped.size() + (end - pos_) > kMaxKeptSkip) {
            fault.skipped.clear();
            fault.skipped_whole = false;
            return;
        }
        fault.skipped.append(buf_, pos_, end - pos_);
    };
    std::size_t at = pos_ + std::min(from, buf_.size() - pos_);
    for (;;) {
        // Any "c" may start the name; compare only there.
        for (; at < buf_.size(); ++at) {
            if (lower_ascii(buf_[at]) != 'c') continue;
            if (buf_.size() - at < kLengthName.size()) break;  // may go on in the next read
            if (iequals_at(buf_, at, kLengthName)) {
                keep(at);
                // pos_ stops on the name itself, so next reads it as an ordinary header line.
                pos_ = at;
                scanned_ = 0;
                if (on_fault_) on_fault_(std::move(fault));
                return;
            }
        }
        // Hand over what cannot start the name; the tail stays for the
        // next read (fill keeps bytes from pos_ on, and may move them).
        const std::size_t tail = std::min(at, buf_.size());
        keep(tail);
        pos_ = tail;
        scanned_ = 0;
        at = 0;
        if (!fill()) {
            // No name can be completed any more, so a held-back tail such as "conten" counts as
            // skipped too.
            keep(buf_.size());
            pos_ = buf_.size();
            if (on_fault_) on_fault_(std::move(fault));
            return;
        }
        at = pos_;
    }
}

std::optional<std::string> FrameReader::next() {
    for (;;) {
        // One header block, up to the blank line that ends it.
        std::optional<std::size_t> length;
        std::string refusal;
        bool saw_header = false;
        bool resynchronised = false;
        std::string line;
        while (!resynchronised) {
            const Line got = read_line(line);
            // Input that ends inside a header block ends the stream without a fault.
            if (got == Line::End) return std::nullopt;
            if (got == Line::TooLong) {
                // Past the start of the long line, so that a name there is
                // not found again.
                resync("a header line longer than " + std::to_string(kMaxHeaderLine) + " bytes", 1);
                resynchronised = true;
                break;
            }
            if (line.empty()) {
                if (saw_header) break;
                continue;  // stray blank lines between messages
            }
            saw_header = true;
            // After a refusal the rest of the block is still read up to its blank line, so that
            // resync starts behind it.
            if (!refusal.empty() || !iequals_at(line, 0, kLengthName)) continue;
            const Length parsed = parse_length(std::string_view(line).substr(kLengthName.size()));
            if (!parsed.value) {
                refusal = parsed.refusal;
            } else if (length && *length != *parsed.value) {
                refusal = "two different Content-Length headers";
            } else {
                length = parsed.value;
            }
        }
        if (resynchronised) continue;
        if (refusal.empty() && !length) refusal = "no Content-Length header";
        if (!refusal.empty()) {
            resync(std::move(refusal), 0);
            continue;
        }
        // A body cut off by the end of input is not returned.
        while (buf_.size() - pos_ < *length) {
            if (!fill()) return std::nullopt;
        }
        std::string body = buf_.substr(pos_, *length);
        pos_ += *length;
        scanned_ = 0;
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
