#pragma once
// DictKey: the hashable key of Dictionary and Set objects, and the
// insertion-ordered tables that hold them.
//
// Keys compare by kind and payload.  Floats and class references have kinds of
// their own (Float keeps the double's bits, Class the class id with its side
// bit) so that they are never mistaken for heap indices: only Object keys name
// heap objects, and only those are renumbered by a collection.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/object/chunked_store.hpp"
#include "vm/object/value.hpp"

namespace morlix {

struct DictKeyRef;

class DictKey {
public:
    enum class Kind : uint8_t { Int, Bool, Symbol, Str, Char, Nil, Object, Float, Class, BigInt, Contents };

    DictKey() = default;  // Nil
    static DictKey integer(int64_t v) { return DictKey(Kind::Int, static_cast<uint64_t>(v)); }
    static DictKey boolean(bool b) { return DictKey(Kind::Bool, b ? 1 : 0); }
    static DictKey symbol(uint32_t id) { return DictKey(Kind::Symbol, id); }
    static DictKey str(std::string text) {
        DictKey k(Kind::Str, 0);
        k.text_ = std::move(text);
        return k;
    }
    static DictKey character(uint32_t code_point) { return DictKey(Kind::Char, code_point); }
    static DictKey nil() { return DictKey(); }
    // A heap index (or the low half of a word that has no kind of its own).
    static DictKey object(uint32_t index) { return DictKey(Kind::Object, index); }
    // A double, by its bits (1.5 and 2.5 are different keys); -0.0 is the key
    // of 0.0, which it equals.
    static DictKey float_bits(uint64_t bits) {
        return DictKey(Kind::Float, bits == 0x8000000000000000ull ? 0 : bits);
    }
    // A class reference, side bit included.
    static DictKey class_ref(uint32_t id) { return DictKey(Kind::Class, id); }
    // An integer beyond 64 bits, by its decimal digits, so that equal
    // LargeIntegers are one key whatever their size.
    static DictKey big_integer(std::string digits) {
        DictKey k(Kind::BigInt, 0);
        k.text_ = std::move(digits);
        return k;
    }

    // A value compared by contents (vm/object/equality.hpp): the heap index of
    // the object it was made from (answered as the key), the heap indices of
    // the objects inside it that are equal only to themselves, and the
    // canonical text of its contents.  Two such keys are equal when their
    // texts and references are; the object itself does not count.
    static DictKey contents(uint32_t index, const std::vector<uint32_t>& refs, std::string_view body) {
        DictKey k(Kind::Contents, index);
        const auto n = static_cast<uint32_t>(refs.size());
        k.text_.reserve(4 + 4 * refs.size() + body.size());
        k.text_.append(reinterpret_cast<const char*>(&n), 4);
        if (n) k.text_.append(reinterpret_cast<const char*>(refs.data()), 4 * refs.size());
        k.text_ += body;
        return k;
    }
    uint32_t contents_ref_count() const {
        uint32_t n = 0;
        if (text_.size() >= 4) std::memcpy(&n, text_.data(), 4);
        return n;
    }
    std::string_view contents_body() const { return contents_body_of(text_); }
    static std::string_view contents_body_of(std::string_view text) {
        uint32_t n = 0;
        if (text.size() < 4) return {};
        std::memcpy(&n, text.data(), 4);
        return text.substr(std::min<std::size_t>(text.size(), 4 + std::size_t(n) * 4));
    }
    // For the collector: each reference of a Contents key, rewritten in place.
    template <class G>
    void for_each_contents_ref(G&& g) {
        const uint32_t n = contents_ref_count();
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t id;
            std::memcpy(&id, text_.data() + 4 + 4 * i, 4);
            g(id);
            std::memcpy(text_.data() + 4 + 4 * i, &id, 4);
        }
    }

    Kind kind() const { return kind_; }
    int64_t as_int() const { return static_cast<int64_t>(bits_); }
    bool as_bool() const { return bits_ != 0; }
    // Symbol id, code point, heap index or class id.
    uint32_t as_u32() const { return static_cast<uint32_t>(bits_); }
    uint64_t as_float_bits() const { return bits_; }
    // The text of a Str key, or the decimal digits of a BigInt key.
    const std::string& as_str() const { return text_; }

    // The word this key stands for when it can be rebuilt without the heap
    // (Int, Bool, Symbol, Nil, Object, Float, Class); Str, Char and BigInt keys
    // need new objects and answer nil here.
    NanValue to_value_without_alloc() const;

    std::size_t hash() const { return hash_of(kind_, bits_, text_); }
    // The hash of the key with this kind, payload and text.
    static std::size_t hash_of(Kind kind, uint64_t bits, std::string_view text);
    friend bool operator==(const DictKey& a, const DictKey& b) {
        return a.kind_ == b.kind_ && (a.bits_ == b.bits_ || a.kind_ == Kind::Contents) && a.text_ == b.text_;
    }
    // True when `r` stands for this key.
    bool matches(const DictKeyRef& r) const;

    // Renumbering by the collector: Object and Contents keys change.
    void set_object_index(uint32_t index) { bits_ = index; }

private:
    DictKey(Kind k, uint64_t bits) : kind_(k), bits_(bits) {}
    Kind kind_ = Kind::Nil;
    uint64_t bits_ = 0;
    std::string text_;
};

// A key to look a table up with that views its text instead of owning it:
// the kind, payload and text of the DictKey it stands for.  Valid only while
// the viewed string is (until the next allocation); lookups and erasures
// take it, insertions need an owned DictKey.
struct DictKeyRef {
    DictKey::Kind kind = DictKey::Kind::Nil;
    uint64_t bits = 0;
    std::string_view text;
    std::size_t hash() const { return DictKey::hash_of(kind, bits, text); }
};

inline bool DictKey::matches(const DictKeyRef& r) const {
    return kind_ == r.kind && (bits_ == r.bits || kind_ == Kind::Contents) && text_ == r.text;
}

struct DictKeyHash {
    std::size_t operator()(const DictKey& k) const noexcept { return k.hash(); }
};

namespace detail {
struct SetNoValue {};
}  // namespace detail

// An insertion-ordered hash table keyed by DictKey.  Iteration follows
// insertion order; re-assigning an existing key keeps its place; erasing leaves
// a hole that later compaction removes.  The implementation is allocated only
// once the table holds something, so an empty table costs one pointer.
template <class V>
class OrderedTable {
public:
    struct Entry {
        DictKey key;
        V value{};
        std::size_t hash = 0;
        bool live = false;
    };

    OrderedTable() = default;
    OrderedTable(const OrderedTable& o) : impl_(o.impl_ ? std::make_unique<Impl>(*o.impl_) : nullptr) {}
    OrderedTable& operator=(const OrderedTable& o) {
        impl_ = o.impl_ ? std::make_unique<Impl>(*o.impl_) : nullptr;
        return *this;
    }
    OrderedTable(OrderedTable&&) noexcept = default;
    OrderedTable& operator=(OrderedTable&&) noexcept = default;

    std::size_t size() const { return impl_ ? impl_->live : 0; }
    bool empty() const { return size() == 0; }

    // Lookups take a DictKey or a DictKeyRef.
    template <class K>
    const V* find(const K& k) const {
        if (!impl_) return nullptr;
        auto i = impl_->lookup(k, k.hash());
        return i == kNone ? nullptr : &impl_->entries[i].value;
    }
    template <class K>
    V* find(const K& k) {
        if (!impl_) return nullptr;
        auto i = impl_->lookup(k, k.hash());
        return i == kNone ? nullptr : &impl_->entries[i].value;
    }
    template <class K>
    bool contains(const K& k) const {
        return find(k) != nullptr;
    }

    // Answers true when the key was new.
    bool insert_or_assign(DictKey k, V v) {
        if (!impl_) impl_ = std::make_unique<Impl>();
        return impl_->insert(std::move(k), std::move(v));
    }
    template <class K>
    bool erase(const K& k) {
        return impl_ && impl_->erase(k);
    }
    void clear() { impl_.reset(); }

    // Live entries in insertion order.
    class const_iterator {
    public:
        const_iterator(const Entry* p, const Entry* end) : p_(p), end_(end) { skip(); }
        const Entry& operator*() const { return *p_; }
        const Entry* operator->() const { return p_; }
        const_iterator& operator++() {
            ++p_;
            skip();
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return p_ != o.p_; }
        bool operator==(const const_iterator& o) const { return p_ == o.p_; }

    private:
        void skip() {
            while (p_ != end_ && !p_->live) ++p_;
        }
        const Entry* p_;
        const Entry* end_;
    };
    const_iterator begin() const {
        if (!impl_) return const_iterator(nullptr, nullptr);
        auto* b = impl_->entries.data();
        return const_iterator(b, b + impl_->entries.size());
    }
    const_iterator end() const {
        if (!impl_) return const_iterator(nullptr, nullptr);
        auto* e = impl_->entries.data() + impl_->entries.size();
        return const_iterator(e, e);
    }

    // For the collector: every live entry, mutable, then rebuild_index() once
    // keys have been rewritten (their hashes may change).
    template <class F>
    void for_each_entry_mut(F&& f) {
        if (!impl_) return;
        for (auto& e : impl_->entries) {
            if (e.live) f(e.key, e.value);
        }
    }
    void rebuild_index() {
        if (impl_) impl_->rehash_all();
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr uint32_t kTomb = 0xFFFFFFFEu;

    struct Impl {
        std::vector<Entry, BigBlockAllocator<Entry>> entries;
        std::vector<uint32_t, BigBlockAllocator<uint32_t>> slots;  // indices into entries; kNone empty, kTomb erased
        std::size_t live = 0;
        std::size_t used_slots = 0;  // non-empty slots, tombstones included

        static bool same_key(const DictKey& a, const DictKey& b) { return a == b; }
        static bool same_key(const DictKey& a, const DictKeyRef& b) { return a.matches(b); }
        template <class K>
        uint32_t lookup(const K& k, std::size_t h) const {
            if (slots.empty()) return kNone;
            std::size_t mask = slots.size() - 1;
            for (std::size_t i = h & mask;; i = (i + 1) & mask) {
                uint32_t s = slots[i];
                if (s == kNone) return kNone;
                if (s != kTomb && entries[s].hash == h && same_key(entries[s].key, k)) return s;
            }
        }
        bool insert(DictKey k, V v) {
            std::size_t h = k.hash();
            uint32_t found = lookup(k, h);
            if (found != kNone) {
                entries[found].value = std::move(v);
                return false;
            }
            if ((used_slots + 1) * 4 >= slots.size() * 3) grow();
            entries.push_back(Entry{std::move(k), std::move(v), h, true});
            place(static_cast<uint32_t>(entries.size() - 1), h);
            ++live;
            return true;
        }
        template <class K>
        bool erase(const K& k) {
            std::size_t h = k.hash();
            if (slots.empty()) return false;
            std::size_t mask = slots.size() - 1;
            for (std::size_t i = h & mask;; i = (i + 1) & mask) {
                uint32_t s = slots[i];
                if (s == kNone) return false;
                if (s != kTomb && entries[s].hash == h && same_key(entries[s].key, k)) {
                    slots[i] = kTomb;
                    entries[s].live = false;
                    entries[s].key = DictKey();
                    entries[s].value = V{};
                    --live;
                    return true;
                }
            }
        }
        void place(uint32_t idx, std::size_t h) {
            std::size_t mask = slots.size() - 1;
            std::size_t i = h & mask;
            while (slots[i] != kNone) i = (i + 1) & mask;
            slots[i] = idx;
            ++used_slots;
        }
        void grow() { rehash(false); }
        void rehash_all() { rehash(true); }
        // Drops holes from the entry list (in place, keeping the order) and
        // rebuilds the slot array sized for the live entries; with
        // `rehash_keys` the stored hashes are recomputed first (after the
        // collector rewrote keys).
        void rehash(bool rehash_keys) {
            if (live != entries.size()) {
                std::size_t kept = 0;
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (!entries[i].live) continue;
                    if (kept != i) entries[kept] = std::move(entries[i]);
                    ++kept;
                }
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
            }
            if (rehash_keys) {
                for (auto& e : entries) e.hash = e.key.hash();
            }
            std::size_t cap = 8;
            while (cap * 3 <= (live + 1) * 4 * 2) cap *= 2;
            slots.assign(cap, kNone);
            used_slots = 0;
            for (uint32_t i = 0; i < entries.size(); ++i) place(i, entries[i].hash);
        }
    };

    std::unique_ptr<Impl> impl_;
};

// Dictionary contents: key → value, insertion ordered.
using DictMap = OrderedTable<NanValue>;
// Set contents: keys only, insertion ordered.
class DictSet : public OrderedTable<detail::SetNoValue> {
public:
    bool insert(DictKey k) { return insert_or_assign(std::move(k), detail::SetNoValue{}); }
};

}  // namespace morlix
