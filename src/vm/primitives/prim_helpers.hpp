#pragma once
// Shared pieces of the primitive areas: the per-area registration tables and
// the argument readers every primitive uses, so that argument checks and the
// borrowed-string refusal behave the same everywhere.
//
// GC safety: a primitive's receiver and argument slots are rooted by the VM
// (they are rewritten by a collection), so read them again after an
// allocation instead of keeping copies.  Views returned by the text readers
// below point into the heap or the string table and die at the next
// allocation: copy the text first when an allocation follows.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vm/primitives/primitive_ids.hpp"
#include "vm/vm.hpp"

namespace morlix::prim {

// One entry of an area's registration table.
struct PrimEntry {
    uint16_t id;
    const char* name;
    PrimitiveFn fn;
};

// The id and name of a table row, both from the primitive list:
// {PRIM(float_sin), fn} is {600, "prim_float_sin", fn}.
#define PRIM(name) ::morlix::prim_number(::morlix::PrimId::name), "prim_" #name

// The registration tables of the areas.
std::span<const PrimEntry> core_primitives();
std::span<const PrimEntry> numeric_primitives();
std::span<const PrimEntry> collection_primitives();       // Array, OrderedCollection
std::span<const PrimEntry> misc_collection_primitives();  // Interval, ByteArray, Point
std::span<const PrimEntry> dictionary_primitives();
std::span<const PrimEntry> string_primitives();
std::span<const PrimEntry> text_primitives();  // characters, streams, regexes
std::span<const PrimEntry> system_primitives();
std::span<const PrimEntry> datetime_primitives();

// Every entry of the value areas above, area by area.
std::vector<PrimEntry> value_primitive_entries();

// Registers every entry of the value areas (called by register_all_primitives).
void register_value_primitives(PrimitiveTable& table);

// The refusal text of a borrowed line stored into a persistent structure.
inline constexpr const char* kBorrowedMessage =
    "Error: cannot store borrowed string in persistent structure. Use 'copy' to create an owned copy.";

// True when `v` refers to a HeapString whose borrowed flag is set.
bool is_borrowed(const RegVM& vm, NanValue v);

// The Throw result of the borrowed refusal.
PrimitiveResult borrowed_refusal();

// A string's buffer window: the shared buffer, start and length in bytes.
struct StrWindow {
    StrBuffer buffer;
    uint32_t start = 0;
    uint32_t length = 0;
    std::string_view view() const { return std::string_view(*buffer).substr(start, length); }
};
std::optional<StrWindow> string_window(const RegVM& vm, NanValue v);
// The code point of character n (1-based) of a string of either kind;
// nothing outside it or for a non-string.  Constant time on ASCII text, and
// through the buffer's character offsets (built once per buffer) on longer
// non-ASCII text.
std::optional<uint32_t> string_char_at(RegVM& vm, NanValue text, int64_t n);

// The text of a string of either kind, or the one-character text of a
// Character; nothing for any other value.
std::optional<std::string> text_or_char(const RegVM& vm, NanValue v);

// The code point of a Character, or the first character of a string of
// either kind; nothing for an empty string or any other value.
std::optional<char32_t> extract_char(const RegVM& vm, NanValue v);

// The small-integer payload of an argument, when it is one.
inline std::optional<int32_t> small_int(NanValue v) {
    if (v.is_int()) return v.as_int();
    return std::nullopt;
}

// The name of class `id` (its name symbol's text; a builtin class whose
// name is not yet known answers its builtin name); "" for an unknown id.
std::string_view class_name_text(const RegVM& vm, uint32_t id);

// A Float result; NaN and infinities are stored as they are.
inline NanValue float_value(double d) { return NanValue::from_double(d); }

// A new string-table string (may collect).
inline NanValue new_string(RegVM& vm, std::string text) { return vm.alloc_string(std::move(text)); }

// Makes a new Array from values held in a rooted vector (may collect; the
// vector is rewritten by that collection, so the Array holds the same values).
NanValue array_from_rooted(RegVM& vm, GcRootedValues& values);

// The VM's interrupt flag when a Ctrl-C should end a blocking host call: a
// handler block is installed (or the interactive loop stops its input on
// Ctrl-C).  Null otherwise: the call then waits as it would without a
// Ctrl-C.  The interrupted call answers nil and leaves the flag set, so the
// loop runs the handler at its next poll.
const std::atomic<bool>* interrupt_watch(const RegVM& vm);

// The answer of a blocking host call that a Ctrl-C ended: nil, given back
// through a frame of its own (Object>>yourself sent to nil), so that the
// interrupt handler runs, as every frame taken up runs it, before the script
// goes on.
PrimitiveResult interrupted_call(RegVM& vm);

// Runs the blocking host primitive F; when it answers nil while a Ctrl-C it
// watches for is pending, the answer is interrupted_call's.
template <PrimitiveFn F>
PrimitiveResult interruptible(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    PrimitiveResult r = F(vm, receiver, args, argc);
    if (!r.is_success() || !r.value().is_nil()) return r;
    const std::atomic<bool>* stop = interrupt_watch(vm);
    if (stop == nullptr || !stop->load(std::memory_order_relaxed)) return r;
    return interrupted_call(vm);
}

// True when errno tells that the process or the system ran out of file
// descriptors.
inline bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

// Runs the primitive F; when it fails (Fail, Throw, nil or false) for lack
// of file descriptors, runs one collection, which closes the descriptors of
// the sockets, files, databases and pipes that nothing refers to any more,
// and runs F once more.  F takes its arguments afresh from the rooted
// argument slots, so the second run sees them as the collection left them.
bool failed_for_retry(const PrimitiveResult& r);
template <PrimitiveFn F>
PrimitiveResult retrying_on_exhaustion(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    errno = 0;
    PrimitiveResult r = F(vm, receiver, args, argc);
    if (!out_of_descriptors() || !failed_for_retry(r)) return r;
    vm.collect_for_resources();
    return F(vm, receiver, args, argc);
}

// A blocking host call that may need descriptors: both of the above.
template <PrimitiveFn F>
inline constexpr PrimitiveFn kBlockingHostCall = &interruptible<retrying_on_exhaustion<F>>;

}  // namespace morlix::prim
