// Fuzzes the log reader over compressed input. The first byte chooses the
// kind (by the file's name, as a run does: .gz, .bz2, .zst, .xz or plain);
// the rest is written to a file of that name and read through the reader to
// its end, every line checked (at most 4095 characters, zero-terminated, the
// text length within the length), then rewound and read again, which must
// hand out the very same bytes. A gzip file is also read by zlib's gzread
// in the reader's 16384-byte blocks, as the reader of old did: the lines
// must be that text up to its last line, which only a piece without a
// newline at the very end may be missing.
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/log_reader.h"
#include "run/settings.h"

namespace {

const char* const suffixes[] = {".gz", ".bz2", ".zst", ".xz", ""};

const std::string& scratch() {
    static const std::string dir = [] {
        char name[] = "/tmp/corvalist-packed-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        return std::string(name);
    }();
    return dir;
}

// Every byte the reader hands out, oversized pieces and all.
std::string read_through() {
    std::string out;
    char buf[log_line_size];
    for (;;) {
        std::size_t n = 0, text_length = 0;
        const log_reader_code code = read_log_line(buf, &n, &text_length);
        if (code == log_end) break;
        if (code != log_ok && code != log_oversized) std::abort();
        if (n == 0 || n > static_cast<std::size_t>(log_line_limit) || buf[n] != '\0') std::abort();
        if (text_length > n || std::strlen(buf) != text_length) std::abort();
        if (code == log_ok && buf[n - 1] != '\n' && n == static_cast<std::size_t>(log_line_limit)) std::abort();
        out.append(buf, n);
    }
    return out;
}

// The text as zlib's gzread hands it out in blocks of 16384 bytes, to the
// first read that returns nothing or fails.
std::string zlib_text(const std::string& path) {
    std::string out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    char block[16384];
    for (int n; (n = gzread(f, block, sizeof block)) > 0;) out.append(block, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    reset_settings();
    settings.Verbosity = 0;
    const int kind = data[0] % 5;
    const std::string path = scratch() + "/in.log" + suffixes[kind];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    if (std::fclose(f) != 0) std::abort();

    if (open_log(path.c_str()) != log_ok) std::abort();
    const std::string first = read_through();
    if (rewind_log() != log_ok) std::abort();
    const std::string again = read_through();
    close_log();
    if (first != again) std::abort();

    if (kind == 0) {
        const std::string z = zlib_text(path);
        if (z.compare(0, first.size(), first) != 0) std::abort();
        const std::string rest = z.substr(first.size());
        if (rest.size() > static_cast<std::size_t>(log_line_limit) || rest.find('\n') != std::string::npos) std::abort();
    }
    unlink(path.c_str());
    return 0;
}
