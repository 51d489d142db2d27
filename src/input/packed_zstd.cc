// zstd input through libzstd's streaming decoder: see input/packed.h.
//
// Format (RFC 8878): frames one after another, each with its magic number
// 28 b5 2f fd, or skippable frames (magic 5? 2a 4d 18, a 4-byte length and
// as many bytes of anything), which libzstd passes over. A read hands out
// what libzstd handed on; the fault (damage, garbage after the last frame,
// a cut inside a frame) is reported by the read after it. libzstd is asked
// for at most a block (128 KiB) a call, as the zstd tool asks, so that a
// damaged file yields what the tool writes: the call that meets the fault
// hands on nothing, and damage that only the frame's checksum reveals has
// been handed on, decoded wrongly, before it. Frames declaring a window above libzstd's default
// limit (128 MiB) are refused as damage.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <new>

#include "input/packed.h"

namespace {

class zstd_stream final : public packed_stream {
public:
    explicit zstd_stream(int fd) : fd_(fd) {}
    ~zstd_stream() override {
        ZSTD_freeDCtx(context_);
        delete[] in_;
        ::close(fd_);
    }
    bool start() {
        context_ = ZSTD_createDCtx();
        in_size_ = ZSTD_DStreamInSize();
        in_ = new (std::nothrow) char[in_size_];
        return context_ != nullptr && in_ != nullptr;
    }
    packed_code read(char* to, std::size_t size, std::size_t* got) override;
    packed_code rewind() override {
        ZSTD_DCtx_reset(context_, ZSTD_reset_session_only);
        input_ = {in_, 0, 0};
        in_frame_ = false;
        state_ = going;
        if (lseek(fd_, 0, SEEK_SET) < 0) {
            state_ = ended;
            return packed_damaged;
        }
        return packed_ok;
    }
    int descriptor() const override { return fd_; }

private:
    enum { going, fault, ended } state_ = going;
    int fd_;
    ZSTD_DCtx* context_ = nullptr;
    char* in_ = nullptr;
    std::size_t in_size_ = 0;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    bool in_frame_ = false;  // the last call left a frame unfinished
};

packed_code zstd_stream::read(char* to, std::size_t size, std::size_t* got) {
    *got = 0;
    if (state_ == ended) return packed_end;
    if (state_ == fault) {
        state_ = ended;
        return packed_damaged;
    }
    std::size_t done = 0;
    bool file_ended = false;
    while (done < size) {
        if (input_.pos == input_.size && !file_ended) {
            ssize_t n;
            do {
                n = ::read(fd_, in_, in_size_);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                state_ = fault;
                break;
            }
            input_ = {in_, static_cast<std::size_t>(n), 0};
            file_ended = n == 0;
        }
        const std::size_t room = size - done < ZSTD_DStreamOutSize() ? size - done : ZSTD_DStreamOutSize();
        ZSTD_outBuffer output{to + done, room, 0};
        const std::size_t hint = ZSTD_decompressStream(context_, &output, &input_);
        if (ZSTD_isError(hint)) {
            state_ = fault;
            break;
        }
        done += output.pos;
        in_frame_ = hint != 0;
        // At the end of the file, the decoder is drained of what it holds;
        // a frame still open then was cut short.
        if (file_ended && input_.pos == input_.size && output.pos == 0) {
            state_ = in_frame_ ? fault : ended;
            break;
        }
    }
    *got = done;
    if (done > 0) return packed_ok;
    // Nothing decoded: the fault or the end is this read's.
    if (state_ == fault) {
        state_ = ended;
        return packed_damaged;
    }
    state_ = ended;
    return packed_end;
}

}  // namespace

std::unique_ptr<packed_stream> open_zstd(const char* name) {
    const int fd = ::open(name, O_RDONLY);
    if (fd < 0) return nullptr;
    std::unique_ptr<zstd_stream> stream(new (std::nothrow) zstd_stream(fd));
    if (!stream) {
        ::close(fd);
        return nullptr;
    }
    if (!stream->start()) return nullptr;
    return stream;
}
