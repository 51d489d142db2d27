// gzip input through ISA-L's inflate: see input/packed.h.
//
// Format (RFC 1952): members one after another, each a 10-byte header (the
// magic bytes 1f 8b, method 8, flags, time, extra flags, system), the
// optional fields the flags name (extra: a 2-byte length and as many bytes;
// name and comment: zero-terminated; header CRC: the low 16 bits of the CRC
// of the header bytes before it), the deflate data, then the CRC-32 and the
// length mod 2^32 of the member's text, little-endian. Reserved flag bits or
// another method are damage.
//
// The reads follow zlib's gzread over a 16384-byte request, so that a
// damaged file hands out what it always did:
//   - a request whose output buffer is empty and whose member is under way
//     is decoded straight into the caller's buffer;
//   - at the start of the file and after a member's end the next bytes are
//     looked at first (magic bytes: a member; else, at the start, the file
//     is copied as it is, and after a member the text ends there), and the
//     member is then decoded in 16384-byte steps into a buffer of our own,
//     from which requests are served until one finds it empty at its start;
//   - a fault met during a step or a straight decode drops the request it
//     happens in, and the text ends;
//   - a file cut short ends the text with what was decoded.
// Here the header and the trailer are checked by us, as zlib checks them,
// and ISA-L decodes the deflate data between them. ISA-L decodes up to
// 64 KiB ahead of the bytes asked for, so it meets a fault earlier than zlib
// would; when it meets one, the member is decoded again by zlib from its
// header, its first bytes (those handed out already) discarded, and zlib
// goes on from there in the same steps, so that the fault drops the request
// zlib's would have dropped. zlib's finer checks (such as incomplete codes)
// are thus applied too, from that point on. A fault right after a full
// request, which zlib finds while finishing that request, is found only with
// the next one if ISA-L did not reach it then (it mostly does, decoding
// ahead).
#include <errno.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "input/packed.h"

namespace {

constexpr std::size_t step_size = 16384;      // zlib's output buffer, and a full request
constexpr std::size_t input_size = 64 * 1024;  // read(2) size; bigger than zlib's, unseen outside

class gzip_stream final : public packed_stream {
public:
    explicit gzip_stream(int fd) : fd_(fd) {}
    ~gzip_stream() override {
        if (zlib_ready_) inflateEnd(&zlib_);
        ::close(fd_);
    }
    bool start() {
        state_.reset(new (std::nothrow) inflate_state);
        if (!state_) return false;
        reset();
        return true;
    }
    packed_code read(char* to, std::size_t size, std::size_t* got) override;
    packed_code rewind() override {
        if (lseek(fd_, 0, SEEK_SET) < 0) {
            failed_ = true;
            return packed_damaged;
        }
        reset();
        return packed_ok;
    }
    int descriptor() const override { return fd_; }

private:
    enum mode { look, copy, member };
    enum step { step_ok, step_damaged };

    void reset() {
        isal_inflate_init(state_.get());
        state_->next_in = in_;
        state_->avail_in = 0;
        file_pos_ = 0;
        by_zlib_ = false;
        how_ = look;
        seen_member_ = false;
        need_header_ = true;
        eof_ = false;
        failed_ = false;
        have_ = 0;
    }
    // Nothing more to read and nothing buffered (ISA-L may hold bytes it
    // decoded ahead, which zlib never does).
    bool drained() const {
        const inflate_state& st = *state_;
        const bool held = how_ == member && !by_zlib_ &&
                          (st.tmp_out_valid > st.tmp_out_processed || st.write_overflow_len > 0 ||
                           st.copy_overflow_length > 0);
        return eof_ && st.avail_in == 0 && !held;
    }
    [[nodiscard]] step fill();
    [[nodiscard]] step next_byte(int* byte, uint32_t* crc);
    [[nodiscard]] step read_header(bool* complete);
    [[nodiscard]] step look_ahead();
    [[nodiscard]] step fetch();
    [[nodiscard]] step decode(unsigned char* to, std::size_t size, std::size_t* got);
    [[nodiscard]] step read_trailer();
    [[nodiscard]] step start_zlib();
    [[nodiscard]] step decode_zlib(unsigned char* to, std::size_t size, std::size_t* got);

    int fd_;
    std::unique_ptr<inflate_state> state_;  // next_in / avail_in are the input cursor
    mode how_ = look;
    bool seen_member_ = false;  // a member was found: garbage after one ends the text
    bool need_header_ = true;
    bool eof_ = false;     // read(2) has returned 0
    bool failed_ = false;  // damage was met: every read ends
    uint64_t file_pos_ = 0;       // bytes read from the file, up to the end of the input
    uint64_t member_start_ = 0;   // where in the file the member under way begins
    uint64_t member_out_ = 0;     // bytes of it decoded so far
    bool by_zlib_ = false;        // the member is decoded by zlib (after ISA-L met a fault)
    bool zlib_ready_ = false;
    z_stream zlib_{};
    // Decoded ahead in steps: bytes [out_at_, out_at_ + have_) of out_, or
    // (copying) of in_.
    const unsigned char* out_at_ = nullptr;
    std::size_t have_ = 0;
    alignas(64) unsigned char out_[step_size];
    // The input, with room in front for bytes given back by ISA-L.
    alignas(64) unsigned char in_room_[64 + input_size];
    unsigned char* const in_ = in_room_ + 64;
};

// Appends what read(2) gives to the unread input (moved to the front);
// step_ok even at the end of the file (eof_ then set, nothing added);
// step_damaged on a read error.
gzip_stream::step gzip_stream::fill() {
    inflate_state& st = *state_;
    if (st.avail_in >= input_size) return step_ok;  // full (bytes given back may even overfill it)
    if (st.avail_in > 0 && st.next_in != in_) std::memmove(in_, st.next_in, st.avail_in);
    st.next_in = in_;
    ssize_t n;
    do {
        n = ::read(fd_, in_ + st.avail_in, input_size - st.avail_in);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return step_damaged;
    if (n == 0) eof_ = true;
    st.avail_in += static_cast<uint32_t>(n);
    file_pos_ += static_cast<uint64_t>(n);
    return step_ok;
}

// The next header byte into *byte, -1 at the end of the file; the CRC of
// the header runs on over it.
gzip_stream::step gzip_stream::next_byte(int* byte, uint32_t* crc) {
    inflate_state& st = *state_;
    if (st.avail_in == 0) {
        if (fill() != step_ok) return step_damaged;
        if (st.avail_in == 0) {
            *byte = -1;
            return step_ok;
        }
    }
    *byte = *st.next_in;
    *crc = crc32_gzip_refl(*crc, st.next_in, 1);
    ++st.next_in;
    --st.avail_in;
    return step_ok;
}

// Reads a member's header; *complete false when the file ends inside it.
gzip_stream::step gzip_stream::read_header(bool* complete) {
    *complete = false;
    uint32_t crc = 0;
    int b[10];
    for (int i = 0; i < 10; ++i) {
        if (next_byte(&b[i], &crc) != step_ok) return step_damaged;
        if (b[i] < 0) return step_ok;
        // zlib judges the magic bytes as a pair, then the method and the
        // flags as a pair, each as soon as it is complete.
        if (i == 1 && (b[0] != 0x1f || b[1] != 0x8b)) return step_damaged;
        if (i == 3 && (b[2] != 8 || (b[3] & 0xe0) != 0)) return step_damaged;
    }
    const int flags = b[3];
    int v = 0;
    if (flags & 4) {  // extra field
        int lo = 0, hi = 0;
        if (next_byte(&lo, &crc) != step_ok || (lo >= 0 && next_byte(&hi, &crc) != step_ok)) return step_damaged;
        if (lo < 0 || hi < 0) return step_ok;
        for (int left = lo | hi << 8; left > 0; --left) {
            if (next_byte(&v, &crc) != step_ok) return step_damaged;
            if (v < 0) return step_ok;
        }
    }
    for (const int field : {8, 16}) {  // name, comment
        if ((flags & field) == 0) continue;
        do {
            if (next_byte(&v, &crc) != step_ok) return step_damaged;
            if (v < 0) return step_ok;
        } while (v != 0);
    }
    if (flags & 2) {  // header CRC
        const uint32_t want = crc & 0xffff;
        int lo = 0, hi = 0;
        if (next_byte(&lo, &crc) != step_ok || (lo >= 0 && next_byte(&hi, &crc) != step_ok)) return step_damaged;
        if (lo < 0 || hi < 0) return step_ok;
        if (static_cast<uint32_t>(lo | hi << 8) != want) return step_damaged;
    }
    *complete = true;
    return step_ok;
}

// Decodes the member under way into to, up to size bytes or the member's
// end (then the next bytes are to be looked at). A file cut short stops it
// with what was decoded.
gzip_stream::step gzip_stream::decode(unsigned char* to, std::size_t size, std::size_t* got) {
    inflate_state& st = *state_;
    *got = 0;
    if (by_zlib_) return decode_zlib(to, size, got);
    if (need_header_) {
        member_start_ = file_pos_ - st.avail_in;
        member_out_ = 0;
        bool complete = false;
        if (read_header(&complete) != step_ok) return step_damaged;
        if (!complete) return step_ok;
        // The input cursor survives the reset.
        unsigned char* const next_in = st.next_in;
        const uint32_t avail_in = st.avail_in;
        isal_inflate_reset(&st);
        st.next_in = next_in;
        st.avail_in = avail_in;
        st.crc_flag = ISAL_GZIP_NO_HDR;  // ISA-L keeps the CRC; the trailer is ours
        need_header_ = false;
    }
    st.next_out = to;
    st.avail_out = static_cast<uint32_t>(size);
    for (;;) {
        if (st.avail_in == 0) {
            if (fill() != step_ok) return step_damaged;
            if (st.avail_in == 0) {
                // Cut short: what ISA-L holds decoded ahead is handed on first.
                const uint32_t before = st.avail_out;
                if (isal_inflate(&st) < 0) {
                    if (start_zlib() != step_ok) return step_damaged;
                    return decode_zlib(to, size, got);
                }
                if (st.avail_out > 0 && st.avail_out < before) continue;
                break;
            }
        }
        if (isal_inflate(&st) < 0) {
            if (start_zlib() != step_ok) return step_damaged;
            return decode_zlib(to, size, got);
        }
        if (st.block_state == ISAL_BLOCK_FINISH) {
            how_ = look;
            need_header_ = true;
            *got = size - st.avail_out;
            member_out_ += *got;
            return read_trailer();
        }
        if (st.avail_out == 0) break;
    }
    *got = size - st.avail_out;
    member_out_ += *got;
    return step_ok;
}

// The member's CRC and length, each judged (as zlib does) as soon as its four
// bytes are in; a file that ends inside them ends the text there.
gzip_stream::step gzip_stream::read_trailer() {
    inflate_state& st = *state_;
    // ISA-L's bit buffer may hold whole bytes past the deflate data (after
    // the padding bits of its last byte): they go back before the input
    // cursor, where the room in front of in_ has space for all eight.
    const int bits = st.read_in_length;
    if (bits > 0) {
        uint64_t rest = st.read_in >> (bits % 8);
        const int bytes = bits / 8;
        st.next_in -= bytes;
        st.avail_in += static_cast<uint32_t>(bytes);
        for (int i = 0; i < bytes; ++i, rest >>= 8) st.next_in[i] = static_cast<unsigned char>(rest & 0xff);
        st.read_in = 0;
        st.read_in_length = 0;
    }
    const uint32_t want[2] = {st.crc, st.total_out};
    for (const uint32_t w : want) {
        uint32_t value = 0, crc = 0;
        for (int i = 0; i < 4; ++i) {
            int b = 0;
            if (next_byte(&b, &crc) != step_ok) return step_damaged;
            if (b < 0) return step_ok;
            value |= static_cast<uint32_t>(b) << (8 * i);
        }
        if (value != w) return step_damaged;
    }
    return step_ok;
}

// Reads the member under way again with zlib, from its header, up to where
// ISA-L's decoding had been handed on.
gzip_stream::step gzip_stream::start_zlib() {
    inflate_state& st = *state_;
    if (zlib_ready_) {
        if (inflateReset2(&zlib_, 15 + 16) != Z_OK) return step_damaged;
    } else {
        if (inflateInit2(&zlib_, 15 + 16) != Z_OK) return step_damaged;
        zlib_ready_ = true;
    }
    if (lseek(fd_, static_cast<off_t>(member_start_), SEEK_SET) < 0) return step_damaged;
    file_pos_ = member_start_;
    st.next_in = in_;
    st.avail_in = 0;
    eof_ = false;
    by_zlib_ = true;
    const uint64_t skip = member_out_;
    member_out_ = 0;
    while (member_out_ < skip) {
        const uint64_t left = skip - member_out_;
        const std::size_t want = left < step_size ? static_cast<std::size_t>(left) : step_size;
        std::size_t n = 0;
        if (decode_zlib(out_, want, &n) != step_ok || n < want) return step_damaged;
    }
    return step_ok;
}

// decode with zlib: the same, with zlib's own header and trailer checks.
gzip_stream::step gzip_stream::decode_zlib(unsigned char* to, std::size_t size, std::size_t* got) {
    inflate_state& st = *state_;
    *got = 0;
    zlib_.next_out = to;
    zlib_.avail_out = static_cast<uInt>(size);
    for (;;) {
        if (st.avail_in == 0) {
            if (fill() != step_ok) return step_damaged;
            if (st.avail_in == 0) break;  // cut short
        }
        zlib_.next_in = st.next_in;
        zlib_.avail_in = st.avail_in;
        const int ret = inflate(&zlib_, Z_NO_FLUSH);
        st.next_in = zlib_.next_in;
        st.avail_in = zlib_.avail_in;
        if (ret == Z_STREAM_END) {
            how_ = look;
            need_header_ = true;
            by_zlib_ = false;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) return step_damaged;
        if (zlib_.avail_out == 0) break;
    }
    *got = size - zlib_.avail_out;
    member_out_ += *got;
    return step_ok;
}

// At the start or after a member: a member follows, or (at the start only)
// the file is copied as it is, or the text ends.
gzip_stream::step gzip_stream::look_ahead() {
    inflate_state& st = *state_;
    if (st.avail_in < 2) {
        if (fill() != step_ok) return step_damaged;
        if (st.avail_in == 0) return step_ok;
    }
    if (st.avail_in > 1 && st.next_in[0] == 0x1f && st.next_in[1] == 0x8b) {
        how_ = member;
        seen_member_ = true;
        return step_ok;
    }
    if (seen_member_) {  // garbage after a member: the text ends
        st.avail_in = 0;
        eof_ = true;
        have_ = 0;
        return step_ok;
    }
    out_at_ = st.next_in;
    have_ = st.avail_in;
    st.avail_in = 0;
    how_ = copy;
    return step_ok;
}

// Fills our own buffer by one step.
gzip_stream::step gzip_stream::fetch() {
    do {
        switch (how_) {
            case look:
                if (look_ahead() != step_ok) return step_damaged;
                if (how_ == look) return step_ok;
                break;
            case copy: {
                if (have_ == 0) {
                    ssize_t n;
                    do {
                        n = ::read(fd_, out_, step_size);
                    } while (n < 0 && errno == EINTR);
                    if (n < 0) return step_damaged;
                    if (n == 0) eof_ = true;
                    out_at_ = out_;
                    have_ = static_cast<std::size_t>(n);
                }
                return step_ok;
            }
            case member: {
                std::size_t n = 0;
                if (decode(out_, step_size, &n) != step_ok) return step_damaged;
                out_at_ = out_;
                have_ = n;
                break;
            }
        }
    } while (have_ == 0 && !drained());
    return step_ok;
}

packed_code gzip_stream::read(char* to, std::size_t size, std::size_t* got) {
    *got = 0;
    if (failed_) return packed_end;
    unsigned char* at = reinterpret_cast<unsigned char*>(to);
    std::size_t done = 0;
    while (size > 0) {
        std::size_t n = 0;
        if (have_ > 0) {
            n = have_ < size ? have_ : size;
            std::memcpy(at, out_at_, n);
            out_at_ += n;
            have_ -= n;
        } else if (drained()) {
            break;
        } else if (how_ == look || size < step_size) {
            if (fetch() != step_ok) {
                failed_ = true;
                return packed_damaged;
            }
            continue;
        } else if (how_ == copy) {
            ssize_t r;
            do {
                r = ::read(fd_, at, size);
            } while (r < 0 && errno == EINTR);
            if (r < 0) {
                failed_ = true;
                return packed_damaged;
            }
            if (r == 0) eof_ = true;
            n = static_cast<std::size_t>(r);
        } else if (decode(at, size, &n) != step_ok) {
            failed_ = true;
            return packed_damaged;
        }
        at += n;
        size -= n;
        done += n;
    }
    *got = done;
    return done > 0 ? packed_ok : packed_end;
}

}  // namespace

std::unique_ptr<packed_stream> open_gzip(const char* name) {
    const int fd = ::open(name, O_RDONLY);
    if (fd < 0) return nullptr;
    std::unique_ptr<gzip_stream> stream(new (std::nothrow) gzip_stream(fd));
    if (!stream) {
        ::close(fd);
        return nullptr;
    }
    if (!stream->start()) return nullptr;
    return stream;
}
