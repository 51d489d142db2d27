// bzip2 input through libbz2: see input/packed.h.
//
// A file may hold several streams one after another (parallel compressors
// write them so, and so does concatenating two files); each is read to its
// end, and the next is started with the bytes the decompressor had already
// read beyond it. A damaged stream drops what that read decoded.
#include <bzlib.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "input/packed.h"

namespace {

class bzip2_stream final : public packed_stream {
public:
    ~bzip2_stream() override { close_file(); }
    // Opens the file from its first stream; false when it cannot be opened.
    bool open_file(const char* name);
    packed_code read(char* to, std::size_t size, std::size_t* got) override;
    // Opened again by name; a failed reopen is not reported here: every read
    // then finds the end.
    packed_code rewind() override {
        close_file();
        if (!open_file(name_.c_str())) return packed_damaged;
        return packed_ok;
    }
    int descriptor() const override { return file_ != nullptr ? fileno(file_) : -1; }

private:
    void close_file() {
        int err = BZ_OK;
        if (stream_ != nullptr) BZ2_bzReadClose(&err, stream_);
        if (file_ != nullptr) std::fclose(file_);
        stream_ = nullptr;
        file_ = nullptr;
    }

    std::string name_;
    FILE* file_ = nullptr;
    BZFILE* stream_ = nullptr;  // the stream being read from file_; nullptr after the last
};

bool bzip2_stream::open_file(const char* name) {
    if (name != name_.c_str()) name_ = name;
    file_ = std::fopen(name, "rb");
    if (file_ == nullptr) return false;
    int err = BZ_OK;
    stream_ = BZ2_bzReadOpen(&err, file_, 0, 0, nullptr, 0);
    if (err != BZ_OK || stream_ == nullptr) {
        if (stream_ != nullptr) BZ2_bzReadClose(&err, stream_);
        stream_ = nullptr;
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

packed_code bzip2_stream::read(char* to, std::size_t size, std::size_t* got) {
    *got = 0;
    for (;;) {
        if (stream_ == nullptr) return packed_end;
        int err = BZ_OK;
        const int n = BZ2_bzRead(&err, stream_, to, static_cast<int>(size));
        if (err == BZ_OK) {
            *got = static_cast<std::size_t>(n);
            return n > 0 ? packed_ok : packed_end;
        }
        if (err != BZ_STREAM_END) {
            // A damaged stream is not read on: every later read finds the end.
            BZ2_bzReadClose(&err, stream_);
            stream_ = nullptr;
            return packed_damaged;
        }
        char ahead[BZ_MAX_UNUSED];
        void* unused = nullptr;
        int unused_count = 0;
        BZ2_bzReadGetUnused(&err, stream_, &unused, &unused_count);
        if (err != BZ_OK || unused_count < 0 || unused_count > BZ_MAX_UNUSED) unused_count = 0;
        if (unused_count > 0) std::memcpy(ahead, unused, static_cast<std::size_t>(unused_count));
        BZ2_bzReadClose(&err, stream_);
        stream_ = nullptr;
        bool more = unused_count > 0;
        if (!more) {
            const int c = std::fgetc(file_);
            more = c != EOF;
            if (more) std::ungetc(c, file_);
        }
        if (more) {
            stream_ = BZ2_bzReadOpen(&err, file_, 0, 0, unused_count > 0 ? ahead : nullptr, unused_count);
            if (err != BZ_OK) stream_ = nullptr;
        }
        if (n > 0) {
            *got = static_cast<std::size_t>(n);
            return packed_ok;
        }
    }
}

}  // namespace

std::unique_ptr<packed_stream> open_bzip2(const char* name) {
    std::unique_ptr<bzip2_stream> stream(new (std::nothrow) bzip2_stream);
    if (!stream || !stream->open_file(name)) return nullptr;
    return stream;
}
