/*
 * Builds the results primitives answer with and keeps the table that maps ids to functions. Throw,
 * SandboxViolation and Send allocate an Extra for their texts or arguments, and the accessors cope
 * with a result that has none. The table gets its slots first and is then filled by registration,
 * which refuses a taken id.
 */
#include "vm/primitives/primitive_table.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace morlix {

std::string SandboxDenial::to_string() const {
    return fmt::format("sandbox: {} on '{}': {}", operation, resource, message);
}


PrimitiveResult PrimitiveResult::Throw(std::string message, uint32_t class_id) {
    PrimitiveResult r(Kind::Throw, NanValue::nil());
    r.class_id_ = class_id;
    r.extra_ = std::make_unique<Extra>();
    r.extra_->message = std::move(message);
    return r;
}

PrimitiveResult PrimitiveResult::ThrowObject(NanValue exception_object, std::string message, uint32_t class_id) {
    PrimitiveResult r = Throw(std::move(message), class_id);
    // Replaces the nil that Throw stored; has_object_ tells a handed object from that nil.
    r.value_ = exception_object;
    r.has_object_ = true;
    return r;
}

PrimitiveResult PrimitiveResult::SandboxViolation(std::string operation, std::string resource, std::string message) {
    PrimitiveResult r(Kind::SandboxViolation, NanValue::nil());
    r.extra_ = std::make_unique<Extra>();
    r.extra_->denial = SandboxDenial{std::move(operation), std::move(resource), std::move(message)};
    return r;
}

PrimitiveResult PrimitiveResult::Send(std::vector<NanValue> args, MethodEntry entry, NanValue receiver,
                                      std::optional<uint32_t> selector) {
    PrimitiveResult r(Kind::Send, receiver);
    r.entry_ = entry;
    r.extra_ = std::make_unique<Extra>();
    r.extra_->args = std::move(args);
    r.extra_->selector = selector;
    return r;
}

std::optional<uint32_t> PrimitiveResult::send_selector() const {
    return extra_ ? extra_->selector : std::nullopt;
}

namespace {
// These outlive every call, so the accessors can return references to them.
const std::string kEmptyText;
const SandboxDenial kNoDenial;
}  // namespace

const std::string& PrimitiveResult::message() const {
    return extra_ ? extra_->message : kEmptyText;
}

const SandboxDenial& PrimitiveResult::denial() const {
    return extra_ ? extra_->denial : kNoDenial;
}

std::vector<NanValue>& PrimitiveResult::send_args() {
    // Callers get a writable vector even when the result carried no Extra.
    if (!extra_) extra_ = std::make_unique<Extra>();
    return extra_->args;
}

PrimitiveTable::PrimitiveTable(NoRegistration) : fns_(1024, nullptr) {}

// Delegating creates the slots before registration writes to them.
PrimitiveTable::PrimitiveTable() : PrimitiveTable(NoRegistration{}) {
    register_all_primitives(*this);
}

PrimitiveTable PrimitiveTable::empty() {
    return PrimitiveTable(NoRegistration{});
}

void PrimitiveTable::register_primitive(uint16_t id, PrimitiveFn fn) {
    // Id 1023 fits the initial table; 1500 grows it to 1501 slots.
    if (id >= fns_.size()) fns_.resize(std::size_t(id) + 1, nullptr);
    if (fns_[id] != nullptr) {
        // A duplicate registration is a programming error found at start-up.
        std::fprintf(stderr, "Primitive ID %u is already registered! Check for duplicate registrations.\n",
                     unsigned(id));
        std::abort();
    }
    fns_[id] = fn;
}

void PrimitiveTable::set(uint16_t id, PrimitiveFn fn) {
    if (id >= fns_.size()) fns_.resize(std::size_t(id) + 1, nullptr);
    // Storing nullptr empties the slot, and get then reports no primitive.
    fns_[id] = fn;
}

}  // namespace morlix
