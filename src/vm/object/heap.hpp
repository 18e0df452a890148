#pragma once
// Heap objects and the string table.
//
// RegHeapObject is one 48-byte slot of RegVM::heap, a tagged union of the
// kinds of MORLIX_HEAP_KINDS stored inline in the store and addressed by
// index (the payload of an object reference).  StringObject is one entry of RegVM::strings: a short
// text held in place, or a view of a shared, immutable UTF-8 buffer.  Both
// stores (vm/object/chunked_store.hpp) are renumbered by every collection; see
// vm/object/gc_roots.hpp for how C++ code keeps values alive and valid across an
// allocation.
//
// Ownership of operating-system resources: the kinds that hold files, sockets,
// processes, database connections or memory maps hold them through shared,
// reference-counted handles.  The collector moves surviving objects (it never
// duplicates and drops them), so a resource stays open exactly as long as an
// object that holds it is reachable.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "text/utf8.hpp"
#include "vm/object/classes.hpp"
#include "vm/object/dict_key.hpp"
#include "vm/object/value.hpp"

namespace morlix {

// Resource types owned by other subsystems; heap objects hold them through
// shared handles, so only the creating code needs their definitions.
struct CompiledGrammar;
struct ParseTree;
struct SqliteConnection;
struct FileHandleState;
struct ProcessHandle;
struct CsvReaderState;
struct TcpSocket;
struct TcpLineReader;
struct TcpListenerSocket;
struct MmapState;

// A string buffer: immutable once made, shared by every view of it.
using StrBuffer = std::shared_ptr<const std::string>;

// One entry of the string table: bytes [start, start + length) of a shared
// buffer, or -- for a text of at most kInlineBytes bytes given by value --
// the bytes themselves, kept in the entry: short strings (keys, numbers
// printed, small concatenations) cost no allocation and no pointer chase.
class StringObject {
public:
    static constexpr uint32_t kInlineBytes = 16;

    StringObject() : start_(kInline) {}
    explicit StringObject(std::string text) {
        if (text.size() <= kInlineBytes) {
            start_ = kInline;
            length_ = static_cast<uint32_t>(text.size());
            std::memcpy(small_, text.data(), text.size());
            chars_ = count_chars(std::string_view(small_, length_));
        } else {
            start_ = 0;
            length_ = static_cast<uint32_t>(text.size());
            new (&buffer_) StrBuffer(std::make_shared<const std::string>(std::move(text)));
        }
    }
    StringObject(StrBuffer buf, uint32_t start, uint32_t length) : start_(start), length_(length) {
        new (&buffer_) StrBuffer(std::move(buf));
    }
    // A copy of `text` of at most kInlineBytes bytes, kept in the entry.
    struct InlineCopy {};
    StringObject(InlineCopy, std::string_view text) : start_(kInline), length_(static_cast<uint32_t>(text.size())) {
        // Two overlapping fixed-size copies instead of a call for a few bytes.
        const char* p = text.data();
        const std::size_t n = text.size();
        if (n >= 8) {
            std::memcpy(small_, p, 8);
            std::memcpy(small_ + n - 8, p + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(small_, p, 4);
            std::memcpy(small_ + n - 4, p + n - 4, 4);
        } else {
            for (std::size_t i = 0; i < n; ++i) small_[i] = p[i];
        }
        chars_ = count_chars(text);
    }
    StringObject(StringObject&& o) noexcept : start_(o.start_), length_(o.length_), chars_(o.chars_) {
        if (is_inline()) {
            std::memcpy(small_, o.small_, sizeof small_);
        } else {
            new (&buffer_) StrBuffer(std::move(o.buffer_));
        }
    }
    StringObject& operator=(StringObject&& o) noexcept {
        if (this != &o) {
            this->~StringObject();
            new (this) StringObject(std::move(o));
        }
        return *this;
    }
    StringObject(const StringObject&) = delete;
    StringObject& operator=(const StringObject&) = delete;
    ~StringObject() {
        if (!is_inline()) buffer_.~StrBuffer();
    }

    // The viewed bytes.  A view outside its buffer or not on UTF-8 character
    // boundaries is an internal failure (throws VmPanic).
    std::string_view as_str() const;
    uint32_t length() const { return length_; }
    // The number of characters: counted on first use, then kept (the bytes
    // never change).  Equal to length() exactly when the text is all ASCII.
    uint32_t char_count() const {
        if (chars_ == kUncounted) chars_ = count_chars(as_str());
        return chars_;
    }
    bool is_ascii() const { return char_count() == length_; }
    bool is_inline() const { return start_ == kInline; }
    // The shared buffer and the start of the bytes in it; an inline entry
    // answers a new buffer holding just its bytes (start 0).
    StrBuffer shared_buffer() const;
    uint32_t buffer_start() const { return is_inline() ? 0 : start_; }

private:
    static constexpr uint32_t kInline = 0xFFFFFFFFu;     // start_ of an inline entry
    static constexpr uint32_t kUncounted = 0xFFFFFFFFu;  // chars_ not yet counted
    static uint32_t count_chars(std::string_view text) { return static_cast<uint32_t>(utf8::count_chars(text)); }
    union {
        StrBuffer buffer_;
        char small_[kInlineBytes];
    };
    uint32_t start_ = 0;
    uint32_t length_ = 0;
    mutable uint32_t chars_ = kUncounted;
};
static_assert(sizeof(StringObject) == 32);

// The bytes `start`..`start + length` of `buf`; a window outside the buffer
// or not on UTF-8 character boundaries is an internal failure (VmPanic).
std::string_view checked_view(const StrBuffer& buf, uint32_t start, uint32_t length);

// The heap object kinds, one row each in kind order: X(id, Kind, Class).
// Kind names the HeapKind, the payload struct RegHeapObject::Kind (whose
// variant index is the id) and the kind's name text; Class is the builtin
// class GETCLASS answers for an object of the kind (an Instance answers its
// own class id instead).
#define MORLIX_HEAP_KINDS(X)                     \
    X(0, Instance, Object)                       \
    X(1, HeapString, String)                     \
    X(2, Character, Character)                   \
    X(3, Array, Array)                           \
    X(4, Block, Block)                           \
    X(5, Dictionary, Dictionary)                 \
    X(6, Grammar, Object)                        \
    X(7, Sqlite, Sqlite)                         \
    X(8, Exception, Object)                      \
    X(9, Upvalue, Object)                        \
    X(10, Set, Set)                              \
    X(11, OrderedCollection, OrderedCollection)  \
    X(12, ByteArray, ByteArray)                  \
    X(13, Interval, Interval)                    \
    X(14, Point, Point)                          \
    X(15, FileHandle, FileHandle)                \
    X(16, Message, Object)                       \
    X(17, LargeInteger, Integer)                 \
    X(18, Fraction, Number)                      \
    X(19, Module, Module)                        \
    X(20, StringStream, StringStream)            \
    X(21, ChildProcess, ChildProcess)            \
    X(22, CsvReader, CsvReader)                  \
    X(23, TcpStream, Tcp)                        \
    X(24, TcpListener, TcpListener)              \
    X(25, MmapLineStream, MmapLineStream)        \
    X(26, ParseTree, ParseTree)                  \
    X(27, Moved, Object)

// Heap object kind numbers, in kind order (the variant index of the payload).
enum class HeapKind : uint8_t {
#define MORLIX_HEAP_KIND_ID(id, Kind, Class) Kind = id,
    MORLIX_HEAP_KINDS(MORLIX_HEAP_KIND_ID)
#undef MORLIX_HEAP_KIND_ID
};
#define MORLIX_HEAP_KIND_ONE(id, Kind, Class) +1
inline constexpr int kHeapKindCount = 0 MORLIX_HEAP_KINDS(MORLIX_HEAP_KIND_ONE);
#undef MORLIX_HEAP_KIND_ONE

// The builtin class that GETCLASS answers for a heap object of this kind
// (Instance answers its own class id and is not covered here).
uint32_t heap_kind_class(HeapKind kind);
// The name of a kind, as the list spells it ("Sqlite", "TcpStream", ...).
std::string_view heap_kind_name(HeapKind kind);

namespace detail {
// std::variant<T...>, spelled DropFirst<void, T...>::type so that a list
// expansion can put a comma before every type.
template <class First, class... T>
struct DropFirst {
    using type = std::variant<T...>;
};
}  // namespace detail

// The state of a child process object.
struct ChildProcessState {
    std::shared_ptr<ProcessHandle> handle;  // absent in a copy
    std::optional<int32_t> exit_status;
    std::optional<std::string> output;
};

// The state of a CSV reader object.
struct CsvReaderData {
    bool at_end = false;
    std::shared_ptr<CsvReaderState> reader;  // shared by copies
    std::vector<std::string> headers;        // copied by copies
};

// The captured Upvalue cell ids of a Block: up to three inline, more in one
// owned array, so that making a closure allocates nothing but its heap slot.
// 16 bytes; the spilled array's pointer lives in the last two inline words.
class UpvalueIdList {
public:
    UpvalueIdList() = default;
    ~UpvalueIdList() { release(); }
    UpvalueIdList(const UpvalueIdList& o) {
        reset(o.n_);
        std::memcpy(data(), o.data(), std::size_t(n_) * sizeof(uint32_t));
    }
    UpvalueIdList& operator=(const UpvalueIdList& o) {
        if (this != &o) {
            reset(o.n_);
            std::memcpy(data(), o.data(), std::size_t(n_) * sizeof(uint32_t));
        }
        return *this;
    }
    UpvalueIdList(UpvalueIdList&& o) noexcept : n_(o.n_) {
        std::memcpy(words_, o.words_, sizeof words_);
        o.n_ = 0;
    }
    UpvalueIdList& operator=(UpvalueIdList&& o) noexcept {
        if (this != &o) {
            release();
            n_ = o.n_;
            std::memcpy(words_, o.words_, sizeof words_);
            o.n_ = 0;
        }
        return *this;
    }

    // Replaces the contents by `n` zero ids.
    void reset(uint32_t n) {
        release();
        if (n > kInline) {
            uint32_t* p = new uint32_t[n]();
            std::memcpy(&words_[1], &p, sizeof p);
        } else {
            words_[0] = words_[1] = words_[2] = 0;
        }
        n_ = n;
    }
    uint32_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    uint32_t* data() { return n_ > kInline ? spilled() : words_; }
    const uint32_t* data() const { return n_ > kInline ? spilled() : words_; }
    uint32_t& operator[](std::size_t i) { return data()[i]; }
    uint32_t operator[](std::size_t i) const { return data()[i]; }
    uint32_t* begin() { return data(); }
    uint32_t* end() { return data() + n_; }
    const uint32_t* begin() const { return data(); }
    const uint32_t* end() const { return data() + n_; }

private:
    static constexpr uint32_t kInline = 3;
    uint32_t* spilled() const {
        uint32_t* p;
        std::memcpy(&p, &words_[1], sizeof p);
        return p;
    }
    void release() {
        if (n_ > kInline) delete[] spilled();
        n_ = 0;
    }
    uint32_t n_ = 0;
    uint32_t words_[kInline] = {0, 0, 0};
};
static_assert(sizeof(UpvalueIdList) == 16);

// The instance variables of an Instance: up to three held in place, more in
// one owned array, so that a small object is its heap slot and nothing else.
class InstanceFields {
public:
    InstanceFields() = default;
    InstanceFields(std::size_t n, NanValue fill) { assign(n, fill); }
    InstanceFields(const std::vector<NanValue>& v) { copy_from(v.data(), v.size()); }  // NOLINT: implicit
    InstanceFields(std::initializer_list<NanValue> v) { copy_from(v.begin(), v.size()); }
    ~InstanceFields() { release(); }
    InstanceFields(const InstanceFields& o) { copy_from(o.data(), o.n_); }
    InstanceFields& operator=(const InstanceFields& o) {
        if (this != &o) {
            release();
            copy_from(o.data(), o.n_);
        }
        return *this;
    }
    InstanceFields(InstanceFields&& o) noexcept : n_(o.n_) {
        std::memcpy(static_cast<void*>(&u_), &o.u_, sizeof u_);
        o.n_ = 0;
    }
    InstanceFields& operator=(InstanceFields&& o) noexcept {
        if (this != &o) {
            release();
            n_ = o.n_;
            std::memcpy(static_cast<void*>(&u_), &o.u_, sizeof u_);
            o.n_ = 0;
        }
        return *this;
    }

    // Replaces the contents by `n` copies of `fill`.
    void assign(std::size_t n, NanValue fill) {
        release();
        allocate(n);
        std::fill(begin(), end(), fill);
    }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    NanValue* data() { return n_ > kInline ? u_.spilled : u_.values; }
    const NanValue* data() const { return n_ > kInline ? u_.spilled : u_.values; }
    NanValue& operator[](std::size_t i) { return data()[i]; }
    NanValue operator[](std::size_t i) const { return data()[i]; }
    NanValue* begin() { return data(); }
    NanValue* end() { return data() + n_; }
    const NanValue* begin() const { return data(); }
    const NanValue* end() const { return data() + n_; }
    friend bool operator==(const InstanceFields& a, const std::vector<NanValue>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr uint32_t kInline = 3;
    void allocate(std::size_t n) {
        n_ = static_cast<uint32_t>(n);
        if (n_ > kInline) u_.spilled = new NanValue[n_];
    }
    void copy_from(const NanValue* p, std::size_t n) {
        allocate(n);
        std::copy(p, p + n, data());
    }
    void release() {
        if (n_ > kInline) delete[] u_.spilled;
        n_ = 0;
    }
    uint32_t n_ = 0;
    union Storage {
        Storage() {}  // NOLINT: the live part is set by its owner
        NanValue values[kInline];
        NanValue* spilled;
    } u_;
};
static_assert(sizeof(InstanceFields) == 32);

// The elements of an Array: up to four held in place, more in one owned
// block that grows by doubling, so that a small Array is its heap slot and
// nothing else (no allocation to make it, none to free it).  The vector-like
// members are those the collection code uses.  The in-place elements move
// with the slot: no pointer or iterator into them may be kept across an
// allocation (see vm/object/gc_roots.hpp); a held block never moves by itself.
class ArrayElements {
public:
    using value_type = NanValue;
    using size_type = std::size_t;
    using iterator = NanValue*;
    using const_iterator = const NanValue*;

    ArrayElements() = default;
    ArrayElements(std::size_t n, NanValue fill) { assign(n, fill); }
    ArrayElements(const std::vector<NanValue>& v) { copy_from(v.data(), v.size()); }  // NOLINT: implicit
    ArrayElements(std::initializer_list<NanValue> v) { copy_from(v.begin(), v.size()); }
    ~ArrayElements() { release(); }
    ArrayElements(const ArrayElements& o) { copy_from(o.data(), o.size_); }
    ArrayElements& operator=(const ArrayElements& o) {
        if (this != &o) {
            release();
            copy_from(o.data(), o.size_);
        }
        return *this;
    }
    ArrayElements(ArrayElements&& o) noexcept : size_(o.size_), cap_(o.cap_) {
        std::memcpy(static_cast<void*>(&u_), &o.u_, sizeof u_);
        o.size_ = 0;
        o.cap_ = kInline;
    }
    ArrayElements& operator=(ArrayElements&& o) noexcept {
        if (this != &o) {
            release();
            size_ = o.size_;
            cap_ = o.cap_;
            std::memcpy(static_cast<void*>(&u_), &o.u_, sizeof u_);
            o.size_ = 0;
            o.cap_ = kInline;
        }
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return cap_; }
    NanValue* data() { return cap_ > kInline ? u_.spilled : u_.values; }
    const NanValue* data() const { return cap_ > kInline ? u_.spilled : u_.values; }
    NanValue& operator[](std::size_t i) { return data()[i]; }
    NanValue operator[](std::size_t i) const { return data()[i]; }
    NanValue* begin() { return data(); }
    NanValue* end() { return data() + size_; }
    const NanValue* begin() const { return data(); }
    const NanValue* end() const { return data() + size_; }
    NanValue& front() { return data()[0]; }
    NanValue front() const { return data()[0]; }
    NanValue& back() { return data()[size_ - 1]; }
    NanValue back() const { return data()[size_ - 1]; }

    // Replaces the contents by `n` copies of `fill`.
    void assign(std::size_t n, NanValue fill) {
        size_ = 0;
        reserve(n);
        std::fill_n(data(), n, fill);
        size_ = checked_size(n);
    }
    void reserve(std::size_t n) {
        if (n > cap_) grow_to(n);
    }
    void resize(std::size_t n, NanValue fill = NanValue()) {
        if (n > size_) {
            reserve(n);
            std::fill(data() + size_, data() + n, fill);
        }
        size_ = checked_size(n);
    }
    void clear() { size_ = 0; }
    void push_back(NanValue v) {
        if (size_ == cap_) grow_to(std::size_t(cap_) * 2);
        data()[size_++] = v;
    }
    void pop_back() { --size_; }
    iterator insert(const_iterator pos, NanValue v) { return insert_copies(pos, &v, 1); }
    // Inserts [first, last) before pos; the range may lie in this array.
    template <class It>
    iterator insert(const_iterator pos, It first, It last) {
        const std::vector<NanValue> copy(first, last);
        return insert_copies(pos, copy.data(), copy.size());
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        NanValue* p = data();
        const std::size_t at = std::size_t(first - p), n = std::size_t(last - first);
        std::memmove(static_cast<void*>(p + at), p + at + n, (size_ - at - n) * sizeof(NanValue));
        size_ -= static_cast<uint32_t>(n);
        return p + at;
    }
    std::vector<NanValue> to_vector() const { return std::vector<NanValue>(begin(), end()); }
    friend bool operator==(const ArrayElements& a, const std::vector<NanValue>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const ArrayElements& a, const ArrayElements& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr uint32_t kInline = 4;
    static uint32_t checked_size(std::size_t n) {
        if (n > 0xFFFFFFFFu) throw std::length_error("Array too long");
        return static_cast<uint32_t>(n);
    }
    void copy_from(const NanValue* p, std::size_t n) {
        size_ = 0;
        reserve(n);
        if (n) std::memcpy(static_cast<void*>(data()), p, n * sizeof(NanValue));
        size_ = checked_size(n);
    }
    // Moves the elements into a block of room for at least `n`.
    void grow_to(std::size_t n) {
        const std::size_t cap = std::max<std::size_t>(n, 2 * kInline);
        checked_size(cap);
        auto* p = static_cast<NanValue*>(std::malloc(cap * sizeof(NanValue)));
        if (!p) throw std::bad_alloc();
        if (size_) std::memcpy(static_cast<void*>(p), data(), std::size_t(size_) * sizeof(NanValue));
        if (cap_ > kInline) std::free(u_.spilled);
        u_.spilled = p;
        cap_ = static_cast<uint32_t>(cap);
    }
    iterator insert_copies(const_iterator pos, const NanValue* src, std::size_t n) {
        const std::size_t at = std::size_t(pos - data());
        if (size_ + n > cap_) grow_to(std::max<std::size_t>(size_ + n, std::size_t(cap_) * 2));
        NanValue* p = data();
        std::memmove(static_cast<void*>(p + at + n), p + at, (size_ - at) * sizeof(NanValue));
        if (n) std::memcpy(static_cast<void*>(p + at), src, n * sizeof(NanValue));
        size_ = checked_size(size_ + n);
        return p + at;
    }
    void release() {
        if (cap_ > kInline) std::free(u_.spilled);
        size_ = 0;
        cap_ = kInline;
    }
    uint32_t size_ = 0;
    uint32_t cap_ = kInline;
    union Storage {
        Storage() {}  // NOLINT: the live part is set by its owner
        NanValue values[kInline];
        NanValue* spilled;
    } u_;
};
static_assert(sizeof(ArrayElements) == 40);

// The elements of an OrderedCollection: a vector whose first `head_` slots
// are free room, so that adding and removing at either end is amortised
// constant time (removing at the front moves the start, adding there uses
// the room, growing it to the size when it runs out).  The vector-like
// members are those the collection code uses.
class OrderedElements {
public:
    using value_type = NanValue;
    using iterator = NanValue*;
    using const_iterator = const NanValue*;

    OrderedElements() = default;
    OrderedElements(std::vector<NanValue> v) : v_(std::move(v)) {}  // NOLINT: implicit

    std::size_t size() const { return v_.size() - head_; }
    bool empty() const { return size() == 0; }
    NanValue* data() { return v_.data() + head_; }
    const NanValue* data() const { return v_.data() + head_; }
    NanValue& operator[](std::size_t i) { return data()[i]; }
    NanValue operator[](std::size_t i) const { return data()[i]; }
    NanValue* begin() { return data(); }
    NanValue* end() { return v_.data() + v_.size(); }
    const NanValue* begin() const { return data(); }
    const NanValue* end() const { return v_.data() + v_.size(); }
    NanValue& front() { return data()[0]; }
    NanValue front() const { return data()[0]; }
    NanValue& back() { return v_.back(); }
    NanValue back() const { return v_.back(); }

    void reserve(std::size_t n) { v_.reserve(head_ + n); }
    void clear() {
        v_.clear();
        head_ = 0;
    }
    void push_back(NanValue x) { v_.push_back(x); }
    void pop_back() {
        v_.pop_back();
        if (v_.size() == head_) clear();
    }
    void push_front(NanValue x) {
        if (head_ == 0) {
            // Room in front as large as the elements (at least 8).
            const std::size_t room = std::max<std::size_t>(8, size());
            v_.insert(v_.begin(), room, NanValue());
            head_ = room;
        }
        v_[--head_] = x;
    }
    void pop_front() {
        v_[head_++] = NanValue();
        if (v_.size() == head_) {
            clear();
        } else if (head_ > 64 && head_ > 2 * size()) {
            // Mostly room: give it back.
            v_.erase(v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }
    // Removes the element at `pos`.
    void erase(const_iterator pos) {
        const std::size_t at = static_cast<std::size_t>(pos - data());
        if (at == 0) {
            pop_front();
            return;
        }
        v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(head_ + at));
    }
    std::vector<NanValue> to_vector() const { return std::vector<NanValue>(begin(), end()); }
    friend bool operator==(const OrderedElements& a, const OrderedElements& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::vector<NanValue> v_;
    std::size_t head_ = 0;
};

struct RegHeapObject {
    // An instance of a class (builtin or program).
    struct Instance {
        uint32_t class_id = 0;
        InstanceFields ivars;
    };
    // A string held in the heap (line readers).  A borrowed one is a line
    // reader's reused slot and may not be stored in persistent structures;
    // while nothing else shares its buffer, the reader refills that buffer in
    // place (dropping its char_offset_cache entry) instead of making a new one.
    struct HeapString {
        StrBuffer buffer;
        uint32_t start = 0;
        uint32_t length = 0;
        bool borrowed = false;
        std::string_view view() const;  // same checks as StringObject::as_str
    };
    // A character (always a Unicode scalar value).
    struct Character {
        uint32_t code_point = 0;
    };
    struct Array {
        ArrayElements elements;
    };
    // A closure over a block method.  home_depth 0 means "no home".
    struct Block {
        uint32_t method = 0;
        uint32_t home_depth = 0;
        uint64_t home_frame_id = 0;
        NanValue captured_self;
        UpvalueIdList upvalue_ids;  // heap indices of Upvalue cells
    };
    struct Dictionary {
        DictMap map;
    };
    // A compiled user grammar (the parser-kind choice lives inside it).
    struct Grammar {
        std::shared_ptr<CompiledGrammar> grammar;
    };
    struct Sqlite {
        std::shared_ptr<SqliteConnection> connection;
    };
    // An exception made by the VM from a message.  `class_id` is the class
    // of the raise (0 for errors without a class of their own); sends to the
    // object look the class up (Exception for 0), so library methods such as
    // messageText reach it.
    struct Exception {
        std::string message;
        uint32_t class_id = 0;
    };
    // A captured variable: open (lives in a register of frame
    // `frame_index`, whose id is `frame_id`) or closed (lives in `closed`).
    struct Upvalue {
        uint8_t reg = 0;
        bool open = true;
        uint32_t frame_index = 0;
        uint64_t frame_id = 0;
        NanValue closed;
    };
    struct Set {
        DictSet set;
    };
    struct OrderedCollection {
        OrderedElements elements;
    };
    struct ByteArray {
        std::vector<uint8_t> bytes;
    };
    // from, to and by are numbers of any kind (small integers in the usual
    // case); by is never zero.
    struct Interval {
        NanValue from = NanValue::small_int(0);
        NanValue to = NanValue::small_int(0);
        NanValue by = NanValue::small_int(1);
        Interval() = default;
        Interval(NanValue f, NanValue t, NanValue b) : from(f), to(t), by(b) {}
        Interval(int32_t f, int32_t t, int32_t b)
            : from(NanValue::small_int(f)), to(NanValue::small_int(t)), by(NanValue::small_int(b)) {}
    };
    struct Point {
        NanValue x;
        NanValue y;
    };
    struct FileHandle {
        std::shared_ptr<FileHandleState> file;
    };
    // What a failed send carried, for doesNotUnderstand:.
    struct Message {
        uint32_t selector = 0;
        NanValue receiver;
        std::vector<NanValue> arguments;
    };
    // An integer outside the small-integer range.
    struct LargeInteger {
        mpz_class value;
    };
    // A rational in lowest terms with positive denominator, never integral.
    struct Fraction {
        mpq_class value;
    };
    struct Module {
        uint32_t index = 0;
    };
    struct StringStream {
        std::string buffer;
    };
    struct ChildProcess {
        std::unique_ptr<ChildProcessState> state;
    };
    struct CsvReader {
        std::unique_ptr<CsvReaderData> data;
    };
    struct TcpStream {
        std::shared_ptr<TcpLineReader> reader;  // optional
        std::shared_ptr<TcpSocket> socket;
    };
    struct TcpListener {
        std::shared_ptr<TcpListenerSocket> socket;
    };
    // A memory-mapped line reader.  The slot fields are heap indices of
    // the reused line objects (kNoSlot when unused): `line_slot` in the plain
    // form, the two alternating `first_slot`/`second_slot` in the form with
    // the previous line (there `line_slot` equals `first_slot`).  The
    // collector keeps the slots alive and renumbers these fields.
    struct MmapLineStream {
        static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
        bool latest_in_first = true;  // pair form: the first slot holds the line read last
        uint32_t line_slot = kNoSlot;
        uint64_t offset = 0;  // the first byte not yet delivered
        std::shared_ptr<MmapState> mapping;
        uint32_t first_slot = kNoSlot;
        uint32_t second_slot = kNoSlot;
    };
    struct ParseTree {
        std::shared_ptr<::morlix::ParseTree> tree;
    };
    // Left by the collector in the old store where it moved an object out:
    // `to` is the object's index in the new store.  Lives only while a
    // collection runs (the old store is emptied before the program goes on).
    struct Moved {
        uint32_t to = 0;
    };

#define MORLIX_HEAP_KIND_TYPE(id, Kind, Class) , Kind
    using Payload = detail::DropFirst<void MORLIX_HEAP_KINDS(MORLIX_HEAP_KIND_TYPE)>::type;
#undef MORLIX_HEAP_KIND_TYPE
    Payload data;

    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, RegHeapObject>>>
    RegHeapObject(T&& payload) : data(std::forward<T>(payload)) {}  // NOLINT: implicit by design
    RegHeapObject(RegHeapObject&&) noexcept = default;
    RegHeapObject& operator=(RegHeapObject&&) noexcept = default;
    RegHeapObject(const RegHeapObject&) = delete;  // use copy()
    RegHeapObject& operator=(const RegHeapObject&) = delete;

    HeapKind kind() const { return static_cast<HeapKind>(data.index()); }
    template <class T>
    T* as() {
        return std::get_if<T>(&data);
    }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&data);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(data);
    }

    // The text of a HeapString; nothing for every other kind.
    std::optional<std::string_view> as_str() const;

    // A new object of the same kind: owned vectors, texts, maps and numbers
    // are duplicated (their NanValue elements are copied as words), shared
    // resources get another reference, a ChildProcess copy owns no process.
    RegHeapObject copy() const;
};

static_assert(std::variant_size_v<RegHeapObject::Payload> == kHeapKindCount);
// Each kind's number is the variant index of its payload.
#define MORLIX_HEAP_KIND_CHECK(id, Kind, Class) \
    static_assert(std::is_same_v<std::variant_alternative_t<id, RegHeapObject::Payload>, RegHeapObject::Kind>);
MORLIX_HEAP_KINDS(MORLIX_HEAP_KIND_CHECK)
#undef MORLIX_HEAP_KIND_CHECK
// Heap slots are 48 bytes: no payload may grow beyond 40 without boxing.
static_assert(sizeof(RegHeapObject) == 48);

}  // namespace morlix

// ---- RegVM accessors that need complete heap types ------------------------
#include "vm/interp/reg_vm.hpp"

namespace morlix {

template <class T, class>
NanValue RegVM::alloc_object(T&& payload) {
    if (needs_alloc_check()) return alloc_object(RegHeapObject(std::forward<T>(payload)));
    heap.emplace_back(std::forward<T>(payload));
    return NanValue::object(static_cast<uint32_t>(heap.size() - 1));
}

inline bool RegVM::fast_class_key(NanValue r, uint32_t& key) const {
    if (r.is_int()) {
        key = kClassInteger;
        return true;
    }
    if (r.is_object() && r.as_index() < heap.size()) {
        const RegHeapObject& o = heap[r.as_index()];
        if (auto* inst = o.as<RegHeapObject::Instance>()) {
            key = inst->class_id;
            return true;
        }
        if (o.kind() == HeapKind::Block) {
            key = kClassBlock;
            return true;
        }
        // An exception made by the VM is keyed by its own class id.
        if (o.kind() == HeapKind::Exception) return false;
        key = heap_kind_class(o.kind());
        return true;
    }
    // The immediate kinds, keyed as class_key_of keys them.
    if (r.is_double()) {
        key = kClassFloat;
    } else if (r.is_nil()) {
        key = kClassUndefinedObject;
    } else if (r.is_bool()) {
        key = kClassBoolean;
    } else if (r.is_string()) {
        key = kClassString;
    } else if (r.is_class()) {
        key = r.as_class() | kClassSideBit;
    } else {
        return false;
    }
    return true;
}

// GETUPVAL: inline, so that the loop reads a captured variable without a call.
inline NanValue RegVM::op_getupval(uint32_t c) {
    const Frame& fr = frames.back();
    if (c >= fr.upvalue_count) return NanValue::nil();
    const uint32_t id = fr.upvalue_ids[c];
    const auto* u = id < heap.size() ? heap[id].as<RegHeapObject::Upvalue>() : nullptr;
    if (!u) return NanValue::nil();
    if (!u->open) return u->closed;
    if (u->frame_index >= frames.size()) return NanValue::nil();
    return reg_abs(uint64_t(frames[u->frame_index].base) + u->reg);
}

template <class H>
inline const typename H::Block* RegVM::self_call_block(uint32_t slot, NanValue& held) {
    const Frame& fr = frames.back();
    held = op_getupval(slot);
    if (!held.is_object() || held.as_index() >= heap.size() || fr.kind != Frame::Kind::Block) return nullptr;
    const auto* blk = heap[held.as_index()].as<RegHeapObject::Block>();
    if (!blk || blk->method != fr.method || blk->upvalue_ids.size() != fr.upvalue_count) return nullptr;
    for (uint32_t i = 0; i < fr.upvalue_count; ++i) {
        if (blk->upvalue_ids[i] != fr.upvalue_ids[i]) return nullptr;
    }
    return blk;
}

template <class F>
decltype(auto) RegVM::with_dict_key(NanValue v, F&& f) const {
    // The same keys as to_dict_key gives strings, without their owned copy.
    if (v.is_string() && v.as_index() < strings.size()) {
        return f(DictKeyRef{DictKey::Kind::Str, 0, strings[v.as_index()].as_str()});
    }
    if (v.is_object() && v.as_index() < heap.size()) {
        if (const auto* s = heap[v.as_index()].as<RegHeapObject::HeapString>()) {
            return f(DictKeyRef{DictKey::Kind::Str, 0, s->view()});
        }
    }
    return f(to_dict_key(v));
}

template <class T>
T* RegVM::object_as(NanValue v) {
    if (!v.is_object() || v.as_index() >= heap.size()) return nullptr;
    return heap[v.as_index()].template as<T>();
}

template <class T>
const T* RegVM::object_as(NanValue v) const {
    if (!v.is_object() || v.as_index() >= heap.size()) return nullptr;
    return heap[v.as_index()].template as<T>();
}

}  // namespace morlix
