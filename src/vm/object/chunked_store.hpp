#pragma once
// ChunkedStore: the append-only, index-addressed storage of the heap objects
// and the string-table entries.
//
// Elements live in fixed-size chunks reached through a small chunk table, so
// growth adds a chunk and never relocates what is stored: appending costs no
// element-wise moves and touches no memory besides the new slot.  Chunks are
// 2 MB-aligned with huge pages advised, which keeps page faults and TLB misses
// of big heaps down.  clear() destroys the elements but keeps the chunks, so a
// store that is refilled (the collector's to-space) reuses memory that is
// already mapped; trim_chunks() gives surplus chunks back.
//
// Indices are the interface (operator[], size(), emplace_back); like the
// vector it replaces, a store is renumbered wholesale by the collector, so the
// rule of vm/object/gc_roots.hpp stands: no reference into it across an allocation.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace morlix {

namespace chunk_memory {
// `bytes` of zero-filled memory, 2 MB-aligned when at least 2 MB; with
// `huge` set, transparent huge pages are advised for it.  Throws
// std::bad_alloc on failure.
void* allocate(std::size_t bytes, bool huge);
// Gives back memory from allocate() of the same size.
void release(void* p, std::size_t bytes) noexcept;
// Gives the whole pages of the memory freed to malloc back to the system
// (compiling a program frees most of what it allocated; the heap's own
// chunks are mapped apart from it, so they would not reuse those pages).
void release_freed_pages() noexcept;
// Advises huge pages for the whole 2 MB pages inside [p, p + bytes) of memory
// not touched yet (a big vector's fresh storage); a hint only.
void advise_huge(const void* p, std::size_t bytes) noexcept;
}  // namespace chunk_memory

// An allocator for containers that can grow big (dictionary tables): blocks
// of 2 MB and more come from chunk_memory with huge pages advised (fewer page
// faults and TLB misses on big tables), smaller ones from the usual heap.
template <class T>
struct BigBlockAllocator {
    using value_type = T;
    static constexpr std::size_t kBigBytes = std::size_t(2) << 20;

    BigBlockAllocator() = default;
    template <class U>
    BigBlockAllocator(const BigBlockAllocator<U>&) noexcept {}  // NOLINT: rebinding

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kBigBytes) return static_cast<T*>(chunk_memory::allocate(bytes, true));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kBigBytes) {
            chunk_memory::release(p, bytes);
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }
    template <class U>
    friend bool operator==(const BigBlockAllocator&, const BigBlockAllocator<U>&) noexcept {
        return true;
    }
};

template <class T, unsigned kShift>
class ChunkedStore {
public:
    static constexpr std::size_t kChunkElems = std::size_t(1) << kShift;
    static constexpr std::size_t kMask = kChunkElems - 1;

    ChunkedStore() = default;
    ~ChunkedStore() {
        clear();
        trim_chunks(0);
    }
    ChunkedStore(const ChunkedStore&) = delete;
    ChunkedStore& operator=(const ChunkedStore&) = delete;
    ChunkedStore(ChunkedStore&& o) noexcept : chunks_(std::move(o.chunks_)), size_(o.size_) { o.size_ = 0; }
    ChunkedStore& operator=(ChunkedStore&& o) noexcept {
        if (this != &o) {
            clear();
            trim_chunks(0);
            chunks_ = std::move(o.chunks_);
            size_ = o.size_;
            o.size_ = 0;
        }
        return *this;
    }
    void swap(ChunkedStore& o) noexcept {
        chunks_.swap(o.chunks_);
        std::swap(size_, o.size_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Chunks held, in use or ready for reuse.
    std::size_t chunk_count() const { return chunks_.size(); }

    T& operator[](std::size_t i) {
        assert(i < size_);
        return chunks_[i >> kShift][i & kMask];
    }
    const T& operator[](std::size_t i) const {
        assert(i < size_);
        return chunks_[i >> kShift][i & kMask];
    }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    template <class... Args>
    T& emplace_back(Args&&... args) {
        if ((size_ >> kShift) == chunks_.size()) add_chunk();
        T* p = slot(size_);
        ::new (static_cast<void*>(p)) T(std::forward<Args>(args)...);
        ++size_;
        return *p;
    }
    void push_back(T&& v) { emplace_back(std::move(v)); }

    // Destroys the elements from the last down to `n`.
    void truncate(std::size_t n) {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            while (size_ > n) {
                --size_;
                slot(size_)->~T();
            }
        }
        if (size_ > n) size_ = n;
    }
    // Destroys every element, in index order; the chunks stay for reuse.
    void clear() {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (std::size_t c = 0, left = size_; left > 0; ++c) {
                const std::size_t n = left < kChunkElems ? left : kChunkElems;
                for (T *p = chunks_[c], *end = p + n; p != end; ++p) p->~T();
                left -= n;
            }
        }
        size_ = 0;
    }
    // Gives back the chunks beyond the first `keep` that hold no element.
    void trim_chunks(std::size_t keep) {
        const std::size_t used = (size_ + kMask) >> kShift;
        if (keep < used) keep = used;
        while (chunks_.size() > keep) {
            chunk_memory::release(chunks_.back(), chunk_bytes());
            chunks_.pop_back();
        }
    }

    // Index-walking iteration (the collector's rewrite pass, tests).
    template <class Ref, class Store>
    class Iter {
    public:
        Iter(Store* s, std::size_t i) : s_(s), i_(i) {}
        Ref operator*() const { return (*s_)[i_]; }
        Iter& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const Iter& o) const { return i_ == o.i_; }
        bool operator!=(const Iter& o) const { return i_ != o.i_; }

    private:
        Store* s_;
        std::size_t i_;
    };
    using iterator = Iter<T&, ChunkedStore>;
    using const_iterator = Iter<const T&, const ChunkedStore>;
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size_); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

private:
    static constexpr std::size_t chunk_bytes() { return kChunkElems * sizeof(T); }
    // The storage of element i, constructed or not (i below the chunks' capacity).
    T* slot(std::size_t i) const { return chunks_[i >> kShift] + (i & kMask); }
    // The first chunk of a store goes without huge pages, so that small
    // programs (and the many short-lived VMs of tests) commit little memory.
    void add_chunk() {
        chunks_.reserve(chunks_.size() + 1);
        chunks_.push_back(static_cast<T*>(chunk_memory::allocate(chunk_bytes(), !chunks_.empty())));
    }

    std::vector<T*> chunks_;
    std::size_t size_ = 0;
};

}  // namespace morlix
