// Statistics tables: node storage, the insert-or-update operations with
// their visit, entry and exit bookkeeping, the queries and the emptying.
// See stats/tables.h.
#include "stats/tables.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "input/log_rec.h"
#include "lang/lang.h"
#include "run/lists.h"
#include "run/settings.h"
#include "stats/arena.h"
#include "stats/node_index.h"
#include "stats/prefetch.h"

site_table_t site_table;
site_table_t daily_site_table;
node_table<unode> url_table;
node_table<rnode> referrer_table;
node_table<anode> agent_table;
node_table<snode> search_table;
node_table<inode> user_table;
node_table<dnode> dns_table;

const char empty_name[] = "";

namespace {

// ------------------------------------------------------------ table engine

// A new zeroed node named name at the head of its bucket and in the index,
// or nullptr (table unchanged) when memory runs out. group is fixed for the
// node's life: kinds only ever change from normal to hidden.
template <class Node>
Node* insert_node(node_table<Node>* t, const char* name, uint32_t len, uint32_t hash, bool group = false) {
    if (t->slots == nullptr || (t->count + 1) * 2 > t->slot_mask + 1) {
        if (!grow_index(t)) return nullptr;
    }
    void* mem = arena_alloc(&t->arena, sizeof(Node) + len + 1);
    if (mem == nullptr) return nullptr;
    Node* n = new (mem) Node{};
    n->name = reinterpret_cast<char*>(n + 1);
    std::memcpy(n->name, name, len);
    n->name[len] = '\0';
    n->hash = hash;
    if constexpr (std::is_same_v<Node, hnode>) n->store_size = uint32_t(stored_size(sizeof(Node) + len + 1));
    const int b = int(hash & (table_size - 1));
    n->next = t->buckets[b];
    t->buckets[b] = n;
    index_insert(t, n, hash, group);
    ++t->count;
    return n;
}

// Bumped whenever a table is emptied: node pointers remembered under an
// older value may be gone.
uint64_t table_generation = 1;

template <class Node>
void empty_table(node_table<Node>* t) {
    ++table_generation;
    arena_free(&t->arena);
    if (t->slots) index_free(t->slots, (t->slot_mask + 1) * sizeof(index_slot<Node>));
    std::memset(t->buckets, 0, sizeof(t->buckets));
    t->slots = nullptr;
    t->slot_mask = 0;
    t->slot_shift = 0;
    t->count = 0;
}

// Cuts name in place to limit characters, with the over-long-name warning
// (who is the warning's tag, such as "new_hnode"). Returns the length.
uint32_t cut_name(char* name, uint32_t limit, const char* who) {
    const std::size_t len = std::strlen(name);
    if (len <= limit) return uint32_t(len);
    name[limit] = '\0';
    if (settings.Verbosity != verbosity_silent) {
        std::fprintf(stderr, "[%s] %s (%d)", who, con_string_too_long, int(len));
        if (settings.Debug) std::fprintf(stderr, ":\n--> %s", name);
        std::fputc('\n', stderr);
    }
    return limit;
}

// Length (after the over-long cut) and hash of a name given to an insert:
// the prefetch's when the name is a vouched buffer of the record counted.
uint32_t cut_and_hash(char* name, uint32_t limit, const char* who, uint32_t* hash) {
    uint32_t len;
    if (vouched_name(name, &len, hash)) return len;
    len = cut_name(name, limit, who);
    *hash = hash_full(name, len);
    return len;
}

// Agents are long and few (hundreds in a busy month), and nearly every record
// names one: their hashes are remembered by name, in 4096 slots chosen by a
// quick mix of the name's bytes (quick_slot), e.g.
// "Mozilla/5.0 (X11)" -> 0x8f3e21c4. A hash depends on the name alone, so a
// remembered one is always right; a slot taken by another name only costs a
// full hash.
// A slot also remembers the agent's non-group node while the tables have not
// been emptied since (generation), so a known agent costs no index look-up.
struct agent_hash_slot {
    uint32_t len, hash;  // len 0: empty
    anode* node;         // nullptr: not known
    uint64_t generation;
    char name[anode_limit + 1];
};
agent_hash_slot agent_hashes[1u << agent_slot_bits];

// Sets *slot_out to the agent's slot, which then holds name (nullptr for an
// empty name).
uint32_t cut_and_hash_agent(char* name, const char* who, uint32_t* hash, agent_hash_slot** slot_out) {
    *slot_out = nullptr;
    uint32_t len, slot_index;
    const bool measured = vouched_agent(name, &len, &slot_index);
    if (!measured) len = cut_name(name, anode_limit, who);
    if (len == 0) {
        *hash = 0;
        return 0;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(name);
    agent_hash_slot& slot = agent_hashes[measured ? slot_index : quick_slot(u, len, agent_slot_bits)];
    *slot_out = &slot;
    if (slot.len == len && std::memcmp(slot.name, name, len) == 0) {
        *hash = slot.hash;
        return len;
    }
    *hash = hash_full(name, len);
    slot.len = len;
    slot.hash = *hash;
    slot.node = nullptr;
    std::memcpy(slot.name, name, len);
    return len;
}

// Both URL nodes named like the page (the first in walk order and the first
// non-group one), looked up once per page: every site insert of the record
// needs them, and only a new URL node (or an emptied table) can change them.
void find_page_urls(page_visit* page, unode** any, unode** plain) {
    if (page->generation == table_generation && page->url_nodes == url_table.count) {
        *any = page->any;
        *plain = page->plain;
        return;
    }
    const char* text = page->url;
    uint32_t len, hash;
    const bool known_url = vouched_name(text, &len, &hash);
    if (!known_url) len = uint32_t(strnlen(text, sizeof(log_record::request)));
    *any = *plain = nullptr;
    if (len <= uint32_t(unode_limit)) {
        if (!known_url) hash = hash_full(text, len);
        *any = find_any(&url_table, text, len, hash);
        *plain = (*any == nullptr || (*any)->kind != node_group) ? *any
                                                                  : find_node(&url_table, text, len, hash, false);
    }
    page->any = *any;
    page->plain = *plain;
    page->url_nodes = url_table.count;
    page->generation = table_generation;
}

unode* find_plain_url(const char* name) {
    const uint32_t len = uint32_t(std::strlen(name));
    if (len > uint32_t(unode_limit)) return nullptr;
    return find_node(&url_table, name, len, hash_full(name, len), false);
}

// The non-group URL node named like a site's last page. last_page is the
// name of a URL node (stored right behind it) or the shared empty string;
// when that node is no group it is the one, with no look-up.
unode* plain_url_of_page(const char* last_page) {
    if (last_page != empty_name) {
        unode* u = reinterpret_cast<unode*>(const_cast<char*>(last_page)) - 1;
        if (u->name == last_page && u->kind != node_group) return u;
    }
    return find_plain_url(last_page);
}

inline bool visit_over(uint64_t now, uint64_t last) {
    // Unsigned on purpose: a time before last_time gives a huge difference
    // and so starts a new visit.
    return now - last >= uint64_t(int64_t(settings.VisitTimeout));
}

}  // namespace

// ----------------------------------------------------------------- queries

const char* find_url_name(const char* text) {
    if (text == nullptr) return empty_name;
    const uint32_t len = uint32_t(std::strlen(text));
    if (len > uint32_t(unode_limit)) return empty_name;
    unode* n = find_any(&url_table, text, len, hash_full(text, len));
    return n ? n->name : empty_name;
}

namespace {

// Every site of table in storage order (not walk order), for the sums that
// do not depend on order: the storage is read front to back instead of
// chasing bucket chains across the heap.
template <class F>
void for_each_site(const site_table_t* table, F f) {
    for (table_arena* a = table->arena; a != nullptr; a = a->next) {
        for (std::size_t at = 0; at < a->used;) {
            auto* n = reinterpret_cast<hnode*>(a->data() + at);
            f(n);
            at += n->store_size;
        }
    }
}

}  // namespace

uint64_t sum_visits(const site_table_t* table) {
    uint64_t sum = 0;
    for_each_site(table, [&sum](const hnode* n) {
        if (n->kind != node_group) sum += n->visits;
    });
    return sum;
}

void close_visits(uint64_t now) {
    for_each_site(&site_table, [now](const hnode* n) {
        if (n->kind == node_group || !visit_over(now, n->last_time)) return;
        if (unode* u = plain_url_of_page(n->last_page)) ++u->exits;
    });
}

void clear_table(site_table_t* table) { empty_table(table); }

void free_all_tables() {
    empty_table(&daily_site_table);
    empty_table(&url_table);
    empty_table(&site_table);
    empty_table(&referrer_table);
    empty_table(&agent_table);
    empty_table(&search_table);
    empty_table(&user_table);
}

// -------------------------------------------------------- insert-or-update

table_code add_url(char* name, int kind, uint64_t hits, uint64_t* counter, uint64_t entries, uint64_t exits,
            double bytes) {
    if (name[0] == '-') return table_ok;
    uint32_t hash;
    const uint32_t len = cut_and_hash(name, unode_limit, "new_unode", &hash);
    if (unode* n = find_node(&url_table, name, len, hash, kind == node_group)) {
        n->hits += hits;
        n->bytes += bytes;
        return table_ok;
    }
    unode* n = insert_node(&url_table, name, len, hash, kind == node_group);
    if (n == nullptr) return table_nomem;
    n->kind = kind;
    n->hits = hits;
    n->bytes = bytes;
    n->entries = entries;
    n->exits = exits;
    if (kind != node_group) {
        if (counter) ++*counter;
        if (settings.HideURL && list_match(settings.HideURL, n->name)) n->kind = node_hidden;
    }
    return table_ok;
}

namespace {

// Referrers and agents: one hit counter and a Hide list.
template <class Node>
table_code add_counted(node_table<Node>* t, char* name, uint32_t limit, const char* who, int kind, uint64_t hits,
                uint64_t* counter, const nlist* hide) {
    uint32_t hash;
    uint32_t len;
    agent_hash_slot* slot = nullptr;  // agents only; kept for non-group nodes
    if constexpr (std::is_same_v<Node, anode>) {
        len = cut_and_hash_agent(name, who, &hash, &slot);
        if (kind == node_group) slot = nullptr;
        if (slot != nullptr && slot->node != nullptr && slot->generation == table_generation) {
            slot->node->hits += hits;
            return table_ok;
        }
    } else {
        len = cut_and_hash(name, limit, who, &hash);
    }
    auto remember = [&](Node* n) {
        if constexpr (std::is_same_v<Node, anode>)
            if (slot != nullptr) {
                slot->node = n;
                slot->generation = table_generation;
            }
    };
    if (Node* n = find_node(t, name, len, hash, kind == node_group)) {
        n->hits += hits;
        remember(n);
        return table_ok;
    }
    Node* n = insert_node(t, name, len, hash, kind == node_group);
    if (n == nullptr) return table_nomem;
    remember(n);
    n->kind = kind;
    n->hits = hits;
    if (kind != node_group) {
        if (counter) ++*counter;
        if (hide && list_match(hide, n->name)) n->kind = node_hidden;
    }
    return table_ok;
}

constexpr char direct_request[] = "- (Direct Request)";
static_assert(sizeof(direct_request) - 1 == 18 && sizeof(direct_request) <= sizeof(log_record::referrer));

}  // namespace

table_code add_referrer(char* name, int kind, uint64_t hits, uint64_t* counter) {
    // The caller's buffer must hold 19 bytes when name begins with "-".
    if (name[0] == '-') std::memcpy(name, direct_request, sizeof(direct_request));
    return add_counted(&referrer_table, name, rnode_limit, "new_rnode", kind, hits, counter,
                       settings.HideReferrer);
}

table_code add_agent(char* name, int kind, uint64_t hits, uint64_t* counter) {
    if (name[0] == '-') return table_ok;
    return add_counted(&agent_table, name, anode_limit, "new_anode", kind, hits, counter, settings.HideAgent);
}

table_code add_search(char* name, uint64_t hits) {
    if (name[0] == '\0' || name[0] == ' ') return table_ok;
    const uint32_t len = cut_name(name, snode_limit, "new_snode");
    const uint32_t hash = hash_full(name, len);
    if (snode* n = find_node(&search_table, name, len, hash, false)) {
        n->hits += hits;
        return table_ok;
    }
    snode* n = insert_node(&search_table, name, len, hash);
    if (n == nullptr) return table_nomem;
    n->hits = hits;
    return table_ok;
}

table_code add_site(char* name, int kind, uint64_t hits, uint64_t files, uint64_t* counter, uint64_t restore_visits,
                    double bytes, uint64_t time, const char* restore_last_page, site_table_t* table,
                    page_visit* page) {
    uint32_t hash;
    const uint32_t len = cut_and_hash(name, hnode_limit, "new_hnode", &hash);
    // Entry and exit pages belong to the visits of real sites in the month's
    // table; a group total has visits of its own but must not count its
    // members' entries and exits a second time.
    const bool pages_counted = table == &site_table && kind != node_group;

    if (hnode* n = find_node(table, name, len, hash, kind == node_group)) {
        n->hits += hits;
        n->files += files;
        n->bytes += bytes;
        if (page == nullptr) return table_ok;
        unode *any, *plain;
        find_page_urls(page, &any, &plain);
        if (visit_over(time, n->last_time)) {
            ++n->visits;
            if (pages_counted) {
                if (unode* u = plain_url_of_page(n->last_page)) ++u->exits;
                if (plain) ++plain->entries;
            }
        }
        n->last_page = any ? any->name : empty_name;
        n->last_time = time;
        return table_ok;
    }

    hnode* n = insert_node(table, name, len, hash, kind == node_group);
    if (n == nullptr) return table_nomem;
    n->kind = kind;
    n->hits = hits;
    n->files = files;
    n->bytes = bytes;
    n->last_page = empty_name;
    if (kind != node_group && counter) ++*counter;

    if (restore_visits != 0) {
        n->visits = restore_visits - 1;
        n->last_page = restore_last_page ? find_url_name(restore_last_page) : empty_name;
        n->last_time = time;
        return table_ok;
    }
    if (page != nullptr) {
        unode *any, *plain;
        find_page_urls(page, &any, &plain);
        if (pages_counted && plain) ++plain->entries;
        n->last_page = any ? any->name : empty_name;
        n->last_time = time;
        n->visits = 1;
    }
    if (kind != node_group) {
        if (settings.HideAllSites || (settings.HideSite && list_match(settings.HideSite, n->name)))
            n->kind = node_hidden;
    }
    return table_ok;
}

table_code add_user(char* name, int kind, uint64_t hits, uint64_t files, uint64_t* counter, uint64_t restore_visits,
                    double bytes, uint64_t time, bool page) {
    if (name[0] == '\0' || name[0] == '-') return table_ok;
    const uint32_t len = cut_name(name, inode_limit, "new_inode");
    const uint32_t hash = hash_full(name, len);
    if (inode* n = find_node(&user_table, name, len, hash, kind == node_group)) {
        n->hits += hits;
        n->files += files;
        n->bytes += bytes;
        if (page) {
            if (visit_over(time, n->last_time)) ++n->visits;
            n->last_time = time;
        }
        return table_ok;
    }
    inode* n = insert_node(&user_table, name, len, hash, kind == node_group);
    if (n == nullptr) return table_nomem;
    n->kind = kind;
    n->hits = hits;
    n->files = files;
    n->bytes = bytes;
    n->visits = 1;  // a new user starts with one visit, page or not
    if (kind != node_group && counter) ++*counter;
    if (restore_visits != 0) {
        n->visits = restore_visits - 1;
        n->last_time = time;
        return table_ok;
    }
    if (page) n->last_time = time;
    if (kind != node_group && settings.HideUser && list_match(settings.HideUser, n->name)) n->kind = node_hidden;
    return table_ok;
}

table_code add_dns(char* name, const void* addr, int addr_len) {
    if (name[0] == '\0' || name[0] == ' ') return table_ok;
    const uint32_t len = cut_name(name, dnode_limit, "new_dnode");
    const uint32_t hash = hash_full(name, len);
    if (find_node(&dns_table, name, len, hash, false)) return table_ok;
    dnode* n = insert_node(&dns_table, name, len, hash);
    if (n == nullptr) return table_nomem;
    // A length outside the field would send the resolver past it: the
    // stored length is the one copied.
    int copy = addr_len < 0 ? 0 : addr_len;
    if (copy > int(sizeof(n->addr))) copy = int(sizeof(n->addr));
    if (addr != nullptr) std::memcpy(n->addr, addr, std::size_t(copy));
    n->addr_len = copy;
    return table_ok;
}
