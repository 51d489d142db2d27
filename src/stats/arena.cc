// Table storage. See stats/arena.h.
#include "stats/arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The last size leaves room for the header, so header and data fill exactly one huge_page mapping:
// with a 32-byte header, 2097152 - 32 = 2097120 bytes.
constexpr std::size_t first_block = 16 * 1024, last_block = huge_page - sizeof(table_arena);

}  // namespace

void* big_alloc(std::size_t bytes) {
    // Maps one huge_page extra so that an aligned start lies inside, then unmaps the slack before
    // and after it: a mapping 1 MiB past a boundary loses its first MiB and its last MiB.
    // Anonymous memory comes zeroed, and madvise is only a hint.
    const std::size_t span = bytes + huge_page;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + huge_page - 1) & ~std::uintptr_t(huge_page - 1);
    if (aligned > start) munmap(p, aligned - start);
    if (start + span > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), start + span - aligned - bytes);
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void big_free(void* p, std::size_t bytes) { munmap(p, bytes); }

void* arena_alloc(table_arena** arena, std::size_t bytes) {
    bytes = stored_size(bytes);
    table_arena* a = *arena;
    // When the newest block lacks room, a new one is chained in front, and the rest of the old
    // block stays unused.
    if (a == nullptr || a->size - a->used < bytes) {
        std::size_t size = a ? a->size * 2 : first_block;
        if (size > last_block) size = last_block;
        if (size < bytes) size = bytes;
        // A block of exactly the last size fills one mapping; a larger one
        // (a single oversized request) comes from malloc like the small ones.
        const bool mapped = size == last_block;
        auto* b = static_cast<table_arena*>(mapped ? big_alloc(huge_page) : std::malloc(sizeof(table_arena) + size));
        if (b == nullptr) return nullptr;
        b->next = a;
        b->used = 0;
        b->size = size;
        b->mapped = mapped;
        *arena = a = b;
    }
    void* p = a->data() + a->used;
    a->used += bytes;
    return p;
}

void arena_free(table_arena** arena) {
    for (table_arena* a = *arena; a != nullptr;) {
        table_arena* next = a->next;
        // Mapped blocks are returned with the huge_page size they were mapped with.
        if (a->mapped)
            big_free(a, huge_page);
        else
            std::free(a);
        a = next;
    }
    *arena = nullptr;
}
