// Prefetching for the inserts of one record: the names a record is counted
// under (host, URL, referrer and agent) are hashed before it is counted, the
// index entries and then the nodes those hashes lead to are asked for from
// memory ahead of their use, and the inserts of the record reuse the lengths
// and hashes instead of scanning the names again.
//
// Owns the names of the record being counted (pointers into the caller's
// record, valid from use_name_hashes to forget_record_names) and the index
// places it warmed. Changes no table. Needs the tables (stats/tables.h) and
// their index (stats/node_index.h).
//
// Order for one record: hash_names (anywhere, any time before: it needs no
// table), optionally warm_index while the record before is counted, then
// use_name_hashes, prefetch_record_nodes, vouch_prefetched_names once its
// names are final, the inserts, and forget_record_names. (Warming the nodes
// a record ahead as well, or the index entries two ahead, was measured
// slower.)
#pragma once

#include <cstdint>

#include "input/log_rec.h"

constexpr uint32_t agent_slot_bits = 12;  // the agents' memo of hashes has 4096 slots

// The lengths and hashes of a record's host, URL and referrer, and its
// agent's length and memo slot.
struct name_hashes {
    uint32_t len[3], hash[3];        // host, URL, referrer
    bool known[3];                   // false: over its limit, or rewritten by its insert
    uint32_t agent_len, agent_slot;  // the agent's length and its place in the agents' memo
};

// names and lengths: host, URL, referrer, then the agent (not necessarily
// zero-terminated, as a packed record holds them).
void hash_names(const char* const names[3], const uint32_t lengths[3], const char* agent, uint32_t agent_len,
                name_hashes* out);
// The same for the names of a record.
void hash_record_names(const log_record& rec, name_hashes* out);

// Starts loading the index entries of the hashes (of the record after the
// one being counted).
void warm_index(const name_hashes& h);

// rec is the record about to be counted, h its hashes: the index entries
// start loading, and until forget_record_names the inserts of rec's host,
// URL, referrer and agent buffers may reuse the hashes (once vouched for).
void use_name_hashes(const name_hashes& h, const log_record& rec);
// Starts loading the nodes the warmed index entries name (a table that
// changed in between is skipped).
void prefetch_record_nodes();
// Record processing vouches, once the record's names are final, that the
// buffers still hold what was hashed (the host only when host_unchanged).
void vouch_prefetched_names(bool host_unchanged);
// The record is counted: its names are no longer reused.
void forget_record_names();

// For the inserts: the length and hash of name when name is one of the
// vouched buffers of the record being counted; false otherwise.
bool vouched_name(const char* name, uint32_t* len, uint32_t* hash);
// The same for the agent: its length and memo slot.
bool vouched_agent(const char* name, uint32_t* len, uint32_t* slot);
