// Table storage: the arenas that hold a table's nodes and their names, and
// the large zeroed mappings that big tables and their indexes are given.
//
// An arena is a chain of blocks, newest first, each filled from the front in
// 16-byte steps; what is carved from it is freed only all at once, with the
// arena. Block sizes double from 16 KiB up to one huge page (2 MiB), so that
// a table of a few names costs a few kilobytes and a table of a million
// names some dozens of blocks. The blocks of huge-page size are mappings of
// their own, 2 MiB aligned and offered to the kernel for huge pages: a busy
// month spreads its look-ups over a hundred megabytes or more, and with
// 4 KiB pages nearly every look-up also missed the address translation
// cache. The offer is only a hint; where it is refused the memory is the
// same, only slower. Owns its blocks; needs nothing.
#pragma once

#include <cstddef>

constexpr std::size_t huge_page = std::size_t(2) << 20;

// One block; its data follow the header.
struct alignas(16) table_arena {
    table_arena* next;     // the block filled before this one
    std::size_t used, size;
    bool mapped;           // a mapping of its own (big_alloc), not from malloc
    unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};
static_assert(sizeof(table_arena) % 16 == 0, "arena data stays 16-byte aligned");

// Size that bytes take in an arena: rounded up to whole 16-byte steps.
constexpr std::size_t stored_size(std::size_t bytes) { return (bytes + 15) & ~std::size_t(15); }

// Room for bytes (not cleared) at a 16-byte boundary of *arena, which gains
// a block when the newest has no room. nullptr when memory runs out (the
// arena is then unchanged). The room lives until arena_free.
void* arena_alloc(table_arena** arena, std::size_t bytes);

// Frees every block of *arena and leaves it empty (nullptr).
void arena_free(table_arena** arena);

// bytes (a multiple of huge_page) of zeroed memory, huge_page aligned and
// offered for huge pages, or nullptr; freed with big_free and the same size.
void* big_alloc(std::size_t bytes);
void big_free(void* p, std::size_t bytes);
