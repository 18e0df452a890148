#include "vm/object/chunked_store.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace morlix::chunk_memory {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

}  // namespace

void* allocate(std::size_t bytes, bool huge) {
    const std::size_t size = round_up(bytes, kPage);
    const std::size_t align = size >= kHugePage ? kHugePage : kPage;
    // Over-map by the alignment and cut the unaligned ends off.
    const std::size_t span = size + align - kPage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + align - 1) & ~(std::uintptr_t(align) - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + span;
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
#ifdef MADV_HUGEPAGE
    // Without `huge` the memory stays in small pages even where transparent
    // huge pages are on for every mapping: a small program touches little of
    // its first chunks, and a huge page would commit (and clear) 2 MB at once.
    if (align == kHugePage) ::madvise(reinterpret_cast<void*>(aligned), size, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void release(void* p, std::size_t bytes) noexcept {
    if (p) ::munmap(p, round_up(bytes, kPage));
}

void release_freed_pages() noexcept {
    ::malloc_trim(0);
}

void advise_huge(const void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
    const std::uintptr_t last = (start + bytes) & ~(std::uintptr_t(kHugePage) - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace morlix::chunk_memory
