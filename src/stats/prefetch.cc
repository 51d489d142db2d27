// Prefetching for the inserts of one record. See stats/prefetch.h.
#include "stats/prefetch.h"

#include <cstring>

#include "stats/hash.h"
#include "stats/node_index.h"
#include "stats/tables.h"

namespace {

// The record's host, URL and referrer as hashed. While the record is
// counted, and only for names record processing has vouched for, an insert
// of the same buffer reuses length and hash.
struct known_name {
    const char* name;  // nullptr: none
    uint32_t len, hash;
};
known_name known[3];  // host, URL, referrer
bool known_vouched = false;

struct known_agent_rec {
    const char* name;  // nullptr: none
    uint32_t len, slot;
} known_agent;

struct warm_name {
    const void* slots;  // the index the slot was taken from; nullptr: none
    uint32_t hash;
    uint32_t slot;
};

warm_name warm_site, warm_daily, warm_url, warm_referrer;

template <class Node>
warm_name warm_slot(const node_table<Node>* t, uint32_t hash) {
    warm_name w{nullptr, 0, 0};
    if (t->slots == nullptr) return w;
    w.slots = t->slots;
    w.hash = hash;
    w.slot = slot_of(w.hash, t->slot_shift);
    __builtin_prefetch(&t->slots[w.slot]);
    __builtin_prefetch(&t->buckets[w.hash & (table_size - 1)]);  // for a new node
    return w;
}

template <class Node>
void warm_node(const node_table<Node>* t, warm_name& w) {
    if (w.slots == nullptr || w.slots != t->slots) return;
    w.slots = nullptr;
    // The table may have been emptied and regrown at the same address since
    // the slot was saved, so the slot is kept inside its current size.
    for (uint32_t i = w.slot & t->slot_mask, probes = 0; probes < 4; i = (i + 1) & t->slot_mask, ++probes) {
        const index_slot<Node>& s = t->slots[i];
        if (s.node == nullptr) return;
        if (s.hash == w.hash) {
            // The node and the start of its name (stored right after it)
            // span up to three cache lines.
            const char* at = reinterpret_cast<const char*>(s.node);
            __builtin_prefetch(at);
            __builtin_prefetch(at + 64);
            __builtin_prefetch(at + sizeof(Node) + 16);
            return;
        }
    }
}

template <class Node>
inline void warm_index_of(const node_table<Node>* t, uint32_t hash) {
    if (t->slots != nullptr) __builtin_prefetch(&t->slots[slot_of(hash, t->slot_shift)]);
}

}  // namespace

void hash_names(const char* const names[3], const uint32_t lengths[3], const char* agent, uint32_t agent_len,
                name_hashes* out) {
    // An agent field holds at most anode_limit characters, so none is cut.
    out->agent_len = agent_len;
    out->agent_slot =
        agent_len > 0 ? quick_slot(reinterpret_cast<const unsigned char*>(agent), agent_len, agent_slot_bits) : 0;
    const uint32_t limits[3] = {hnode_limit, unode_limit, rnode_limit};
    for (int i = 0; i < 3; ++i) {
        // A URL or referrer beginning with "-" is rewritten by its insert.
        out->known[i] = lengths[i] <= limits[i] && !(i > 0 && lengths[i] > 0 && names[i][0] == '-');
        out->len[i] = lengths[i];
        out->hash[i] = out->known[i] ? hash_full(names[i], lengths[i]) : 0;
    }
}

void hash_record_names(const log_record& rec, name_hashes* out) {
    const char* names[3] = {rec.host, rec.request, rec.referrer};
    const uint32_t lengths[3] = {uint32_t(strnlen(rec.host, sizeof rec.host)),
                                 uint32_t(strnlen(rec.request, sizeof rec.request)),
                                 uint32_t(strnlen(rec.referrer, sizeof rec.referrer))};
    hash_names(names, lengths, rec.user_agent, uint32_t(strnlen(rec.user_agent, sizeof rec.user_agent)), out);
}

void warm_index(const name_hashes& h) {
    if (h.known[0]) {
        warm_index_of(&site_table, h.hash[0]);
        warm_index_of(&daily_site_table, h.hash[0]);
    }
    if (h.known[1]) warm_index_of(&url_table, h.hash[1]);
    if (h.known[2]) warm_index_of(&referrer_table, h.hash[2]);
}

void use_name_hashes(const name_hashes& h, const log_record& rec) {
    known_vouched = false;
    const char* names[3] = {rec.host, rec.request, rec.referrer};
    for (int i = 0; i < 3; ++i)
        known[i] = h.known[i] ? known_name{names[i], h.len[i], h.hash[i]} : known_name{nullptr, 0, 0};
    known_agent = known_agent_rec{rec.user_agent, h.agent_len, h.agent_slot};
    // Index entries now, nodes in prefetch_record_nodes.
    if (h.known[0]) {
        warm_site = warm_slot(&site_table, h.hash[0]);
        warm_daily = warm_slot(&daily_site_table, h.hash[0]);
    }
    if (h.known[1]) warm_url = warm_slot(&url_table, h.hash[1]);
    if (h.known[2]) warm_referrer = warm_slot(&referrer_table, h.hash[2]);
}

void prefetch_record_nodes() {
    warm_node(&url_table, warm_url);
    warm_node(&referrer_table, warm_referrer);
    warm_node(&daily_site_table, warm_daily);
    warm_node(&site_table, warm_site);
}

void vouch_prefetched_names(bool host_unchanged) {
    if (!host_unchanged) known[0].name = nullptr;
    known_vouched = true;
}

void forget_record_names() { known_vouched = false; }

bool vouched_name(const char* name, uint32_t* len, uint32_t* hash) {
    if (!known_vouched) return false;
    for (const known_name& k : known)
        if (k.name == name) {
            *len = k.len;
            *hash = k.hash;
            return true;
        }
    return false;
}

bool vouched_agent(const char* name, uint32_t* len, uint32_t* slot) {
    if (!known_vouched || known_agent.name != name) return false;
    *len = known_agent.len;
    *slot = known_agent.slot;
    return true;
}
