#pragma once
// The outcomes of a run: a value or a VmError.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vm/object/value.hpp"

namespace morlix {

// One line of a stack trace (innermost frame first).
struct StackTraceEntry {
    std::string method;                // "<script>", "Foo>>bar", "Foo class>>bar", or a selector
    std::optional<std::string> file;   // the method's source file, when known
    std::optional<uint32_t> line;      // absent when the line table has none (or 0)
};

// A failed run.
struct VmError {
    enum class Kind : uint8_t { Paused, UnhandledException, HeapLimitExceeded, StackOverflow, Panic };
    Kind kind = Kind::Panic;
    std::string message;                 // UnhandledException, Panic
    std::vector<StackTraceEntry> trace;  // UnhandledException
    uint64_t count = 0;                  // HeapLimitExceeded: objects plus strings
    uint64_t limit = 0;                  // HeapLimitExceeded
    uint64_t frames = 0;                 // StackOverflow: number of frames
    uint64_t reg_base = 0;               // StackOverflow: base of the frame that did not fit

    static VmError paused() { return VmError{Kind::Paused, {}, {}, 0, 0, 0, 0}; }
    static VmError unhandled(std::string msg, std::vector<StackTraceEntry> trace) {
        return VmError{Kind::UnhandledException, std::move(msg), std::move(trace), 0, 0, 0, 0};
    }
    static VmError heap_limit(uint64_t count, uint64_t limit) {
        return VmError{Kind::HeapLimitExceeded, {}, {}, count, limit, 0, 0};
    }
    static VmError stack_overflow(uint64_t frames, uint64_t reg_base) {
        return VmError{Kind::StackOverflow, {}, {}, 0, 0, frames, reg_base};
    }
    static VmError panic(std::string text) {
        return VmError{Kind::Panic, std::move(text), {}, 0, 0, 0, 0};
    }

    // The text the command line prints: "execution paused", "unhandled
    // exception: {}" followed by one "\n  at {}{}" line per trace entry (the
    // suffix " ({}:{})", " ({})", " (line {})" or nothing), "heap limit
    // exceeded: {} objects (limit: {})", "stack overflow: {} frames,
    // reg_base={}" or "VM panic: {}".
    std::string to_string() const;
};

// The outcome of RegVM::run.
struct VmResult {
    NanValue value;                // meaningful when ok()
    std::optional<VmError> error;  // present on failure
    bool ok() const { return !error.has_value(); }
};

// An internal failure inside the VM (a broken invariant, an index beyond a
// vector).  Thrown by VM code only and caught by RegVM::run, which answers it
// as VmError::Panic with its text.  Primitives never throw it themselves.
class VmPanic : public std::runtime_error {
public:
    explicit VmPanic(const std::string& text) : std::runtime_error(text) {}
};

// An allocation found objects plus strings at the heap limit (after a
// collection could not make room).  Thrown by the allocation functions,
// caught by RegVM::run, which ends the run with VmError::HeapLimitExceeded.
// Deliberately not a std::exception: nothing between an allocation and the
// run may take it for another failure.
struct HeapLimitExceeded {
    uint64_t count = 0;
    uint64_t limit = 0;
};

// An operation would make a string longer than the string table holds.
// Thrown by RegVM::check_string_size (every string allocation calls it);
// a primitive call answers it as a catchable Error, and an instruction
// raises it as one.
struct StringTooLong {
    uint64_t size = 0;
    uint64_t limit = 0;
    // "string too long: {} bytes (limit: {})"
    std::string text() const;
};

}  // namespace morlix
