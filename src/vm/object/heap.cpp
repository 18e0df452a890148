/*
 * Backs the heap's objects and strings with the operations that need complete types:
 * bounds-checked text views, per-kind copying, class and name lookup by kind number, and
 * dictionary key hashing and conversion. Buffer-backed strings and heap strings both read their
 * bytes through checked_view, so a bad window throws instead of reading stray memory. The two kind
 * tables are expanded from the same list as the enum and the payload variant, which keeps their
 * indexes in step.
 */
#include "vm/object/heap.hpp"

#include <fmt/format.h>

#include "grammar/compiled_grammar.hpp"
#include "vm/object/classes.hpp"
#include "vm/interp/vm_error.hpp"
#include "text/utf8.hpp"

namespace morlix {

// Store chunks are whole huge pages (see vm/object/chunked_store.hpp).
static_assert(HeapStore::kChunkElems * sizeof(RegHeapObject) % (std::size_t(2) << 20) == 0);
// At 32 bytes an entry the chunk's element count must be a multiple of 65536; the 48-byte heap
// slots above need a multiple of 131072.
static_assert(StringStore::kChunkElems * sizeof(StringObject) % (std::size_t(2) << 20) == 0);

namespace {

// Each step is invertible (xor-shifts and odd multiplications), so two different inputs never give
// the same 64-bit result.
uint64_t mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

}  // namespace

// The result borrows from the buffer and is valid only while some handle keeps that buffer alive.
// A null buffer is accepted only for the empty window at 0.
std::string_view checked_view(const StrBuffer& buf, uint32_t start, uint32_t length) {
    if (!buf) {
        if (start == 0 && length == 0) return {};
        throw VmPanic("string view without a buffer");
    }
    const std::string& s = *buf;
    // Summed in 64 bits: start 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and pass the
    // bounds test.
    uint64_t end = uint64_t(start) + length;
    if (end > s.size()) {
        throw VmPanic(fmt::format("string view {}..{} outside its buffer of {} bytes", start, end, s.size()));
    }
    // A cut is bad when the byte just after it continues a character. For the two bytes C3 A9,
    // start 1 lands on A9 and throws. An offset equal to the size has no byte to test and is
    // always a boundary.
    if ((start < s.size() && utf8::is_continuation(static_cast<unsigned char>(s[start]))) ||
        (end < s.size() && utf8::is_continuation(static_cast<unsigned char>(s[end])))) {
        throw VmPanic(fmt::format("string view {}..{} not on character boundaries", start, end));
    }
    return std::string_view(s).substr(start, length);
}

// For an inline entry the view points into the entry itself, so it dies when the entry moves, even
// if the text lives on.
std::string_view StringObject::as_str() const {
    if (is_inline()) return std::string_view(small_, length_);
    return checked_view(buffer_, start_, length_);
}

StrBuffer StringObject::shared_buffer() const {
    if (is_inline()) return std::make_shared<const std::string>(small_, length_);
    return buffer_;
}

std::string_view RegHeapObject::HeapString::view() const {
    return checked_view(buffer, start, length);
}

std::optional<std::string_view> RegHeapObject::as_str() const {
    if (auto* s = as<HeapString>()) return s->view();
    return std::nullopt;
}

RegHeapObject RegHeapObject::copy() const {
    return std::visit(
        [](const auto& p) -> RegHeapObject {
            using T = std::decay_t<decltype(p)>;
            // The state sits behind a unique_ptr, so it is rebuilt by hand; the handle stays empty
            // and only the exit status and output carry over.
            if constexpr (std::is_same_v<T, ChildProcess>) {
                ChildProcess c;
                if (p.state) {
                    c.state = std::make_unique<ChildProcessState>();
                    c.state->exit_status = p.state->exit_status;
                    c.state->output = p.state->output;
                }
                return RegHeapObject(std::move(c));
            } else if constexpr (std::is_same_v<T, Grammar>) {
                // The parser kind is set per object: a copy owns its grammar.
                return RegHeapObject(Grammar{p.grammar ? std::make_shared<CompiledGrammar>(*p.grammar) : nullptr});
            } else if constexpr (std::is_same_v<T, ParseTree>) {
                // Copies the tree itself, not just the handle, so the two objects do not share one
                // tree.
                return RegHeapObject(
                    ParseTree{p.tree ? std::make_shared<::morlix::ParseTree>(*p.tree) : nullptr});
            } else if constexpr (std::is_same_v<T, CsvReader>) {
                CsvReader c;
                if (p.data) c.data = std::make_unique<CsvReaderData>(*p.data);
                return RegHeapObject(std::move(c));
            } else {
                T c = p;  // vectors, maps, texts and numbers duplicate; shared handles share
                return RegHeapObject(std::move(c));
            }
        },
        data);
}

namespace {

// Columns of the kind list, indexed by kind number.
constexpr uint32_t kHeapKindClasses[] = {
#define MORLIX_HEAP_KIND_CLASS(id, Kind, Class) kClass##Class,
    MORLIX_HEAP_KINDS(MORLIX_HEAP_KIND_CLASS)
#undef MORLIX_HEAP_KIND_CLASS
};
constexpr std::string_view kHeapKindNames[] = {
#define MORLIX_HEAP_KIND_NAME(id, Kind, Class) #Kind,
    MORLIX_HEAP_KINDS(MORLIX_HEAP_KIND_NAME)
#undef MORLIX_HEAP_KIND_NAME
};

}  // namespace

uint32_t heap_kind_class(HeapKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    // The bound check makes a number past the table answer the Object class rather than read
    // beyond it.
    return k < std::size(kHeapKindClasses) ? kHeapKindClasses[k] : kClassObject;
}

std::string_view heap_kind_name(HeapKind kind) {
    const auto k = static_cast<std::size_t>(kind);
    return k < std::size(kHeapKindNames) ? kHeapKindNames[k] : std::string_view();
}

std::size_t DictKey::hash_of(Kind kind, uint64_t bits, std::string_view text) {
    // One test for the common keys (integers, symbols, ...) that have no text.
    constexpr unsigned kTextKinds = (1u << unsigned(Kind::Str)) | (1u << unsigned(Kind::BigInt)) |
                                    (1u << unsigned(Kind::Contents));
    // The mask has one bit per text kind, so a single AND replaces three comparisons.
    if (!((1u << unsigned(kind)) & kTextKinds)) {
        return static_cast<std::size_t>(mix64(bits ^ (uint64_t(kind) << 59) ^ (uint64_t(kind) * 0x9E37)));
    }
    if (kind == Kind::Str) {
        // The text kinds xor in different constants, so a Str and a BigInt with the same text get
        // different hashes.
        return std::hash<std::string_view>{}(text) ^ 0x3C6EF372FE94F82Bull;
    }
    if (kind == Kind::BigInt) {
        return std::hash<std::string_view>{}(text) ^ 0xA54FF53A5F1D36F1ull;
    }
    if (kind == Kind::Contents) {
        // The references are left out: the hash survives a collection.
        return std::hash<std::string_view>{}(contents_body_of(text)) ^ 0x510E527FADE682D1ull;
    }
    return static_cast<std::size_t>(mix64(bits ^ (uint64_t(kind) << 59) ^ (uint64_t(kind) * 0x9E37)));
}

// Nil stands both for a Nil key and for a key whose value would need an allocation, so a caller
// must look at the kind to tell them apart. An Int of 2147483647 comes back as a small integer,
// while 2147483648 gives nil.
NanValue DictKey::to_value_without_alloc() const {
    switch (kind_) {
        case Kind::Int: {
            int64_t v = as_int();
            if (v >= INT32_MIN && v <= INT32_MAX) return NanValue::small_int(static_cast<int32_t>(v));
            return NanValue::nil();
        }
        case Kind::Bool: return NanValue::boolean(as_bool());
        case Kind::Symbol: return NanValue::symbol(as_u32());
        case Kind::Nil: return NanValue::nil();
        case Kind::Object:
        case Kind::Contents: return NanValue::object(as_u32());
        case Kind::Float: return NanValue::from_bits(bits_);
        case Kind::Class: return NanValue::class_ref(as_u32());
        case Kind::Str:
        case Kind::Char:
        case Kind::BigInt: return NanValue::nil();
    }
    return NanValue::nil();
}

}  // namespace morlix
