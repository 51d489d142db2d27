// Compressed logs read through the log reader: every line of files made by
// the real tools, several members, frames or streams in one file, damaged
// and cut files, trailing garbage, rewinding. For zstd and xz the real
// decompressors are the measure of a damaged or cut file: the reader hands
// out the whole lines of what zstd -dc or xz -dc writes before it stops
// (which, for damage that only a check at the end of a block or frame
// finds, includes what was decoded wrongly before it).
//
// gzip damage is placed exactly with members built here byte by byte from
// stored deflate blocks (a block header, its length and the length's
// complement, then the bytes as they are), so that the place where decoding
// must fail is known without any decoder. The rule the expectations follow:
// decoded text is handed on in blocks of 16384 bytes, counted from the start
// of the file; the block during whose decoding a fault is met is dropped with
// everything after it. The decoding after a member's end runs in 16384-byte
// steps of its own, counted from where the member ended, and such a step is
// taken during the block in which it begins.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "input/log_reader.h"
#include "run/month.h"
#include "run/settings.h"
#include "test_support.h"

namespace ts = testing_support;

namespace {

constexpr std::size_t block = 16384;

// The whole lines of text: a last piece without a newline is left out, as
// the compressed kinds do.
std::vector<std::string> whole_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl + 1 - at));
    return out;
}

// Every line the reader hands out until the end (none of these is oversized).
std::vector<std::string> read_lines() {
    std::vector<std::string> out;
    char buf[log_line_size];
    for (;;) {
        std::size_t n = 0;
        const log_reader_code code = read_log_line(buf, &n);
        if (code == log_end) break;
        EXPECT_EQ(code, log_ok);
        out.push_back(std::string(buf, n));
    }
    return out;
}

// Lines of varied length, so that no boundary of interest falls on a newline.
std::string sample_text(std::size_t bytes, unsigned seed) {
    std::string text;
    uint32_t x = seed;
    while (text.size() < bytes) {
        x = x * 1103515245u + 12345u;
        std::string line = "10.0." + std::to_string(x >> 24) + "." + std::to_string((x >> 16) & 255) +
                           " - - [01/Jan/2013:00:00:00 -0000] \"GET /p" + std::to_string(x % 9973) +
                           std::string((x >> 8) % 90, 'q') + " HTTP/1.0\" 200 " + std::to_string(x % 4096) + "\n";
        text += line;
    }
    text.resize(bytes);
    text.back() = '\n';
    return text;
}

void put_le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A gzip member of text in stored deflate blocks of at most `step` bytes.
struct member_options {
    std::size_t step = 10000;
    std::string header_fields;  // FLG and what follows MTIME, XFL, OS (built by the caller)
    int bad_length_block = -1;  // this block's length complement is wrong
    int bad_type_block = -1;    // this block has the reserved type 3
    bool bad_crc = false;
    bool bad_size = false;
    char method = 8;
    unsigned char flags = 0;
};

std::string gzip_member(const std::string& text, const member_options& o = {}) {
    std::string m = "\x1f\x8b";
    m += o.method;
    m += static_cast<char>(o.flags);
    m += std::string("\0\0\0\0\0\x03", 6);  // MTIME 0, XFL 0, OS Unix
    m += o.header_fields;
    std::size_t at = 0;
    int index = 0;
    do {
        const std::size_t n = std::min(o.step, text.size() - at);
        const bool last = at + n == text.size();
        m += static_cast<char>((last ? 1 : 0) | (index == o.bad_type_block ? 6 : 0));
        const uint16_t len = static_cast<uint16_t>(n);
        const uint16_t nlen = static_cast<uint16_t>(~len ^ (index == o.bad_length_block ? 1 : 0));
        m += static_cast<char>(len & 0xff);
        m += static_cast<char>(len >> 8);
        m += static_cast<char>(nlen & 0xff);
        m += static_cast<char>(nlen >> 8);
        m.append(text, at, n);
        at += n;
        ++index;
    } while (at < text.size());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    put_le32(m, o.bad_crc ? crc ^ 1 : crc);
    put_le32(m, static_cast<uint32_t>(text.size()) + (o.bad_size ? 1 : 0));
    return m;
}

// Optional header fields in their order: extra, name, comment, header CRC
// (the low 16 bits of the CRC of every header byte before it).
std::string header_fields(unsigned char flags, bool bad_header_crc) {
    std::string head = std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) + std::string("\0\0\0\0\0\x03", 6);
    std::string fields;
    if (flags & 4) fields += std::string("\x06\x00" "ab\x02\x00xy", 8);
    if (flags & 8) fields += std::string("access.log\0", 11);
    if (flags & 16) fields += std::string("rotated\0", 8);
    if (flags & 2) {
        const std::string before = head + fields;
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(before.data()), static_cast<uInt>(before.size())));
        const uint16_t want = static_cast<uint16_t>(crc ^ (bad_header_crc ? 1 : 0));
        fields += static_cast<char>(want & 0xff);
        fields += static_cast<char>(want >> 8);
    }
    return fields;
}

// Equal line lists; else where they part, briefly (the lists run to
// thousands of lines).
::testing::AssertionResult same_lines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    auto show = [](const std::vector<std::string>& v, std::size_t at) {
        return at < v.size() ? "\"" + v[at].substr(0, 60) + "\"" : std::string("(none)");
    };
    return ::testing::AssertionFailure() << got.size() << " lines instead of " << want.size() << "; line " << i
                                         << " is " << show(got, i) << " instead of " << show(want, i);
}

std::string compress_with(const std::string& tool, const std::vector<std::string>& args, const std::string& text) {
    const ts::run_result r = ts::run_program("", args, text, tool);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return r.out;
}

class PackedTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_settings();
        settings.Verbosity = 0;
    }
    void TearDown() override { close_log(); }
    // The lines of bytes stored under name, read through the reader, then
    // read again after a rewind.
    std::vector<std::string> lines_of(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file(name);
        ts::write_file(path, bytes);
        if (open_log(path.c_str()) != log_ok) {
            ADD_FAILURE() << "cannot open " << name;
            return {};
        }
        std::vector<std::string> first = read_lines();
        EXPECT_EQ(rewind_log(), log_ok);
        EXPECT_TRUE(same_lines(read_lines(), first)) << "after a rewind";
        close_log();
        return first;
    }
    ts::scratch_dir dir_;
};

TEST_F(PackedTest, GzipMembersAndDamage) {
    const std::string text = sample_text(100000, 7);
    const std::string a = sample_text(20000, 11);
    const std::string b = sample_text(60000, 13);
    const std::string good_a = gzip_member(a);
    const std::size_t s = text.size();
    auto opts = [](auto set) {
        member_options o;
        set(o);
        return o;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::string text_out;  // the lines expected are the whole lines of this
    } rows[] = {
        {"sound stored blocks", gzip_member(text), text},
        // Block 5 starts at 50000, inside the fourth 16384-byte block.
        {"bad stored length", gzip_member(text, opts([](member_options& o) { o.bad_length_block = 5; })),
         text.substr(0, 3 * block)},
        {"reserved block type", gzip_member(text, opts([](member_options& o) { o.bad_type_block = 5; })),
         text.substr(0, 3 * block)},
        // The check follows the last byte, in the block that holds it.
        {"bad CRC", gzip_member(text, opts([](member_options& o) { o.bad_crc = true; })),
         text.substr(0, (s - 1) / block * block)},
        {"bad length", gzip_member(text, opts([](member_options& o) { o.bad_size = true; })),
         text.substr(0, (s - 1) / block * block)},
        // Faults met right after a full block, before anything more is
        // decoded, belong to that block.
        {"bad CRC, the member ending on a block boundary",
         gzip_member(text.substr(0, 2 * block), opts([](member_options& o) { o.bad_crc = true; })),
         text.substr(0, block)},
        {"bad stored length at a block boundary", gzip_member(text, opts([](member_options& o) {
             o.step = block;
             o.bad_length_block = 3;
         })),
         text.substr(0, 2 * block)},
        {"bad CRC in a first small member", gzip_member(a, opts([](member_options& o) { o.bad_crc = true; })) + good_a,
         a.substr(0, block)},
        // The second member starts at 20000 and is decoded in steps from
        // there: its block 1 begins at 33000, in the step [20000, 36384)
        // taken during the second block, which is dropped.
        {"second member damaged",
         good_a + gzip_member(b, opts([](member_options& o) {
             o.step = 13000;
             o.bad_length_block = 1;
         })),
         a.substr(0, block)},
        {"second member damaged a step later",
         good_a + gzip_member(b, opts([](member_options& o) {
             o.step = 13000;
             o.bad_length_block = 3;  // at 59000: the step [52768, 69152), taken during block 3
         })),
         (a + b).substr(0, 3 * block)},
        {"two sound members", good_a + gzip_member(b), a + b},
        {"an empty member between", good_a + gzip_member("") + gzip_member(b), a + b},
        {"garbage after the last member", good_a + "junk\n", a},
        {"zeros after the last member", good_a + std::string(512, '\0'), a},
        {"a lone magic byte after", good_a + "\x1f", a},
        // The magic bytes start a member whose flags byte 'j' has reserved
        // bits: the block in which the header is met goes.
        {"magic bytes and garbage after", good_a + "\x1f\x8bjunk", a.substr(0, block)},
        {"a member header cut short after", good_a + good_a.substr(0, 5), a},
        {"method other than deflate", gzip_member(a, opts([](member_options& o) { o.method = 7; })), ""},
        {"reserved flag", gzip_member(a, opts([](member_options& o) { o.flags = 0x20; })), ""},
        {"every optional header field",
         gzip_member(a, opts([](member_options& o) {
             o.flags = 2 | 4 | 8 | 16;
             o.header_fields = header_fields(o.flags, false);
         })),
         a},
        {"bad header CRC",
         gzip_member(a, opts([](member_options& o) {
             o.flags = 2 | 8;
             o.header_fields = header_fields(o.flags, true);
         })) + good_a,
         ""},
        // Cut inside block 6's bytes, 300 bytes in: every byte before is there.
        {"cut inside a stored block", gzip_member(text).substr(0, 10 + 6 * 10005 + 5 + 300), text.substr(0, 60300)},
        {"cut inside the trailer", gzip_member(text).substr(0, gzip_member(text).size() - 3), text},
        // The CRC is judged once its four bytes are in, the length still
        // missing (a case the fuzzer found).
        {"a bad CRC, the length cut off",
         gzip_member(a, opts([](member_options& o) { o.bad_crc = true; })).substr(0, good_a.size() - 2),
         a.substr(0, block)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(same_lines(lines_of("damage.log.gz", r.bytes), whole_lines(r.text_out)));
    }
}

TEST_F(PackedTest, GzipWithoutAGzipHeaderIsReadAsItIs) {
    // zlib reads a file without the magic bytes as plain text; the last line
    // without a newline is still dropped, as from any compressed file.
    const std::string text = sample_text(50000, 3) + "no newline";
    EXPECT_TRUE(same_lines(lines_of("plain.log.gz", text), whole_lines(text)));
    EXPECT_EQ(lines_of("one.log.gz", "\x1f"), whole_lines(""));
}

TEST_F(PackedTest, GzipFromTheRealTools) {
    // gzip and pigz (one member, and pigz's independent blocks), several
    // members end to end with a line running on from one into the next.
    const std::string text = sample_text(3000000, 5);
    const std::string gz = compress_with("/usr/bin/gzip", {"-c", "-6"}, text);
    const std::string pigz = compress_with("/usr/bin/pigz", {"-c", "-b", "128"}, text);
    const std::string pigz_i = compress_with("/usr/bin/pigz", {"-c", "-i", "-b", "64"}, text);
    const std::string first = compress_with("/usr/bin/gzip", {"-c"}, text.substr(0, 100001));
    const std::string second = compress_with("/usr/bin/pigz", {"-c", "-9"}, text.substr(100001));
    const std::string fast = compress_with("/usr/bin/gzip", {"-c", "-1"}, text);
    for (const auto& [what, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"gzip", gz}, {"gzip -1", fast}, {"pigz", pigz}, {"pigz -i", pigz_i}, {"two members", first + second}}) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(same_lines(lines_of("real.log.gz", bytes), whole_lines(text)));
    }
}

// What the real tool writes decoding path before it stops (its status is
// not asked: a damaged file makes it fail after writing what it could).
std::string decoded_by(const std::string& tool, const std::string& path) {
    return ts::run_program("", {"-dc", path}, "", tool).out;
}

// A skippable zstd frame: magic 0x184d2a5? little-endian, a 4-byte length,
// that many bytes.
std::string skippable_frame(unsigned variant, const std::string& bytes) {
    std::string f;
    put_le32(f, 0x184d2a50u + variant);
    put_le32(f, static_cast<uint32_t>(bytes.size()));
    return f + bytes;
}

std::string flip_byte(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

TEST_F(PackedTest, ZstdFramesAndDamage) {
    const std::string text = sample_text(1500000, 17);
    const std::string whole = compress_with("/usr/bin/zstd", {"-c", "-q", "-3", "--check"}, text);
    const std::string first = compress_with("/usr/bin/zstd", {"-c", "-q", "-19"}, text.substr(0, 700001));
    const std::string second = compress_with("/usr/bin/zstd", {"-c", "-q", "--no-check"}, text.substr(700001));
    const std::string empty = compress_with("/usr/bin/zstd", {"-c", "-q"}, "");
    const std::string threads = compress_with("/usr/bin/zstd", {"-c", "-q", "-T2", "--long=24"}, text);
    const struct {
        const char* what;
        std::string bytes;
    } sound[] = {
        {"one frame", whole},
        {"two frames, a line running on", first + second},
        {"an empty frame and skippable frames between",
         skippable_frame(0, "note") + first + empty + skippable_frame(15, std::string(70000, '\n')) + second},
        {"threads and a long window", threads},
    };
    for (const auto& r : sound) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(same_lines(lines_of("frames.log.zst", r.bytes), whole_lines(text)));
    }
    const struct {
        const char* what;
        std::string bytes;
    } faulty[] = {
        {"garbage after the last frame", first + second + "junk\n"},
        {"cut in the middle", whole.substr(0, whole.size() / 2)},
        {"cut in the second frame", first + second.substr(0, second.size() / 3)},
        {"a damaged block", flip_byte(whole, whole.size() / 3)},
        {"a damaged checksum", flip_byte(whole, whole.size() - 2)},
    };
    for (const auto& r : faulty) {
        SCOPED_TRACE(r.what);
        const std::string path = dir_.file("oracle.zst");
        ts::write_file(path, r.bytes);
        const std::string want = decoded_by("/usr/bin/zstd", path);
        EXPECT_LE(want.size(), text.size());
        EXPECT_TRUE(same_lines(lines_of("faulty.log.zst", r.bytes), whole_lines(want)));
    }
}

TEST_F(PackedTest, XzStreamsBlocksAndDamage) {
    const std::string text = sample_text(3000000, 19);
    const std::string whole = compress_with("/usr/bin/xz", {"-c", "-q", "-3", "-T1"}, text);
    // Several blocks, which the reader decodes on several threads.
    const std::string blocks = compress_with("/usr/bin/xz", {"-c", "-q", "-1", "-T2", "--block-size=300000"}, text);
    const std::string first = compress_with("/usr/bin/xz", {"-c", "-q", "--check=crc32"}, text.substr(0, 900001));
    const std::string second = compress_with("/usr/bin/xz", {"-c", "-q", "--check=sha256"}, text.substr(900001));
    const std::string empty = compress_with("/usr/bin/xz", {"-c", "-q"}, "");
    const struct {
        const char* what;
        std::string bytes;
    } sound[] = {
        {"one stream", whole},
        {"several blocks", blocks},
        {"two streams, a line running on", first + second},
        {"an empty stream and padding between", first + std::string(8, '\0') + empty + second},
    };
    for (const auto& r : sound) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(same_lines(lines_of("streams.log.xz", r.bytes), whole_lines(text)));
    }
    const struct {
        const char* what;
        std::string bytes;
    } faulty[] = {
        {"garbage after the last stream", first + second + "junk\n"},
        {"padding not a multiple of four", first + std::string(3, '\0') + second},
        {"cut in the middle", whole.substr(0, whole.size() / 2)},
        {"cut among blocks", blocks.substr(0, blocks.size() * 2 / 3)},
        {"a damaged block", flip_byte(whole, whole.size() / 3)},
        {"a damaged one of several blocks", flip_byte(blocks, blocks.size() / 2)},
        {"a damaged index", flip_byte(whole, whole.size() - 20)},
    };
    for (const auto& r : faulty) {
        SCOPED_TRACE(r.what);
        const std::string path = dir_.file("oracle.xz");
        ts::write_file(path, r.bytes);
        const std::string want = decoded_by("/usr/bin/xz", path);
        EXPECT_TRUE(same_lines(lines_of("faulty.log.xz", r.bytes), whole_lines(want)));
    }
}

// Every regular file under dir: relative name -> bytes.
std::map<std::string, std::string> site_files(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ts::read_file(e.path().string());
    return files;
}

TEST_F(PackedTest, TheAnalyserWritesTheSameSiteFromEveryKind) {
    SKIP_WITHOUT_REAL_DATA();
    // One log that ends with a newline and one that does not: compressed,
    // the latter loses its last line, so its measure is the plain log
    // without it.
    for (const char* name : {"apache/elastic-examples-2015-05.log", "apache/antlr-org-2003.log"}) {
        SCOPED_TRACE(name);
        const std::string text = ts::read_file(ts::real_data(name));
        ASSERT_FALSE(text.empty());
        ts::write_file(dir_.file("plain.log"), text.substr(0, text.rfind('\n') + 1));
        const struct {
            const char* file;
            const char* tool;
            std::vector<std::string> args;
        } kinds[] = {
            {"access.log.gz", "/usr/bin/gzip", {"-c"}},
            {"pigz.log.gz", "/usr/bin/pigz", {"-c", "-b", "32"}},
            {"access.log.bz2", "/usr/bin/bzip2", {"-c"}},
            {"access.log.zst", "/usr/bin/zstd", {"-c", "-q"}},
            {"access.log.xz", "/usr/bin/xz", {"-c", "-q", "-T2", "--block-size=200000"}},
        };
        for (const auto& k : kinds) ts::write_file(dir_.file(k.file), compress_with(k.tool, k.args, text));
        const std::vector<std::string> options = {"-Q", "-n", "test.example", "-o"};
        auto site_of = [&](const std::string& log, const std::string& out) {
            std::vector<std::string> args = options;
            args.push_back(out);
            args.push_back(log);
            std::filesystem::create_directory(dir_.file(out));
            const ts::run_result r = ts::run_program(dir_.path, args);
            EXPECT_EQ(r.status, 0) << log << ": " << r.err;
            return site_files(dir_.file(out));
        };
        const auto want = site_of("plain.log", "plain-site");
        ASSERT_GT(want.size(), 3u);
        for (const auto& k : kinds) {
            SCOPED_TRACE(k.file);
            EXPECT_TRUE(site_of(k.file, std::string(k.file) + "-site") == want);
        }
        std::filesystem::remove_all(dir_.path);
        std::filesystem::create_directory(dir_.path);
    }
}

TEST_F(PackedTest, ACompressedLogThatCannotBeOpenedEndsTheRunWithStatus2) {
    for (const char* name : {"missing.log.gz", "missing.log.bz2", "missing.log.zst", "missing.log.xz"}) {
        SCOPED_TRACE(name);
        const ts::run_result r = ts::run_program(dir_.path, {"-Q", name});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("Error: Can't open log file ") + name + " (2)\n");
    }
}

}  // namespace
