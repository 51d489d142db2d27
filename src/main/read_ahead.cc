// Read-ahead: the main pass on two threads. See main/read_ahead.h, whose
// design block this follows.
#include "main/read_ahead.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include <emmintrin.h>

#include "input/log_reader.h"
#include "main/merge.h"
#include "main/pipeline.h"
#include "resolve/dns.h"
#include "run/console.h"
#include "stats/prefetch.h"

// ------------------------------------------------------------ record packing

namespace {

// The fields of a record in packing order.
template <class Record, class F>
inline void each_text(Record& rec, F f) {
    f(rec.host, sizeof rec.host);
    f(rec.date_text, sizeof rec.date_text);
    f(rec.request, sizeof rec.request);
    f(rec.referrer, sizeof rec.referrer);
    f(rec.user_agent, sizeof rec.user_agent);
    f(rec.search_words, sizeof rec.search_words);
    f(rec.user, sizeof rec.user);
}

// The 16-byte blocks below read past a field into the next one, and the
// last field's blocks into the record's end: the fields must come in this
// order and the record end on a whole block after user.
static_assert(offsetof(log_record, host) < offsetof(log_record, date_text) &&
              offsetof(log_record, date_text) < offsetof(log_record, request) &&
              offsetof(log_record, request) < offsetof(log_record, referrer) &&
              offsetof(log_record, referrer) < offsetof(log_record, user_agent) &&
              offsetof(log_record, user_agent) < offsetof(log_record, search_words) &&
              offsetof(log_record, search_words) < offsetof(log_record, user) &&
              offsetof(log_record, user) + sizeof(log_record::user) <= sizeof(log_record),
              "the packed field order is the record's");

}  // namespace

std::size_t pack_record(const log_record& rec, packed_record& packed) {
    packed.status = rec.status;
    packed.bytes = rec.bytes;
    char* out = packed.text;
    int i = 0;
    // Each text goes over in 16-byte blocks, looked at for its terminator as
    // it goes; a block's bytes past the terminator are overwritten by the
    // next text (the last one's fall in the text's spare end). Blocks may
    // read past a field into the next one, never past the record.
    each_text(rec, [&](const char* field, std::size_t size) {
        std::size_t n = 0;
        for (;;) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + n));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), v);
            const int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
            if (zero != 0) {
                n += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(zero)));
                break;
            }
            n += 16;
            if (n >= size - 1) break;
        }
        if (n > size - 1) n = size - 1;
        out += n;
        packed.length[i++] = static_cast<uint16_t>(n);
    });
    return static_cast<std::size_t>(out - packed.text);
}

void unpack_record(const packed_record& packed, log_record& rec) {
    rec.status = packed.status;
    rec.bytes = packed.bytes;
    const char* in = packed.text;
    int i = 0;
    // In 16-byte blocks too: a block may run past a text's terminator (the
    // short date's into the request, which comes next), never past the record.
    each_text(rec, [&](char* field, std::size_t) {
        const std::size_t n = packed.length[i++];
        for (std::size_t k = 0; k <= n; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(field + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
        field[n] = '\0';
        in += n;
    });
}

// ---------------------------------------------------------------- the ring

namespace {

enum slot_kind : int { slot_line, slot_oversized, slot_end };

// One line in the ring: what preparing it gave, and its record packed.
struct alignas(64) line_slot {
    slot_kind kind;
    prepared_line prepared;
    packed_record record;  // its texts in ring_text
    uint32_t text_at;      // where the slot's share of ring_text starts
};

// 4096 slots (about 1 MB) and 2 MB of packed texts let the reading side run
// well ahead, through much of a month's report, while what the counting
// side reads back stays in the shared cache; a far larger ring left the
// counting side reading cold memory whenever it was the slower one, and 64
// slots kept the two sides waiting on each other.
static_assert((ring_size & (ring_size - 1)) == 0, "ring positions wrap with the counters");
constexpr uint32_t text_arena_size = 2u << 20;
constexpr uint32_t ring_batch = 16;  // a side that waits sleeps until this many slots are ready
line_slot ring[ring_size];
// The packed texts of the slots in ring order. Pages are touched only as the
// ring first comes to them.
alignas(64) char ring_text[text_arena_size];

// One side's position (slots filled by the reader, slots done by the
// counter) and whether it sleeps and on what. The position, written for
// every line, has a cache line of its own, so that the other side's look at
// the sleeping flag, made for every line too, does not have to fetch it.
struct ring_side {
    alignas(64) std::atomic<uint32_t> position{0};
    alignas(64) std::atomic<uint32_t> sleeping{0};  // 1 while waiting for the other side
    std::atomic<uint32_t> waits_from{0};            // the other side's position it fell asleep at
    std::atomic<uint32_t> bell{0};                  // rung to wake it
    std::atomic<uint32_t> finished{0};              // 1 once the last position is published
};
ring_side reader_side, counter_side;

// What the reading thread writes for every line besides the slots: its
// input's state. Whole cache lines of its own.
struct alignas(64) reading_side {
    reading_state in;
    bool checks_hosts = false;  // no resolver cache is open: the host is checked while preparing
    bool merges = false;        // several logs: lines come from main/merge.h
};
reading_side reading;

// What the counting thread writes for every line besides the tables and the
// month: its copy of the record being counted and the hashes of two records'
// names (hashes[ahead] are those of the record at its position, when
// ahead_ready). Whole cache lines of its own.
struct alignas(64) counting_side {
    log_record rec;
    name_hashes hashes[2];
};
counting_side counting;

// A side that finds nothing to do spins a while, then sleeps until the
// other side has moved ring_batch slots on (or the input has ended), so that
// the two wake each other seldom rather than for every line.
// Whether other has moved a batch on from seen, or will move no more.
inline bool batch_ready(const ring_side& other, uint32_t seen, std::memory_order order) {
    return other.position.load(order) - seen >= ring_batch || other.finished.load(order) != 0;
}

void sleep_on(ring_side& self, const ring_side& other, uint32_t seen) {
    // Waiting for a whole batch, not for the first slot, keeps the two sides
    // from handing single slots (and the cache lines of both positions) back
    // and forth when one of them is only a little faster.
    // The spin lasts about a millisecond: a virtual processor that goes idle
    // can take far longer than that to be woken again.
    for (int spin = 0; spin < 32768; ++spin) {
        if (batch_ready(other, seen, std::memory_order_acquire)) return;
        _mm_pause();
    }
    const uint32_t bell = self.bell.load(std::memory_order_acquire);
    self.waits_from.store(seen, std::memory_order_relaxed);
    self.sleeping.store(1, std::memory_order_relaxed);
    // Pairs with the fence in move_on: either this look sees the other side's
    // latest check point, or that check point sees this side asleep.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!batch_ready(other, seen, std::memory_order_relaxed))
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&self.bell), FUTEX_WAIT_PRIVATE, bell, nullptr, nullptr, 0);
    self.sleeping.store(0, std::memory_order_relaxed);
}

// Moves self on to position and wakes the other side when it sleeps and
// enough is ready for it (always when last). The look at the other side
// needs a full fence, so it is taken only at every eighth position: one of
// them falls in every run of ring_batch.
constexpr uint32_t check_every = 8;
static_assert(ring_batch % check_every == 0 && ring_batch >= check_every, "a check point in every batch");

void move_on(ring_side& self, ring_side& other, uint32_t position, bool last) {
    if (last) self.finished.store(1, std::memory_order_relaxed);
    self.position.store(position, std::memory_order_release);
    if (position % check_every != 0 && !last) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (other.sleeping.load(std::memory_order_relaxed) != 0 &&
        (last || position - other.waits_from.load(std::memory_order_relaxed) >= ring_batch)) {
        other.sleeping.store(0, std::memory_order_relaxed);
        other.bell.fetch_add(1, std::memory_order_release);
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&other.bell), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

// The lengths and hashes the counting side's inserts need, from the packed
// texts of a prepared record.
void hash_slot(const line_slot& s, name_hashes* out) {
    const char* names[3];
    uint32_t lengths[3];
    packed_names(s.record, names, lengths);
    uint32_t agent_len;
    const char* agent = packed_agent(s.record, &agent_len);
    hash_names(names, lengths, agent, agent_len, out);
}

// Whether a slot holds a record that is counted (or filtered).
bool to_count(const line_slot& s) {
    return s.kind == slot_line && s.prepared.parsed == record_good && s.prepared.dated == date_ok;
}

// ------------------------------------------------------------ reading side

// Fills slots until the input ends.
void read_ahead() {
    reading_state& in = reading.in;
    if (reading.merges) start_merge(reading.checks_hosts, true, false);
    uint32_t head = 0;
    // The counting side's position and the text start of its slot, as last
    // looked at. Looking costs the cache line the counting side writes for
    // every record, so it is done only when what was seen leaves no room:
    // the side only moves on, so an old look is a safe underestimate of the
    // room, and the slot it names is not refilled before the next look. (A
    // look that finds it at head leaves the text start to reserve_text.)
    uint32_t tail_seen = 0, oldest_seen = 0;
    auto look_at_counter = [&] {
        tail_seen = counter_side.position.load(std::memory_order_acquire);
        if (tail_seen != head) oldest_seen = ring[tail_seen % ring_size].text_at;
    };
    // Looks again; when the counting side has not moved, waits for it first.
    auto wait_for_counter = [&] {
        const uint32_t before = tail_seen;
        look_at_counter();
        if (tail_seen != before) return;
        sleep_on(reader_side, counter_side, tail_seen);
        look_at_counter();
    };
    auto wait_for_room = [&] {
        while (head - tail_seen == ring_size) wait_for_counter();
    };
    // Where the next slot's texts go (see the invariants).
    uint32_t text_at = 0;
    auto reserve_text = [&](line_slot& slot) {
        for (;;) {
            if (tail_seen == head) {
                text_at = oldest_seen = 0;  // nothing live: the front is nearest in cache
                break;
            }
            const uint32_t oldest = oldest_seen;
            if (oldest < text_at) {
                if (text_at + packed_text_room <= text_arena_size) break;
                if (packed_text_room <= oldest) {
                    text_at = 0;
                    break;
                }
            } else if (oldest > text_at && text_at + packed_text_room <= oldest) {
                break;
            }
            wait_for_counter();
        }
        slot.text_at = text_at;
        slot.record.text = ring_text + text_at;
    };
    for (bool more = true; more;) {
        wait_for_room();
        line_slot& s = ring[head % ring_size];
        reserve_text(s);
        std::size_t text_used = 0;
        // Several logs: the merge reads and prepares the heads of the
        // inputs, and the line it hands out is copied into the slot.
        line_kind kind;
        merged_line merged{};
        if (reading.merges) {
            merged = next_merged_line();
            kind = merged.kind;
        } else {
            kind = read_line(in, false);
        }
        switch (kind) {
            case line_end:
                s.kind = slot_end;
                more = false;
                break;
            case line_oversized:
                // Its message is printed by the counting side.
                s.kind = slot_oversized;
                break;
            case line_read:
                s.kind = slot_line;
                if (reading.merges) {
                    // The merge clears the record when it reads that input on.
                    s.prepared = *merged.prepared;
                    if (s.prepared.parsed == record_good) text_used = pack_record(merged.in->rec, s.record);
                    break;
                }
                s.prepared.notes.debug_url = nullptr;  // no Debug here
                prepare_line(in, &s.prepared, reading.checks_hosts, true);
                if (s.prepared.parsed == record_good) text_used = pack_record(in.rec, s.record);
                // Cleared at once: the stores then no longer hold up the next
                // line's parse.
                clear_parsed_record(in.rec, in.clearing);
                break;
        }
        // Texts are read back in 16-byte blocks that may run up to 15 bytes
        // past their end: those bytes stay the slot's own, never the next one's.
        text_at += static_cast<uint32_t>(text_used) + 16;
        move_on(reader_side, counter_side, ++head, !more);
    }
    if (reading.merges) end_merge();
}

}  // namespace

// ----------------------------------------------------------- counting side

bool read_ahead_pass(uint64_t progress_at) {
    reading.checks_hosts = !dns_cache_is_open();
    reading.merges = log_input_count() > 1;
    reading.in.ended = false;
    for (ring_side* side : {&reader_side, &counter_side}) {
        side->position.store(0, std::memory_order_relaxed);
        side->sleeping.store(0, std::memory_order_relaxed);
        side->finished.store(0, std::memory_order_relaxed);
    }
    std::thread reader;
    try {
        reader = std::thread(read_ahead);
    } catch (const std::system_error&) {
        return false;
    }
    // The names' hashes are taken on this side, from the packed texts, as
    // each record comes within sight: on both benchmark logs that was some
    // 10% faster than hashing on the reading side and passing the hashes in
    // the slot.
    name_hashes* const hashes = counting.hashes;
    int ahead = 0;
    bool ahead_ready = false;
    uint32_t tail = 0, head = 0;
    for (;;) {
        while (head == tail) {
            head = reader_side.position.load(std::memory_order_acquire);
            if (head == tail) sleep_on(counter_side, reader_side, tail);
        }
        line_slot& s = ring[tail % ring_size];
        if (s.kind == slot_end) break;
        const name_hashes* current = &hashes[ahead];
        if (!ahead_ready && to_count(s)) hash_slot(s, &hashes[ahead]);
        ahead ^= 1;
        ahead_ready = false;
        // The index entries of the next record start loading while this one
        // is counted; its nodes are asked for when it comes to be counted.
        if (head - tail > 1) {
            const line_slot& next = ring[(tail + 1) % ring_size];
            if (to_count(next)) {
                hash_slot(next, &hashes[ahead]);
                warm_index(hashes[ahead]);
                ahead_ready = true;
            }
        }
        count_line_read(&progress_at);
        if (s.kind == slot_oversized) {
            count_oversized(false);
        } else {
            if (s.prepared.parsed == record_good) unpack_record(s.record, counting.rec);
            count_line(s.prepared, counting.rec, current, nullptr);
        }
        move_on(counter_side, reader_side, ++tail, false);
    }
    reader.join();
    return true;
}
