// Log reader: see input/log_reader.h.
//
// Input formats: any byte stream; a line ends after its newline. Compressed
// files are decoded by the decoders of input/packed.h into the block buffer,
// 16384 bytes a read for gzip and bzip2 (their damaged reads drop a block of
// that size, as they always did) and 256 KiB for zstd and xz; plain files and
// standard input are read with read(2) in pieces of 256 KiB. Lines are cut
// from the block in memory, so a line costs one scan (for its newline and
// any zero byte at once) and one memcpy. The 4095-character limit and the
// last-line rules are those of a fgets over a 4096-byte buffer (plain) and
// of a byte-by-byte copy that refills before it checks the limit
// (compressed).
#include "input/log_reader.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <emmintrin.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "input/packed.h"
#include "lang/lang.h"
#include "run/month.h"
#include "run/settings.h"

namespace {

constexpr std::size_t plain_chunk_size = 256 * 1024;

// One row per compressed kind, chosen by the name's ending.
struct packed_kind {
    const char* suffix;
    log_compression compression;
    const char* console_word;  // on the "Using logfile" line, before the log type
    std::size_t block_size;    // bytes one decoder read hands out at most
    std::unique_ptr<packed_stream> (*open)(const char* name);
};

constexpr std::size_t packed_block_size = 16384;

const packed_kind packed_kinds[] = {
    {".gz", compress_gzip, "gzip-", packed_block_size, open_gzip},
    {".bz2", compress_bzip2, "bzip-", packed_block_size, open_bzip2},
    {".zst", compress_zstd, "zstd-", plain_chunk_size, open_zstd},
    {".xz", compress_xz, "xz-", plain_chunk_size, open_xz},
};

// One open input. Everything a read touches is here, so that several inputs
// could be open at once; the run has one, log_input.
struct log_input_rec {
    // Block buffer: bytes [chunk_pos, chunk_fill) are still to be handed out.
    // The two move for every line, on a cache line of their own.
    alignas(64) std::size_t chunk_fill = 0;
    std::size_t chunk_pos = 0;
    bool packed = false;  // a compressed kind: the compressed last-line rules
    bool is_open = false;
    const packed_kind* kind = nullptr;  // nullptr: plain or standard input
    std::unique_ptr<packed_stream> stream;
    FILE* plain_stream = nullptr;  // plain file or stdin
    const char* log_name = nullptr;  // nullptr: standard input; else log_path
    std::string log_path;
    // The descriptor under the input and the file's size, for
    // log_read_position: set where the input is opened or rewound, on the
    // thread that starts the pass, and only read afterwards.
    int watch_fd = -1;  // -1: not a regular file
    uint64_t watch_size = 0;
    alignas(64) char chunk[plain_chunk_size];
};

log_input_rec log_input;

void watch_log_file(log_input_rec& in, int fd) {
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        in.watch_fd = fd;
        in.watch_size = static_cast<uint64_t>(info.st_size);
    } else {
        in.watch_fd = -1;
        in.watch_size = 0;
    }
}

void empty_chunk(log_input_rec& in) {
    in.chunk_fill = 0;
    in.chunk_pos = 0;
}

// Reads the next block; the number of bytes, 0 at the end (also after damage
// or a read error).
std::size_t refill(log_input_rec& in) {
    std::size_t got = 0;
    if (in.stream) {
        if (in.stream->read(in.chunk, in.kind->block_size, &got) != packed_ok) got = 0;
    } else if (in.plain_stream != nullptr) {
        const int fd = fileno(in.plain_stream);
        ssize_t n;
        do {
            n = ::read(fd, in.chunk, plain_chunk_size);
        } while (n < 0 && errno == EINTR);
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    in.chunk_fill = got;
    in.chunk_pos = 0;
    return got;
}

const char* type_word() {
    switch (settings.LogType) {
        case log_ftp: return "ftp)";
        case log_squid: return "squid)";
        case log_w3c: return "w3c)";
        default: return "clf)";
    }
}

bool ends_with(const char* name, std::size_t len, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return len >= n && std::memcmp(name + len - n, suffix, n) == 0;
}

void close_input(log_input_rec& in) {
    if (!in.is_open) return;
    watch_log_file(in, -1);
    in.stream.reset();
    if (in.plain_stream != nullptr && in.plain_stream != stdin) std::fclose(in.plain_stream);
    in.plain_stream = nullptr;
    in.is_open = false;
    empty_chunk(in);
}

log_reader_code open_input(log_input_rec& in, const char* name) {
    close_input(in);
    in.kind = nullptr;
    in.packed = false;
    in.log_path.clear();
    empty_chunk(in);
    LogCompression = compress_none;
    if (name != nullptr && (name[0] == '\0' || name[0] == '-')) name = nullptr;
    if (name != nullptr) {
        in.log_path = name;
        name = in.log_path.c_str();
    }
    in.log_name = name;

    if (name == nullptr) {
        in.plain_stream = stdin;
        watch_log_file(in, STDIN_FILENO);  // a regular file when redirected from one
    } else {
        const std::size_t len = std::strlen(name);
        for (const packed_kind& k : packed_kinds)
            if (ends_with(name, len, k.suffix)) in.kind = &k;
        if (in.kind != nullptr) LogCompression = in.kind->compression;

        struct stat info;
        if (lstat(name, &info) == 0 && S_ISLNK(info.st_mode)) {
            if (settings.Verbosity != 0) std::fprintf(stderr, "%s %s (symlink)\n", con_log_open_error, name);
            return log_symlink;
        }
        if (in.kind != nullptr) {
            in.stream = in.kind->open(name);
            if (!in.stream) {
                std::fprintf(stderr, "%s %s (%d)\n", con_log_open_error, name, 2);
                return log_packed_open_failed;
            }
            in.packed = true;
            watch_log_file(in, in.stream->descriptor());
        } else {
            in.plain_stream = std::fopen(name, "r");
            if (in.plain_stream == nullptr) {
                std::fprintf(stderr, "%s %s\n", con_log_open_error, name);
                return log_open_failed;
            }
            watch_log_file(in, fileno(in.plain_stream));
        }
    }
    in.is_open = true;

    if (settings.Verbosity == 2) {
        std::printf("%s %s (", con_using_log, name != nullptr ? name : "STDIN");
        if (in.kind != nullptr) std::fputs(in.kind->console_word, stdout);
        std::printf("%s\n", type_word());
    }
    return log_ok;
}

}  // namespace

log_reader_code open_log(const char* name) { return open_input(log_input, name); }

namespace {

// Where the first newline or zero byte is among the n bytes at p, or n.
inline std::size_t line_stop(const char* p, std::size_t n) {
    const __m128i newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, zero)));
        if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
    for (; i < n; ++i)
        if (p[i] == '\n' || p[i] == '\0') break;
    return i;
}

// The line reader of one input.
inline log_reader_code read_line(log_input_rec& in, char* buf, std::size_t* length, std::size_t* text_length) {
    std::size_t n = 0;
    std::size_t first_zero = std::size_t(-1);  // where in buf, once one is seen
    log_reader_code code = log_ok;
    for (;;) {
        if (in.chunk_pos >= in.chunk_fill) {
            // A compressed stream refills before it checks the limit, so that a
            // last line without a newline is dropped even when it is long.
            if (!in.packed && n == static_cast<std::size_t>(log_line_limit)) break;
            if (refill(in) == 0) {
                if (in.packed || n == 0) {
                    buf[0] = '\0';
                    if (length != nullptr) *length = 0;
                    if (text_length != nullptr) *text_length = 0;
                    return log_end;
                }
                break;  // plain last line without a newline
            }
        }
        const std::size_t room = static_cast<std::size_t>(log_line_limit) - n;
        if (room == 0) break;
        const char* from = in.chunk + in.chunk_pos;
        std::size_t avail = in.chunk_fill - in.chunk_pos;
        if (avail > room) avail = room;
        std::size_t stop = line_stop(from, avail);
        while (stop < avail && from[stop] == '\0') {
            if (first_zero == std::size_t(-1)) first_zero = n + stop;
            stop += 1 + line_stop(from + stop + 1, avail - stop - 1);
        }
        const bool newline = stop < avail;
        const std::size_t take = newline ? stop + 1 : avail;
        std::memcpy(buf + n, from, take);
        n += take;
        in.chunk_pos += take;
        if (newline) break;
    }
    buf[n] = '\0';
    if (n == static_cast<std::size_t>(log_line_limit) && buf[n - 1] != '\n') code = log_oversized;
    if (length != nullptr) *length = n;
    if (text_length != nullptr) *text_length = first_zero < n ? first_zero : n;
    return code;
}

log_reader_code rewind_input(log_input_rec& in) {
    if (!in.is_open || in.log_name == nullptr) return log_no_rewind;
    if (in.stream) {
        // A file that cannot be read again is not reported here: its next
        // read finds the end, and the pass after the rewind sees no lines.
        // A bzip2 file was opened anew, under another descriptor.
        const packed_code rewound = in.stream->rewind();
        watch_log_file(in, rewound == packed_ok ? in.stream->descriptor() : -1);
    } else {
        std::rewind(in.plain_stream);
        if (lseek(fileno(in.plain_stream), 0, SEEK_SET) < 0) return log_no_rewind;
    }
    empty_chunk(in);
    return log_ok;
}

}  // namespace

log_reader_code read_log_line(char* buf, std::size_t* length, std::size_t* text_length) {
    return read_line(log_input, buf, length, text_length);
}

void print_oversized_message() { std::fprintf(stderr, "%s\n", con_oversized_record); }

log_reader_code skip_oversized_line(char* buf, bool report) {
    const bool talk = report && settings.Verbosity != 0;
    if (talk) {
        if (settings.Debug)
            std::fprintf(stderr, "%s:\n%s", con_oversized_record, buf);
        else
            print_oversized_message();
    }
    for (;;) {
        std::size_t n = 0;
        const log_reader_code code = read_log_line(buf, &n);
        if (code == log_end) return log_end;
        const bool last_piece = code == log_ok;  // ends with a newline or is short
        if (talk && settings.Debug) {
            if (last_piece)
                std::fprintf(stderr, "%s\n", buf);
            else
                std::fputs(buf, stderr);
        }
        if (last_piece) return log_ok;
    }
}

log_reader_code rewind_log() { return rewind_input(log_input); }

bool log_read_position(uint64_t* done, uint64_t* size) {
    const int fd = log_input.watch_fd;
    if (fd < 0 || !log_input.is_open) return false;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    *done = static_cast<uint64_t>(at);
    *size = log_input.watch_size;
    return true;
}

void close_log() { close_input(log_input); }
