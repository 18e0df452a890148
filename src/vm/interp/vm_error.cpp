/*
 * Turns VM failures into message text. The error's kind selects which of its other fields are
 * read, and an unhandled exception adds one line per trace entry, in stored order, below its
 * message.
 */
#include "vm/interp/vm_error.hpp"

#include <fmt/format.h>

namespace morlix {

std::string VmError::to_string() const {
    switch (kind) {
        case Kind::Paused: return "execution paused";
        case Kind::UnhandledException: {
            std::string out = fmt::format("unhandled exception: {}", message);
            for (const StackTraceEntry& e : trace) {
                std::string suffix;
                if (e.file && e.line) {
                    suffix = fmt::format(" ({}:{})", *e.file, *e.line);
                } else if (e.file) {
                    suffix = fmt::format(" ({})", *e.file);
                } else if (e.line) {
                    suffix = fmt::format(" (line {})", *e.line);
                }
                out += fmt::format("\n  at {}{}", e.method, suffix);
            }
            return out;
        }
        case Kind::HeapLimitExceeded: return fmt::format("heap limit exceeded: {} objects (limit: {})", count, limit);
        case Kind::StackOverflow: return fmt::format("stack overflow: {} frames, reg_base={}", frames, reg_base);
        case Kind::Panic: return fmt::format("VM panic: {}", message);
    }
    // Reached only if kind holds a value that no case above names.
    return "VM panic: unknown VM panic";
}

std::string StringTooLong::text() const {
    return fmt::format("string too long: {} bytes (limit: {})", size, limit);
}

}  // namespace morlix
