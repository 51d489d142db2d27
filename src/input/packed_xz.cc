// xz input through liblzma: see input/packed.h.
//
// Format (the .xz file format 1.1): streams one after another, each a
// 12-byte header (magic fd 37 7a 58 5a 00), blocks, an index and a 12-byte
// footer; zero bytes in multiples of four may pad between streams. liblzma
// reads them all as one text (LZMA_CONCATENATED). A file that xz wrote with
// several threads holds several blocks, which the decoder shares out among
// one thread per core; a file of one block is decoded on this thread. A read
// hands out what was decoded; the fault (damage, garbage, a cut) is reported
// by the read after it, so nothing decoded before a fault is lost: the
// threaded decoder is asked for that too (no LZMA_FAIL_FAST).
#include <errno.h>
#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <new>

#include "input/packed.h"

namespace {

constexpr std::size_t input_size = 64 * 1024;

class xz_stream final : public packed_stream {
public:
    explicit xz_stream(int fd) : fd_(fd) {}
    ~xz_stream() override {
        lzma_end(&lzma_);
        ::close(fd_);
    }
    bool start() { return begin(); }
    packed_code read(char* to, std::size_t size, std::size_t* got) override;
    packed_code rewind() override {
        lzma_end(&lzma_);
        lzma_ = LZMA_STREAM_INIT;
        state_ = going;
        file_ended_ = false;
        if (lseek(fd_, 0, SEEK_SET) < 0 || !begin()) {
            state_ = ended;
            return packed_damaged;
        }
        return packed_ok;
    }
    int descriptor() const override { return fd_; }

private:
    bool begin() {
        lzma_mt mt{};
        mt.flags = LZMA_CONCATENATED;
        mt.threads = lzma_cputhreads();
        if (mt.threads == 0) mt.threads = 1;
        // Threads only while their buffers stay within a quarter of the
        // memory; past that the decoder goes on in one thread. Memory is
        // never a reason to refuse a file: its dictionary is what xz asked.
        mt.memlimit_threading = lzma_physmem() / 4;
        if (mt.memlimit_threading == 0) mt.memlimit_threading = 256u << 20;
        mt.memlimit_stop = UINT64_MAX;
        return lzma_stream_decoder_mt(&lzma_, &mt) == LZMA_OK;
    }

    enum { going, fault, ended } state_ = going;
    int fd_;
    lzma_stream lzma_ = LZMA_STREAM_INIT;
    bool file_ended_ = false;
    alignas(64) uint8_t in_[input_size];
};

packed_code xz_stream::read(char* to, std::size_t size, std::size_t* got) {
    *got = 0;
    if (state_ == ended) return packed_end;
    if (state_ == fault) {
        state_ = ended;
        return packed_damaged;
    }
    lzma_.next_out = reinterpret_cast<uint8_t*>(to);
    lzma_.avail_out = size;
    while (lzma_.avail_out > 0) {
        if (lzma_.avail_in == 0 && !file_ended_) {
            ssize_t n;
            do {
                n = ::read(fd_, in_, input_size);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                state_ = fault;
                break;
            }
            lzma_.next_in = in_;
            lzma_.avail_in = static_cast<std::size_t>(n);
            file_ended_ = n == 0;
        }
        const lzma_ret ret = lzma_code(&lzma_, file_ended_ ? LZMA_FINISH : LZMA_RUN);
        if (ret == LZMA_STREAM_END) {
            state_ = ended;
            break;
        }
        if (ret != LZMA_OK) {  // damage, garbage, a cut (LZMA_BUF_ERROR), memory
            state_ = fault;
            break;
        }
    }
    *got = size - lzma_.avail_out;
    if (*got > 0) return packed_ok;
    const bool damaged = state_ == fault;
    state_ = ended;
    return damaged ? packed_damaged : packed_end;
}

}  // namespace

std::unique_ptr<packed_stream> open_xz(const char* name) {
    const int fd = ::open(name, O_RDONLY);
    if (fd < 0) return nullptr;
    std::unique_ptr<xz_stream> stream(new (std::nothrow) xz_stream(fd));
    if (!stream) {
        ::close(fd);
        return nullptr;
    }
    if (!stream->start()) return nullptr;
    return stream;
}
