/*
 * Decodes a path one character at a time and builds a quoted form in which undecodable bytes and
 * control characters stay visible.
 */
#include "cli/quoted_path.hpp"

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace morlix {

std::string quoted_path(std::string_view path) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8::next_char(path, pos);
        // The decoder also yields U+FFFD for bad input, so the source bytes are compared: a real
        // U+FFFD, spelled EF BF BD, is kept as text.
        const bool replaced = c == 0xFFFD && path.substr(start, pos - start) != "\xEF\xBF\xBD";
        if (replaced) {
            // Bytes that are not UTF-8 are shown one by one.
            for (std::size_t i = start; i < pos; ++i) {
                out += fmt::format("\\x{:02X}", static_cast<unsigned char>(path[i]));
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            } else {
                out.append(path.substr(start, pos - start));
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace morlix
