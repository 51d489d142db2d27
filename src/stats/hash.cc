// Name hashes. See stats/hash.h.
#include "stats/hash.h"

#include <cstring>

namespace {

// Reads 16 bits little-endian, byte by byte, so the value is the same on any host.
inline uint32_t read16(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }

// A byte of the remainder counts as a signed char, so bytes above 127 are
// sign-extended; this fixes the bucket (and the walk order) of every name.
inline uint32_t signed_byte(unsigned char c) { return uint32_t(int32_t(static_cast<signed char>(c))); }

inline uint64_t load8(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// Mixes four bytes per round as two 16-bit halves, then the one to three bytes left over, then a
// final avalanche. For example, len 6 runs one round and then case 2. Empty or null text hashes to
// 0.
uint32_t hash_full(const char* text, uint32_t len) {
    if (len == 0 || text == nullptr) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t h = len;
    for (uint32_t groups = len >> 2; groups > 0; --groups, p += 4) {
        h += read16(p);
        const uint32_t t = (read16(p + 2) << 11) ^ h;
        h = (h << 16) ^ t;
        h += h >> 11;
    }
    switch (len & 3) {
    case 3:
        h += read16(p);
        h ^= h << 16;
        h ^= signed_byte(p[2]) << 18;
        h += h >> 11;
        break;
    case 2:
        h += read16(p);
        h ^= h << 11;
        h += h >> 17;
        break;
    case 1:
        h += signed_byte(p[0]);
        h ^= h << 10;
        h += h >> 1;
        break;
    }
    h ^= h << 3;
    h += h >> 5;
    h ^= h << 4;
    h += h >> 17;
    h ^= h << 25;
    h += h >> 6;
    return h;
}

int hash_string(const char* text) {
    if (text == nullptr) return 0;
    // The mask keeps the low bits, which form a bucket 0..table_size-1 when table_size is a power
    // of two.
    return int(hash_full(text, uint32_t(std::strlen(text))) & (table_size - 1));
}

uint32_t quick_slot(const unsigned char* u, uint32_t len, uint32_t bits) {
    uint64_t x = len;
    uint32_t i = 0;
    for (; i + 8 <= len; i += 8) x = (x ^ load8(u + i)) * 0x9e3779b97f4a7c15ull;
    // With at least 8 bytes, the last 8 are reloaded, overlapping bytes already mixed, so len 11
    // rereads bytes 3 to 10. Shorter names are packed byte by byte.
    if (i < len) {
        uint64_t tail = 0;
        if (len >= 8)
            tail = load8(u + len - 8);
        else
            for (; i < len; ++i) tail = (tail << 8) | u[i];
        x = (x ^ tail) * 0x9e3779b97f4a7c15ull;
    }
    // Keeps the top bits of the final product, giving a slot in 0..2^bits-1 for bits 1 to 32.
    return uint32_t((x ^ (x >> 29)) * 0xff51afd7ed558ccdull >> (64 - bits));
}
