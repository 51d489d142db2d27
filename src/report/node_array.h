// Node arrays: the month's nodes of one kind gathered from its table for
// the top tables, the view-all pages and the dumps, and their sort orders.
//
// A node array holds references to every node of one month table, filled
// bucket by bucket (chain order within a bucket); the nodes stay owned by the
// statistics tables. One array exists at a time, built and released by the
// monthly page writer (report/month_report.h).
#pragma once

#include <cstdint>

#include "stats/tables.h"

// Sort orders, each by its key descending and then by name ascending
// byte-wise (so "B" comes before "a").
enum sort_order : int {
    order_table = 0,  // as filled from the table
    order_hits = 1,   // hits (search strings too)
    order_kbytes = 2, // bytes
    order_entry = 3,  // entries (URLs)
    order_exit = 4,   // exits (URLs)
};

// u_array: [ -> "/index.html", -> "/a.gif", ... ], count 2, order_hits
template <class Node>
struct node_array {
    Node** items = nullptr;
    uint64_t count = 0;
    sort_order order = order_table;
};

extern node_array<unode> u_array;
extern node_array<hnode> h_array;
extern node_array<rnode> r_array;
extern node_array<snode> s_array;
extern node_array<inode> i_array;
extern node_array<anode> a_array;

enum array_code : int {
    array_ok = 0,
    array_nomem = 1,  // the references could not be reserved
};

// Fills arr with every node of table. Returns array_ok, also for an empty
// table (count 0, no memory reserved), or array_nomem (arr left empty).
template <class Node>
[[nodiscard]] array_code fill_node_array(node_array<Node>* arr, const node_table<Node>* table);
// Releases the references (not the nodes).
template <class Node>
void free_node_array(node_array<Node>* arr);

// Sorts arr; order_hits for every kind, order_kbytes for URLs and sites,
// order_entry / order_exit for URLs.
//
// With rows below all_rows only the leading part of arr that the top table
// of that order reads is put in order: enough entries for `rows` table rows
// (hidden entries, and for entries / exits every entry that is not a normal
// one with a count, are skipped by the table and do not count). The rest of
// arr is then in no defined order, so a caller passes a row count only when
// neither a view-all page nor a dump nor a later sort of the same array
// needs the whole order. The leading part is the one the whole sort gives.
constexpr uint64_t all_rows = UINT64_MAX;
void sort_urls(node_array<unode>* arr, sort_order order, uint64_t rows = all_rows);
void sort_sites(node_array<hnode>* arr, sort_order order, uint64_t rows = all_rows);
void sort_referrers(node_array<rnode>* arr, uint64_t rows = all_rows);
void sort_search(node_array<snode>* arr, uint64_t rows = all_rows);
void sort_users(node_array<inode>* arr, uint64_t rows = all_rows);
void sort_agents(node_array<anode>* arr, uint64_t rows = all_rows);

// The same, chosen by the array's kind (kinds with one order take hits).
inline void sort_nodes(node_array<unode>* arr, sort_order order, uint64_t rows) { sort_urls(arr, order, rows); }
inline void sort_nodes(node_array<hnode>* arr, sort_order order, uint64_t rows) { sort_sites(arr, order, rows); }
inline void sort_nodes(node_array<rnode>* arr, sort_order, uint64_t rows) { sort_referrers(arr, rows); }
inline void sort_nodes(node_array<snode>* arr, sort_order, uint64_t rows) { sort_search(arr, rows); }
inline void sort_nodes(node_array<inode>* arr, sort_order, uint64_t rows) { sort_users(arr, rows); }
inline void sort_nodes(node_array<anode>* arr, sort_order, uint64_t rows) { sort_agents(arr, rows); }

// The node's kind; search strings have none and are normal.
template <class Node>
int kind_of(const Node* n) {
    if constexpr (requires { n->kind; })
        return n->kind;
    else
        return node_normal;
}

// The entries of an array a top table or view-all page shows: the normal
// and the group nodes; hidden nodes are never shown. Search strings have no
// kind: every one counts as normal.
struct visible_entries {
    uint64_t normal = 0, group = 0;
    uint64_t shown() const { return normal + group; }
};
template <class Node>
visible_entries count_visible(const node_array<Node>& arr) {
    visible_entries v;
    for (uint64_t k = 0; k < arr.count; ++k) {
        if constexpr (requires { arr.items[k]->kind; }) {
            if (arr.items[k]->kind == node_normal)
                ++v.normal;
            else if (arr.items[k]->kind == node_group)
                ++v.group;
        } else {
            ++v.normal;
        }
    }
    return v;
}
