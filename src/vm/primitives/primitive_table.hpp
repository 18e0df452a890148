#pragma once
// Numbered primitives: the one function form all primitives share, the five
// result kinds, and the table indexed by primitive id.
//
// Contract for primitive authors:
// - A primitive is a plain function `PrimitiveResult f(RegVM&, const NanValue&
//   receiver, const NanValue* args, std::size_t argc)`.  It sees exactly argc
//   arguments (at most 8 on a send or PRIMITIVE instruction, any number for a
//   perform's Send) and checks argc itself; too few arguments usually Fail.
// - It may allocate (RegVM::alloc_object / alloc_string and the helpers
//   built on them), and any allocation may collect.  `receiver` and `args`
//   point into storage that the collector treats as roots and rewrites, so
//   they stay valid; every other value the primitive holds across an
//   allocation (new objects not yet stored in its result, values read out of
//   other objects) must be held in a GcRoot / GcRootedValues (vm/object/gc_roots.hpp).
//   Never keep a pointer or reference into RegVM::heap or RegVM::strings
//   (nor a string_view from RegVM::get_str) across an allocation.
// - It never sends messages, never pushes frames and never throws a C++
//   exception.  Failure is the Fail result; Smalltalk exceptions are Throw.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vm/object/classes.hpp"
#include "vm/object/value.hpp"

namespace morlix {

class RegVM;
class PrimitiveResult;

using PrimitiveFn = PrimitiveResult (*)(RegVM& vm, const NanValue& receiver, const NanValue* args,
                                        std::size_t argc);

// The denial carried by a SandboxViolation result.
struct SandboxDenial {
    std::string operation;
    std::string resource;
    std::string message;
    // "sandbox: {} on '{}': {}"
    std::string to_string() const;
};

// The heap data of the result kinds that carry some.
struct PrimitiveResultExtra {
    std::string message;
    SandboxDenial denial;
    std::vector<NanValue> args;
    // Send: the selector performed, when the primitive knows it; a bound
    // primitive that declines then goes on as a send of it would.
    std::optional<uint32_t> selector;
};

// What a primitive answers.  Success and Fail carry no heap data.
class PrimitiveResult {
public:
    enum class Kind : uint8_t { Success, Fail, Throw, SandboxViolation, Send };

    // The answer of the operation.
    static PrimitiveResult Success(NanValue v) { return PrimitiveResult(Kind::Success, v); }
    // The primitive declines; a bound send falls back to a Smalltalk method.
    static PrimitiveResult Fail() { return PrimitiveResult(Kind::Fail, NanValue::nil()); }
    // Raise a Smalltalk exception of class `class_id` (0: no class) with `message`.
    static PrimitiveResult Throw(std::string message, uint32_t class_id = 0);
    // As Throw, handing `exception_object` to the handler.
    static PrimitiveResult ThrowObject(NanValue exception_object, std::string message, uint32_t class_id);
    // A guarded operation was denied; ends the run (not catchable).
    static PrimitiveResult SandboxViolation(std::string operation, std::string resource, std::string message);
    // Accepts any denial record with operation/resource/message fields
    // (the sandbox subsystem's SandboxError).
    template <class E>
    static PrimitiveResult SandboxViolation(const E& e) {
        return SandboxViolation(std::string(e.operation), std::string(e.resource), std::string(e.message));
    }
    // Perform a send whose method was already looked up (perform primitives).
    static PrimitiveResult Send(std::vector<NanValue> args, MethodEntry entry, NanValue receiver,
                                std::optional<uint32_t> selector = std::nullopt);

    PrimitiveResult(PrimitiveResult&&) noexcept = default;
    PrimitiveResult& operator=(PrimitiveResult&&) noexcept = default;
    ~PrimitiveResult() = default;

    Kind kind() const { return kind_; }
    bool is_success() const { return kind_ == Kind::Success; }
    bool is_fail() const { return kind_ == Kind::Fail; }
    // Success: the value.  Send: the receiver.  Throw: the object when has_object().
    NanValue value() const { return value_; }
    bool has_object() const { return has_object_; }
    uint32_t class_id() const { return class_id_; }
    const std::string& message() const;           // Throw
    const SandboxDenial& denial() const;          // SandboxViolation
    std::vector<NanValue>& send_args();           // Send
    MethodEntry send_entry() const { return entry_; }  // Send
    std::optional<uint32_t> send_selector() const;     // Send

private:
    using Extra = PrimitiveResultExtra;
    PrimitiveResult(Kind k, NanValue v) : kind_(k), value_(v) {}
    Kind kind_;
    bool has_object_ = false;
    uint32_t class_id_ = 0;
    MethodEntry entry_{};
    NanValue value_;
    std::unique_ptr<Extra> extra_;
};

// Primitive functions by id.  An id at or beyond size(), or an empty slot,
// means no primitive.
class PrimitiveTable {
public:
    // 1024 empty slots, then every primitive of the system registered
    // (register_all_primitives).
    PrimitiveTable();
    // A table with 1024 empty slots and nothing registered (tests).
    static PrimitiveTable empty();

    // Stores `fn` under `id`, growing the table when needed.  An id that is
    // already taken is a fatal internal error.
    void register_primitive(uint16_t id, PrimitiveFn fn);
    // Replaces whatever is under `id` (tests only).
    void set(uint16_t id, PrimitiveFn fn);

    PrimitiveFn get(uint32_t id) const { return id < fns_.size() ? fns_[id] : nullptr; }
    std::size_t size() const { return fns_.size(); }

private:
    struct NoRegistration {};
    explicit PrimitiveTable(NoRegistration);
    std::vector<PrimitiveFn> fns_;
};

// Registers every primitive of every area (one `register_*` call per area).
void register_all_primitives(PrimitiveTable& table);

}  // namespace morlix
