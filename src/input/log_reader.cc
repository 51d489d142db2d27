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
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <emmintrin.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// One open input. Everything a read touches is here; the first input of a
// run is log_input, with its block buffer in place, and each further one
// lives on the heap with a buffer of its own.
struct log_input_rec {
    // Block buffer: bytes [chunk_pos, chunk_fill) are still to be handed out.
    // The two move for every line, on a cache line of their own.
    alignas(64) std::size_t chunk_fill = 0;
    std::size_t chunk_pos = 0;
    char* chunk = nullptr;              // chunk_size bytes
    std::size_t chunk_size = 0;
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
    // An input that cannot seek (standard input from a pipe, a named pipe)
    // is copied into spool_fd as it is read, so that the main pass can read
    // it again: after a rewind, replay_fd hands the copy out from its start,
    // then reading goes on where the input itself was left.
    int spool_fd = -1;
    int replay_fd = -1;
    bool spool_failed = false;
    bool source_ended = false;  // the input itself has been read to its end
    off_t start_offset = -1;    // a seekable standard input: where it started
};

alignas(64) char first_chunk[plain_chunk_size];
log_input_rec log_input;

// The open inputs in the order they were named; inputs[0] is &log_input.
std::vector<log_input_rec*> inputs{&log_input};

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

void close_fd(int* fd) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
}

void empty_chunk(log_input_rec& in) {
    in.chunk_fill = 0;
    in.chunk_pos = 0;
}

// Reads from fd into to, retrying interruptions; the bytes read, 0 at the end
// or on an error.
std::size_t read_some(int fd, char* to, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, to, size);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Copies what was read from an unseekable input into its spool; a copy that
// cannot be written leaves the input unable to rewind.
void spool(log_input_rec& in, const char* from, std::size_t n) {
    while (n > 0 && !in.spool_failed) {
        const ssize_t w = ::write(in.spool_fd, from, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            in.spool_failed = true;
            break;
        }
        from += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Reads a block of a plain input: the spool's copy first after a rewind,
// then the input itself.
std::size_t read_plain(log_input_rec& in) {
    if (in.replay_fd >= 0) [[unlikely]] {
        const std::size_t got = read_some(in.replay_fd, in.chunk, in.chunk_size);
        if (got > 0) return got;
        close_fd(&in.replay_fd);
    }
    if (in.source_ended) return 0;
    const std::size_t got = read_some(fileno(in.plain_stream), in.chunk, in.chunk_size);
    if (got == 0) in.source_ended = true;
    if (in.spool_fd >= 0) [[unlikely]]
        spool(in, in.chunk, got);
    return got;
}

// Reads the next block; the number of bytes, 0 at the end (also after damage
// or a read error).
std::size_t refill(log_input_rec& in) {
    std::size_t got = 0;
    if (in.stream) {
        const std::size_t size = in.kind->block_size < in.chunk_size ? in.kind->block_size : in.chunk_size;
        if (in.stream->read(in.chunk, size, &got) != packed_ok) got = 0;
    } else if (in.plain_stream != nullptr) {
        got = read_plain(in);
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
    close_fd(&in.spool_fd);
    close_fd(&in.replay_fd);
    in.is_open = false;
    empty_chunk(in);
}

log_reader_code open_input(log_input_rec& in, const char* name) {
    close_input(in);
    in.kind = nullptr;
    in.packed = false;
    in.log_path.clear();
    in.spool_failed = in.source_ended = false;
    in.start_offset = -1;
    empty_chunk(in);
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

        struct stat info;
        if (lstat(name, &info) == 0 && S_ISLNK(info.st_mode)) {
            if (settings.Verbosity != verbosity_silent) std::fprintf(stderr, "%s %s (symlink)\n", con_log_open_error, name);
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
                if (errno == EMFILE || errno == ENFILE)
                    std::fprintf(stderr, "%s %s (%s)\n", con_log_open_error, name, con_too_many_logs);
                else
                    std::fprintf(stderr, "%s %s\n", con_log_open_error, name);
                return log_open_failed;
            }
            watch_log_file(in, fileno(in.plain_stream));
        }
    }
    in.is_open = true;

    if (settings.Verbosity == verbosity_normal) {
        std::printf("%s %s (", con_using_log, name != nullptr ? name : "STDIN");
        if (in.kind != nullptr) std::fputs(in.kind->console_word, stdout);
        std::printf("%s\n", type_word());
    }
    return log_ok;
}

void drop_extra_inputs() {
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        close_input(*inputs[i]);
        delete[] inputs[i]->chunk;
        delete inputs[i];
    }
    inputs.resize(1);
}

// Room for the descriptors a run needs besides its logs: the history,
// state, cache and report files, and two pipes for each of up to 100
// resolver children.
constexpr rlim_t descriptors_besides_logs = 256;

// Raises the limit of open files to what count logs need, as far as the
// hard limit allows; false when even that is too little.
bool room_for_logs(std::size_t count) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;  // let the opens tell
    const rlim_t wanted = static_cast<rlim_t>(count) + descriptors_besides_logs;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    }
    return true;
}

}  // namespace

log_reader_code open_log(const char* name) { return open_logs(&name, 1); }

log_reader_code open_logs(const char* const* names, std::size_t count) {
    close_log();
    LogCompression = compress_none;
    log_input.chunk = first_chunk;
    log_input.chunk_size = plain_chunk_size;
    if (count == 0) {
        static const char* const standard_input[] = {nullptr};
        names = standard_input;
        count = 1;
    }
    auto is_stdin = [](const char* name) { return name == nullptr || name[0] == '\0' || name[0] == '-'; };
    std::size_t stdin_named = 0;
    for (std::size_t i = 0; i < count; ++i) stdin_named += is_stdin(names[i]) ? 1 : 0;
    if (stdin_named > 1) {
        std::fprintf(stderr, "%s\n", con_stdin_twice);
        return log_open_failed;
    }
    if (count > 1 && !room_for_logs(count)) {
        struct rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        std::fprintf(stderr, "%s (%zu, %llu)\n", con_too_many_logs, count,
                     static_cast<unsigned long long>(limit.rlim_max));
        return log_open_failed;
    }
    // Many logs read in smaller blocks, so that a thousand of them do not
    // take a quarter of a gigabyte of buffers.
    const std::size_t extra_chunk = count <= 16 ? plain_chunk_size : plain_chunk_size / 8;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            auto* in = new log_input_rec;
            in->chunk = new char[extra_chunk];
            in->chunk_size = extra_chunk;
            inputs.push_back(in);
        }
        const log_reader_code code = open_input(*inputs[i], names[i]);
        if (code != log_ok) {
            close_log();
            return code;
        }
    }
    if (log_input.kind != nullptr) LogCompression = log_input.kind->compression;
    return log_ok;
}

std::size_t log_input_count() { return inputs.size(); }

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
    if (!in.is_open) return log_no_rewind;
    if (in.start_offset >= 0) {
        // Standard input redirected from a file: back to where it started.
        if (lseek(fileno(in.plain_stream), in.start_offset, SEEK_SET) < 0) return log_no_rewind;
        in.source_ended = false;
    } else if (in.spool_fd >= 0) {
        if (in.spool_failed) return log_no_rewind;
        // The replay shares the spool's file offset: the copy is written
        // on only once the replay has read it to its end, so what is
        // written then goes at the end.
        close_fd(&in.replay_fd);
        in.replay_fd = dup(in.spool_fd);
        if (in.replay_fd < 0 || lseek(in.replay_fd, 0, SEEK_SET) < 0) return log_no_rewind;
        // The copy is complete once the input has ended; until then what is
        // still to come is copied as it is read.
        if (in.source_ended) close_fd(&in.spool_fd);
    } else if (in.log_name == nullptr) {
        return log_no_rewind;
    } else if (in.stream) {
        // A file that cannot be read again is not reported here: its next
        // read finds the end, and the pass after the rewind sees no lines.
        // A bzip2 file was opened anew, under another descriptor.
        const packed_code rewound = in.stream->rewind();
        watch_log_file(in, rewound == packed_ok ? in.stream->descriptor() : -1);
    } else {
        std::rewind(in.plain_stream);
        if (lseek(fileno(in.plain_stream), 0, SEEK_SET) < 0) return log_no_rewind;
        in.source_ended = false;
    }
    empty_chunk(in);
    return log_ok;
}

}  // namespace

log_reader_code read_log_line(char* buf, std::size_t* length, std::size_t* text_length) {
    return read_line(log_input, buf, length, text_length);
}

log_reader_code read_input_line(std::size_t input, char* buf, std::size_t* length, std::size_t* text_length) {
    return read_line(*inputs[input], buf, length, text_length);
}

void print_oversized_message() { std::fprintf(stderr, "%s\n", con_oversized_record); }

log_reader_code skip_oversized_line(char* buf, bool report) { return skip_oversized_input_line(0, buf, report); }

log_reader_code skip_oversized_input_line(std::size_t input, char* buf, bool report) {
    const bool talk = report && settings.Verbosity != verbosity_silent;
    if (talk) {
        if (settings.Debug)
            std::fprintf(stderr, "%s:\n%s", con_oversized_record, buf);
        else
            print_oversized_message();
    }
    for (;;) {
        std::size_t n = 0;
        const log_reader_code code = read_input_line(input, buf, &n);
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

log_reader_code rewind_log() {
    for (log_input_rec* in : inputs)
        if (const log_reader_code code = rewind_input(*in); code != log_ok) return code;
    return log_ok;
}

log_reader_code spool_unseekable_inputs(const char* dir) {
    for (log_input_rec* in : inputs) {
        if (!in->is_open || in->stream || in->spool_fd >= 0) continue;
        const int fd = fileno(in->plain_stream);
        // A standard input redirected from a file can be sought back to
        // where it started; a named file that is regular, to its start.
        if (in->watch_fd >= 0) {
            if (in->log_name == nullptr) in->start_offset = lseek(fd, 0, SEEK_CUR);
            if (in->log_name != nullptr || in->start_offset >= 0) continue;
        }
        // O_TMPFILE leaves no name behind at all; a file system without it
        // gets a named file that is unlinked at once.
        int spool_fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (spool_fd < 0) {
            std::string path = std::string(dir) + "/corvalist-spool-XXXXXX";
            spool_fd = mkostemp(path.data(), O_CLOEXEC);
            if (spool_fd >= 0) unlink(path.c_str());
        }
        if (spool_fd < 0) {
            std::fprintf(stderr, "%s %s\n", con_spool_error, dir);
            return log_spool_failed;
        }
        in->spool_fd = spool_fd;
        in->spool_failed = false;
    }
    return log_ok;
}

bool log_read_position(uint64_t* done, uint64_t* size) {
    // The inputs are fixed for the pass; their descriptors are read only.
    uint64_t all_done = 0, all_size = 0;
    bool any = false;
    for (const log_input_rec* in : inputs) {
        const int fd = in->watch_fd;
        if (fd < 0 || !in->is_open) continue;
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at < 0) continue;
        const uint64_t part = in->watch_size;
        all_done += static_cast<uint64_t>(at) < part ? static_cast<uint64_t>(at) : part;
        all_size += part;
        any = true;
    }
    if (!any) return false;
    *done = all_done;
    *size = all_size;
    return true;
}

void close_log() {
    close_input(log_input);
    drop_extra_inputs();
}
