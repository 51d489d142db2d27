// Table storage: arena blocks and their growth, and the big zeroed mappings.
#include "stats/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

int blocks(const table_arena* a) {
    int n = 0;
    for (; a != nullptr; a = a->next) ++n;
    return n;
}

TEST(Arena, PiecesAreSixteenByteStepsOfOneBlock) {
    table_arena* arena = nullptr;
    const struct {
        std::size_t bytes;
        std::size_t step;  // distance to the next piece
    } rows[] = {{1, 16}, {16, 16}, {17, 32}, {0, 0}, {100, 112}};
    unsigned char* at = nullptr;
    for (const auto& r : rows) {
        auto* p = static_cast<unsigned char*>(arena_alloc(&arena, r.bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(address(p) % 16, 0u);
        if (at != nullptr) {
            EXPECT_EQ(p, at);
        }
        std::memset(p, 0xab, r.bytes);  // the room is the caller's
        at = p + r.step;
    }
    EXPECT_EQ(blocks(arena), 1);
    EXPECT_EQ(arena->size, 16u * 1024);
    EXPECT_EQ(arena->used, 16u + 16 + 32 + 0 + 112);
    arena_free(&arena);
    EXPECT_EQ(arena, nullptr);
}

// Blocks double from 16 KiB; from the huge-page size on each block is a
// mapping of its own, aligned to 2 MiB; a piece larger than the next block
// gets a block of its size.
TEST(Arena, BlocksDoubleUpToHugePageMappings) {
    table_arena* arena = nullptr;
    const std::size_t last = huge_page - sizeof(table_arena);
    std::size_t expected = 16 * 1024;
    for (int k = 0; k < 9; ++k) {
        // Fill the newest block exactly, then one more piece opens the next.
        if (arena == nullptr) {
            ASSERT_NE(arena_alloc(&arena, 16), nullptr);
        }
        const int before = blocks(arena);
        ASSERT_NE(arena_alloc(&arena, arena->size - arena->used), nullptr);
        ASSERT_EQ(blocks(arena), before);
        ASSERT_NE(arena_alloc(&arena, 16), nullptr);
        expected = expected * 2 > last ? last : expected * 2;
        EXPECT_EQ(arena->size, expected) << k;
        EXPECT_EQ(arena->mapped, expected == last) << k;
        if (arena->mapped) {
            EXPECT_EQ(address(arena) % huge_page, 0u);
        }
    }
    EXPECT_EQ(blocks(arena), 10);
    void* big = arena_alloc(&arena, 3 * huge_page);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(arena->size, 3 * huge_page);
    EXPECT_FALSE(arena->mapped);
    std::memset(big, 1, 3 * huge_page);
    arena_free(&arena);
    EXPECT_EQ(arena, nullptr);
}

TEST(Arena, BigAllocationsAreAlignedAndZeroed) {
    for (std::size_t pages : {1, 3}) {
        const std::size_t bytes = pages * huge_page;
        auto* p = static_cast<unsigned char*>(big_alloc(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(address(p) % huge_page, 0u);
        bool zero = true;
        for (std::size_t i = 0; i < bytes; i += 4093) zero = zero && p[i] == 0;
        EXPECT_TRUE(zero && p[bytes - 1] == 0);
        std::memset(p, 0xff, bytes);  // every byte is writable
        big_free(p, bytes);
    }
}

}  // namespace
