// Read-ahead: the main pass on two threads. A reading thread reads and
// prepares the lines of the log (main/pipeline.h: read_line, prepare_line)
// while the calling thread counts them (count_line), in line order; Debug,
// whose messages show whole lines, runs the one-thread pass instead.
//
// DESIGN
//
// Who owns what. The reading thread owns its reading_state (the line, the
// record parsed into, the date memo), the slots from the counting side's
// position up to its own and the texts those slots have packed, and the
// reading side's position. The counting thread owns its copy of the record
// being counted, the names' hashes it takes from the packed texts, the slots
// it has not yet released, the counting side's position, and everything
// count_line touches: run_state, month_totals, the tables, the resolver
// cache and the console. While the pass runs, both threads only read the
// settings, the pattern lists and the classes built at start-up; the reading
// thread touches no table, no month and no counter, and prints nothing: its
// messages travel in the slot with the line and come out where and as the
// one-thread pass prints them.
//
// The ring. ring_size slots (a power of two) in line order; a slot carries
// the prepared_line and the record packed, so that only the bytes its texts
// take pass from one thread's cache to the other's. The texts lie one after
// another in ring_text, wrapping to the front where a longest record would
// not fit before the end.
//
// Invariants. 0 <= reading position - counting position <= ring_size (the
// positions count slots from the start of the pass and wrap together). A
// slot below the reading position is written by nobody until the counting
// position has passed it. The live texts (those of the slots from the
// counting position on) run from the oldest live slot's text_at, in slot
// order, and are never empty while slots are live: every slot takes at
// least 16 bytes, so a wrapped text area whose free end meets its live start
// is full. A text may be read in 16-byte blocks up to 15 bytes past its end:
// those bytes are the slot's own.
//
// Memory order. A side publishes its position with a release store after
// writing (or releasing) its slots; the other side reads it with an acquire
// load before touching them. A side that finds nothing to do spins about a
// millisecond, then sleeps on a futex until the other side has moved
// ring_batch slots on or finished; the sleeping flag and the mover's look at
// it are ordered by a full fence on both sides (sleep_on, move_on), so that
// either the sleeper sees the new position or the mover sees the sleeper.
//
// Alignment. What each side writes for every line (its state, its position,
// its sleeping flag, the slots) lies on cache lines of its own, so that a
// line one side writes is never one the other side keeps reading: a shared
// line costs the reading side a fetch from the other core each time it is
// written. The records other units share (settings, month_totals,
// run_state, log_record) stay plain; the aligned structs here wrap what the
// threads own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/log_rec.h"

constexpr uint32_t ring_size = 4096;  // slots, a power of two

// A parsed record in as few bytes as its texts take: the lengths of host,
// date_text, request, referrer, user_agent, search_words and user, and their
// texts one after another without terminators, at text (packed_text_room
// bytes of room when packing: the longest texts and a last 16-byte block).
struct packed_record {
    int32_t status;
    uint64_t bytes;
    uint16_t length[7];
    char* text;
};
constexpr std::size_t packed_text_room = sizeof(log_record) + 16;

// Packs rec into packed (whose text must point to packed_text_room bytes);
// returns the length of the texts. The bytes of rec past each field's
// terminator are not read beyond the record's end.
std::size_t pack_record(const log_record& rec, packed_record& packed);

// Puts a packed record into rec, each field terminated; the bytes after a
// terminator are not cleared (they may hold pieces of other fields).
void unpack_record(const packed_record& packed, log_record& rec);

// Where host, request and referrer start in a packed record's text.
inline void packed_names(const packed_record& p, const char* names[3], uint32_t lengths[3]) {
    const char* host = p.text;
    const char* request = host + p.length[0] + p.length[1];
    names[0] = host;
    names[1] = request;
    names[2] = request + p.length[2];
    lengths[0] = p.length[0];
    lengths[1] = p.length[2];
    lengths[2] = p.length[3];
}

// Where the agent starts in a packed record's text, and its length.
inline const char* packed_agent(const packed_record& p, uint32_t* length) {
    *length = p.length[4];
    return p.text + p.length[0] + p.length[1] + p.length[2] + p.length[3];
}

// Runs the main pass over the open log on two threads, to its end;
// progress_at as progress_start gave it. Returns false when the reading
// thread could not be started (nothing has been read then), true after the
// pass.
[[nodiscard]] bool read_ahead_pass(uint64_t progress_at);
