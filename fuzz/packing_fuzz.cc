// Fuzzes the record packing of the two-thread pass: a record whose fields
// hold any bytes up to any length their buffers allow, with any bytes left
// behind each terminator, is packed into a text room of exactly
// packed_text_room bytes (so that the sanitizers see a read or write past
// it) and unpacked into a record full of other bytes. Every field, the
// status and the size must come back as they were, and the packed length
// must be the fields' lengths summed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "input/log_rec.h"
#include "main/read_ahead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 7 * 2 + 12) return 0;
    log_record in;
    // The whole record from the input, repeated; then the fields cut at the
    // lengths the first 14 bytes ask for (within each buffer).
    const uint8_t* body = data + 14;
    const std::size_t body_size = size - 14;
    auto* raw = reinterpret_cast<unsigned char*>(&in);
    for (std::size_t i = 0; i < sizeof in; ++i) raw[i] = body[i % body_size];
    char* fields[7] = {in.host, in.date_text, in.request, in.referrer, in.user_agent, in.search_words, in.user};
    const std::size_t sizes[7] = {sizeof in.host,       sizeof in.date_text,    sizeof in.request, sizeof in.referrer,
                                  sizeof in.user_agent, sizeof in.search_words, sizeof in.user};
    std::size_t total = 0;
    for (int f = 0; f < 7; ++f) {
        const std::size_t want = (std::size_t(data[2 * f]) << 8 | data[2 * f + 1]) % sizes[f];
        fields[f][want] = '\0';
        total += std::strlen(fields[f]);  // a zero byte of the input may end it sooner
    }
    std::memcpy(&in.status, body, 4);
    std::memcpy(&in.bytes, body + 4, 8);

    std::unique_ptr<char[]> room(new char[packed_text_room]);
    packed_record packed{};
    packed.text = room.get();
    if (pack_record(in, packed) != total) std::abort();

    log_record out;
    std::memset(&out, 0xa5, sizeof out);
    unpack_record(packed, out);
    const char* back[7] = {out.host, out.date_text, out.request, out.referrer, out.user_agent, out.search_words,
                           out.user};
    for (int f = 0; f < 7; ++f)
        if (std::strcmp(fields[f], back[f]) != 0) std::abort();
    if (out.status != in.status || out.bytes != in.bytes) std::abort();
    return 0;
}
