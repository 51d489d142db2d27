// Compressed input: one decoder per kind of file behind one interface, for
// the log reader (input/log_reader.h), which chooses the kind by the name's
// ending and cuts lines from what the decoder hands out.
//
// Each decoder owns the file it opened and its own buffers; it needs nothing
// else of the program. A decoder hands out the bytes of every member, frame
// or stream of the file one after another, as one text. Damage ends the
// text: a read that meets it reports packed_damaged, and every read after it
// packed_end. What a damaged read had decoded is dropped (gzip, bzip2: the
// libraries of old read so, block by block, and that is kept) or handed out
// first (zstd, xz: the read stops short of the damage and the next one
// reports it), as noted at each opener.
#pragma once

#include <cstddef>
#include <memory>

enum packed_code : int {
    packed_ok = 0,       // bytes were decoded (or the stream was rewound)
    packed_end = 1,      // the text has ended (or ended earlier through damage)
    packed_damaged = 2,  // damage or a read error was met: the text ends here
    packed_no_memory = 3,
};

class packed_stream {
public:
    virtual ~packed_stream() = default;
    // Decodes up to size bytes into to. packed_ok with *got > 0, or
    // packed_end or packed_damaged with *got 0.
    [[nodiscard]] virtual packed_code read(char* to, std::size_t size, std::size_t* got) = 0;
    // Starts the text again at its first byte: packed_ok, or packed_damaged
    // when the file cannot be read again (every read then reports packed_end).
    [[nodiscard]] virtual packed_code rewind() = 0;
    // The descriptor whose position is how far the file has been read, or
    // -1. It changes only in rewind.
    [[nodiscard]] virtual int descriptor() const = 0;
};

// Each opener opens the file name for reading and returns nullptr when it
// cannot be opened or the decoder cannot be set up.

// gzip members one after another, decoded by ISA-L. Reads are taken as zlib's
// gzread takes them: pass 16384 bytes a read to hand out what it handed
// out, read for read. A file without the magic bytes is handed out as it is;
// bytes after a member that do not begin with them end the text silently.
std::unique_ptr<packed_stream> open_gzip(const char* name);

// bzip2 streams one after another, decoded by libbz2; a rewind opens the file
// again by name. A damaged read's bytes are dropped; garbage after a stream
// ends the text silently.
std::unique_ptr<packed_stream> open_bzip2(const char* name);

// zstd frames one after another, skippable frames passed over, decoded by
// libzstd. Whatever was decoded before damage, garbage after the last frame
// or a cut is handed out.
std::unique_ptr<packed_stream> open_zstd(const char* name);

// xz streams one after another, with the stream padding between them, decoded
// by liblzma on every core when the file holds several blocks. Whatever was
// decoded before damage, garbage or a cut is handed out.
std::unique_ptr<packed_stream> open_xz(const char* name);
