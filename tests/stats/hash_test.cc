// Name hashes: the buckets every table walks in, and the agents' memo slots.
#include "stats/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Buckets and full hashes computed with a separate Python transcription of
// the hash (signed remainder bytes included), not with this program.
TEST(NameHash, MatchesIndependentValues) {
    struct row {
        const char* text;
        uint32_t full;
        int bucket;
    } rows[] = {
        {"", 0x0, 0},
        {"a", 0x115ea782, 1922},
        {"ab", 0x516b8b44, 2884},
        {"abc", 0xd2be198a, 2442},
        {"abcd", 0xdad8b8db, 2267},
        {"/index.html", 0x5ea75a21, 2593},
        {"192.0.2.7", 0x528203dc, 988},
        {"\xe9", 0x69ea06c0, 1728},                   // one byte above 127
        {"x\xff\xfe", 0xd18a1078, 120},               // third byte above 127
        {"\xc4\xc5\xc6\xc7\xc8", 0x7c63a04a, 74},     // group of four, then one high byte
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(hash_full(r.text, uint32_t(std::strlen(r.text))), r.full);
        EXPECT_EQ(hash_string(r.text), r.bucket);
    }
}

// A slot stays below 2^bits, reads only the name's own bytes (each name lies
// in an allocation of exactly its length, which the sanitizers watch), and
// every byte of a name counts, at any place of it.
TEST(NameHash, QuickSlotStaysInsideNameAndRange) {
    for (uint32_t len = 1; len <= 40; ++len) {
        SCOPED_TRACE(len);
        std::unique_ptr<unsigned char[]> name(new unsigned char[len]);
        std::memset(name.get(), 'v', len);
        const uint32_t base = quick_slot(name.get(), len, 12);
        EXPECT_LT(base, 4096u);
        EXPECT_LT(quick_slot(name.get(), len, 1), 2u);
        // One changed byte anywhere moves the slot (at 20 bits a chance
        // coincidence with the unchanged name is one in a million).
        const uint32_t wide = quick_slot(name.get(), len, 20);
        for (uint32_t at = 0; at < len; ++at) {
            name[at] = 'w';
            EXPECT_NE(quick_slot(name.get(), len, 20), wide) << "byte " << at;
            name[at] = 'v';
        }
    }
}

}  // namespace
