// Name hashes of the statistics tables: SuperFastHash over a name's bytes,
// whose low 12 bits choose its bucket (and with it the walk order of every
// table, the state file and the dumps), and a quick mix that places a user
// agent in the agents' memo of hashes.
//
// Pure functions over the caller's bytes; nothing is owned or needed.
#pragma once

#include <cstdint>

constexpr int table_size = 4096;  // buckets of every table

// SuperFastHash of len bytes at text, the full 32-bit value; 0 for len 0.
// Bytes of the last, incomplete group of four count as signed chars, so that
// bytes above 127 are sign-extended: "\xe9" -> 0x69ea06c0.
uint32_t hash_full(const char* text, uint32_t len);

// Bucket index 0..4095 of a zero-terminated text: hash_full's low 12 bits;
// "/index.html" -> 2593. nullptr is bucket 0.
int hash_string(const char* text);

// Slot 0..2^bits-1 of a name of len (1..255) bytes, mixed from every byte of
// it, eight at a time (agents differ in version numbers anywhere); only bytes
// inside the name are read. Not a bucket: it only spreads names over a memo.
uint32_t quick_slot(const unsigned char* name, uint32_t len, uint32_t bits);
