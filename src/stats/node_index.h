// The lookup index of a statistics table (stats/tables.h), shared by the
// table operations and the prefetching of stats/prefetch.h.
//
// Linear probing over a power-of-two array of index_slot, slot =
// (hash * golden) >> slot_shift. A slot keeps the name's full hash and group
// flag beside the node pointer, so a probe touches a node only when its name
// is almost surely the one sought. The index doubles when half full, so a
// look-up costs the same in a table of ten names as in one of a million.
// Indexes of a huge page or more are mappings of their own (stats/arena.h).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stats/arena.h"
#include "stats/tables.h"

inline uint32_t slot_of(uint32_t hash, uint32_t shift) { return (hash * 0x9E3779B1u) >> shift; }

inline bool same_name(const char* stored, const char* name, uint32_t len) {
    return std::memcmp(stored, name, len) == 0 && stored[len] == '\0';
}

// The node named name whose group-ness is group (the matching rule: equal
// kinds, or neither a group), or nullptr.
template <class Node>
Node* find_node(const node_table<Node>* t, const char* name, uint32_t len, uint32_t hash, bool group) {
    if (t->slots == nullptr) return nullptr;
    for (uint32_t i = slot_of(hash, t->slot_shift);; i = (i + 1) & t->slot_mask) {
        const index_slot<Node>& s = t->slots[i];
        if (s.node == nullptr) return nullptr;
        if (s.hash == hash && s.group == uint32_t(group) && same_name(s.node->name, name, len)) return s.node;
    }
}

// The first node in walk order named name, whatever its kind. A name has at
// most two nodes (one group, one not), both on the same probe run; when both
// exist the bucket decides.
template <class Node>
Node* find_any(const node_table<Node>* t, const char* name, uint32_t len, uint32_t hash) {
    if (t->slots == nullptr) return nullptr;
    Node* found[2] = {nullptr, nullptr};
    for (uint32_t i = slot_of(hash, t->slot_shift);; i = (i + 1) & t->slot_mask) {
        const index_slot<Node>& s = t->slots[i];
        if (s.node == nullptr) break;
        if (s.hash == hash && same_name(s.node->name, name, len)) found[s.group] = s.node;
    }
    if (found[0] == nullptr || found[1] == nullptr) return found[0] ? found[0] : found[1];
    for (Node* n = t->buckets[hash & (table_size - 1)]; n != nullptr; n = n->next)
        if (n == found[0] || n == found[1]) return n;
    return found[0];
}

// Zeroed room for an index of bytes (a power of two).
inline void* index_alloc(std::size_t bytes) { return bytes >= huge_page ? big_alloc(bytes) : std::calloc(1, bytes); }

inline void index_free(void* slots, std::size_t bytes) {
    if (bytes >= huge_page)
        big_free(slots, bytes);
    else
        std::free(slots);
}

// Doubles the index (256 slots to start). false, index unchanged, without memory.
template <class Node>
bool grow_index(node_table<Node>* t) {
    const uint32_t capacity = t->slots ? (t->slot_mask + 1) * 2 : 256;
    auto* slots = static_cast<index_slot<Node>*>(index_alloc(capacity * sizeof(index_slot<Node>)));
    if (slots == nullptr) return false;
    uint32_t shift = 32;
    for (uint32_t c = capacity; c > 1; c >>= 1) --shift;
    if (t->slots) {
        for (uint32_t i = 0; i <= t->slot_mask; ++i) {
            const index_slot<Node>& s = t->slots[i];
            if (s.node == nullptr) continue;
            uint32_t j = slot_of(s.hash, shift);
            while (slots[j].node != nullptr) j = (j + 1) & (capacity - 1);
            slots[j] = s;
        }
        index_free(t->slots, (t->slot_mask + 1) * sizeof(index_slot<Node>));
    }
    t->slots = slots;
    t->slot_mask = capacity - 1;
    t->slot_shift = shift;
    return true;
}

// Puts node n (hash, group-ness) in the index, which has room.
template <class Node>
void index_insert(node_table<Node>* t, Node* n, uint32_t hash, bool group) {
    uint32_t i = slot_of(hash, t->slot_shift);
    while (t->slots[i].node != nullptr) i = (i + 1) & t->slot_mask;
    t->slots[i] = index_slot<Node>{hash, uint32_t(group), n};
}
