#pragma once
// Activation records and the per-run stacks of the VM: frames, exception
// handlers, ensure blocks, the pending throw and return, and the send cache.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "vm/object/value.hpp"
#include "vm/interp/vm_error.hpp"

namespace morlix {

struct RegHeapObject;

// At most this many upvalue slots per activation.
inline constexpr uint32_t kMaxFrameUpvalues = 16;
// A return register that drops the value (ensure blocks, interrupt handler).
inline constexpr uint32_t kDiscardRegister = 0xFFFFFFFFu;

// One activation.  Registers of the window are base .. base + num_regs of the
// method.  `self` is `receiver` when that is not nil, otherwise `block_self`.
struct Frame {
    enum class Kind : uint8_t {
        Method,  // method, main program, CALL, SELFCALL of a method
        Block,   // block activation, handler blocks included (its home lives
                 // in home_depth/home_frame_id)
    };
    // The fields every call and return touches come first (one cache line);
    // the upvalue slots, used by block activations only, come last.  Only the
    // first upvalue_count slots are ever read, so a new frame leaves the rest
    // unset.  The record is 128 bytes, so that indexing the frame vector
    // shifts instead of dividing.
    uint32_t method = 0;
    uint32_t ip = 0;  // next instruction; written back whenever the frame calls out
    uint32_t base = 0;
    uint32_t return_register = 0;  // absolute register, or kDiscardRegister
    NanValue receiver;
    uint64_t frame_id = 0;
    uint32_t home_depth = 0;  // index of the home frame; 0 = no home
    uint8_t upvalue_count = 0;
    Kind kind = Kind::Method;
    uint64_t home_frame_id = 0;
    NanValue block_self;
    // The heap slot of self once an instance-variable access looked it up
    // (nullptr until then).  Objects move only when the collector runs,
    // which clears it in every frame; the slot's kind is still checked at
    // every use.
    RegHeapObject* self_object = nullptr;
    std::array<uint32_t, kMaxFrameUpvalues> upvalue_ids;

    // User-provided, so that value-initialisation (emplace_back()) does not
    // zero the whole record before the member initialisers run.
    Frame() noexcept {}  // NOLINT(modernize-use-equals-default)
    // A method activation at instruction 0, every field written once.
    Frame(uint32_t method_, uint32_t base_, uint32_t return_register_, NanValue receiver_, uint64_t frame_id_) noexcept
        : method(method_), base(base_), return_register(return_register_), receiver(receiver_), frame_id(frame_id_) {}

    // Makes this a block activation at instruction 0 with its block's home,
    // self and first kMaxFrameUpvalues cells, every field written once (B is
    // RegHeapObject::Block).
    template <class B>
    [[gnu::always_inline]] void start_block(const B& block, uint32_t base_, uint32_t return_register_,
                                            uint64_t frame_id_) noexcept {
        method = block.method;
        ip = 0;
        base = base_;
        return_register = return_register_;
        receiver = NanValue::nil();
        frame_id = frame_id_;
        home_depth = block.home_depth;
        const uint32_t n = block.upvalue_ids.size() < kMaxFrameUpvalues ? uint32_t(block.upvalue_ids.size())
                                                                          : kMaxFrameUpvalues;
        upvalue_count = static_cast<uint8_t>(n);
        kind = Kind::Block;
        home_frame_id = block.home_frame_id;
        block_self = block.captured_self;
        self_object = nullptr;
        const uint32_t* ids = block.upvalue_ids.data();
        switch (n) {  // most blocks capture a few cells
            case 2: upvalue_ids[1] = ids[1]; [[fallthrough]];
            case 1: upvalue_ids[0] = ids[0]; [[fallthrough]];
            case 0: break;
            default: std::memcpy(upvalue_ids.data(), ids, n * sizeof(uint32_t));
        }
    }

    NanValue self() const { return receiver.is_nil() ? block_self : receiver; }
};
static_assert(sizeof(Frame) == 128);
// A block activation takes its block's home, self and first
// kMaxFrameUpvalues cells (B is RegHeapObject::Block).
template <class B>
void take_up_block(Frame& f, const B& block, Frame::Kind kind) {
    f.kind = kind;
    if (kind == Frame::Kind::Block) {
        f.home_depth = block.home_depth;
        f.home_frame_id = block.home_frame_id;
        f.block_self = block.captured_self;
    }
    const uint32_t n = block.upvalue_ids.size() < kMaxFrameUpvalues ? block.upvalue_ids.size() : kMaxFrameUpvalues;
    const uint32_t* ids = block.upvalue_ids.data();
    for (uint32_t i = 0; i < n; ++i) f.upvalue_ids[i] = ids[i];
    f.upvalue_count = static_cast<uint8_t>(n);
}

// One exception handler (on:do:).
struct HandlerRecord {
    uint32_t frame_depth = 0;      // frame count when pushed
    NanValue handler_block;        // the do: argument
    uint32_t result_register = 0;  // absolute register for the on:do: value
    uint32_t handler_base = 0;     // absolute register where the handler window starts
    uint32_t method = 0;           // method of the pushing frame
    uint32_t resume_ip = 0;        // where the pushing frame continues after the handler
    int32_t class_filter = 0;      // 0 catches everything
    // A filter evaluated at run time (a class, or an exception set made by
    // `,`) replaces class_filter when by_value is set.
    bool by_value = false;
    NanValue filter_value;
};

// One pending ensure block.
struct EnsureEntry {
    uint32_t frame_depth = 0;  // frame count when pushed
    NanValue block;
};

// An exception in flight while ensure blocks of the frames being left run.
struct PendingThrow {
    bool handler_found = false;
    HandlerRecord handler;
    std::optional<NanValue> thrown_object;
    std::string message;
    uint32_t class_id = 0;
    std::vector<StackTraceEntry> trace;
    uint32_t target_depth = 0;  // frame count to unwind to
    uint32_t resume_depth = 0;  // frame count at which the loop resumes the unwinding
    // The handler records the raise took off the stack (the matched one and
    // every one above it): when a `^` ends the unwinding, those of the
    // frames that stay are put back.
    std::vector<HandlerRecord> removed_handlers;
};

// A non-local return waiting for ensure blocks to finish.
struct PendingReturn {
    NanValue value;
    uint32_t home_depth = 0;
    uint32_t destination = 0;  // absolute register of the home frame's caller
};

// Send inline cache: 4096 slots (programs of a few thousand send sites keep
// their entries); a slot belongs to one send site at a time and
// holds up to four (receiver class key → target) entries, most recent first.
// The site is identified exactly by (method, instruction index, selector).
struct SendCacheEntry {
    uint32_t class_key = 0;
    uint32_t target = 0;  // method index or primitive id
    uint8_t argc = 0;     // arguments to pass
    uint8_t is_primitive = 0;
};

// An all-zero slot holds no entries (count 0), whatever site it names.
struct SendCacheSlot {
    uint32_t method = 0;
    uint32_t ip = 0;
    uint32_t selector = 0;
    uint8_t count = 0;
    std::array<SendCacheEntry, 4> entries{};

    bool matches(uint32_t m, uint32_t i, uint32_t s) const {
        return method == m && ip == i && selector == s;
    }
};

inline constexpr uint32_t kSendCacheSlots = 4096;

// The slot of a send site.
inline uint32_t send_cache_slot_index(uint32_t method, uint32_t ip, uint32_t selector) {
    uint64_t h = (uint64_t(method) << 32 | ip) * 0x9E3779B97F4A7C15ull ^ (uint64_t(selector) * 0xC2B2AE3D27D4EB4Full);
    static_assert(kSendCacheSlots == 1u << 12);
    return static_cast<uint32_t>(h >> 52);
}

// The slots live in zero-filled memory of their own that is touched only
// where sites are cached, so a new VM does not write the whole cache.
class SendCache {
public:
    SendCache();
    ~SendCache();
    SendCache(const SendCache&) = delete;
    SendCache& operator=(const SendCache&) = delete;
    SendCacheSlot& operator[](uint32_t i) { return slots_[i]; }
    const SendCacheSlot& operator[](uint32_t i) const { return slots_[i]; }
    // Empties every slot (the memory is given back and mapped afresh).
    void clear();

private:
    SendCacheSlot* slots_;
};

// Slots are used in pairs (index and index ^ 1), so two sites whose slots
// collide both stay cached.  The slot that holds a site's entries, or null.
inline SendCacheSlot* find_send_slot(SendCache& cache, uint32_t method, uint32_t ip, uint32_t selector) {
    const uint32_t i = send_cache_slot_index(method, ip, selector);
    if (cache[i].matches(method, ip, selector)) return &cache[i];
    if (cache[i ^ 1].matches(method, ip, selector)) return &cache[i ^ 1];
    return nullptr;
}

// The slot for a site's entries: its own, else the even slot of its pair,
// whose former site moves to the odd one.  The even slot always holds the
// newest site of the pair, whichever of the two slots the sites hash to, so
// two sites of one pair never evict each other.
inline SendCacheSlot& claim_send_slot(SendCache& cache, uint32_t method, uint32_t ip, uint32_t selector) {
    if (SendCacheSlot* own = find_send_slot(cache, method, ip, selector)) return *own;
    const uint32_t i = send_cache_slot_index(method, ip, selector) & ~1u;
    cache[i | 1] = cache[i];
    return cache[i];
}

}  // namespace morlix
