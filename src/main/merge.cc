// Merge of several logs. See main/merge.h.
#include "main/merge.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "input/log_reader.h"
#include "input/parse.h"
#include "run/settings.h"

namespace {

struct merge_head {
    reading_state in;
    prepared_line prepared;
    line_kind kind = line_end;
    uint64_t key = 0;  // the line's timestamp, or its input's last one
    // A W3C log's own columns: its directives declare them for its lines
    // alone. nullptr for the other log types.
    w3c_columns_rec* columns = nullptr;
    char shown[line_buffer_size];
    char debug_url[line_buffer_size];
};

struct merge_state {
    std::vector<std::unique_ptr<merge_head>> heads;  // one per input, in input order
    // A binary heap of the live heads' numbers, earliest (key, number) first.
    std::vector<std::size_t> heap;
    bool taken = false;  // heap[0] was handed out and must be read on first
    bool check_hosts = false;
    bool keep_parse_warnings = false;
    bool debug_copies = false;
} merge;

inline bool earlier(std::size_t a, std::size_t b) {
    const uint64_t ka = merge.heads[a]->key, kb = merge.heads[b]->key;
    return ka < kb || (ka == kb && a < b);
}

void sift_down(std::size_t at) {
    std::vector<std::size_t>& h = merge.heap;
    const std::size_t n = h.size();
    for (;;) {
        std::size_t least = at;
        const std::size_t left = 2 * at + 1, right = left + 1;
        if (left < n && earlier(h[left], h[least])) least = left;
        if (right < n && earlier(h[right], h[least])) least = right;
        if (least == at) return;
        std::swap(h[at], h[least]);
        at = least;
    }
}

// Reads and prepares the head's next line; false once its input has ended.
bool advance(merge_head& head) {
    if (head.columns != nullptr) use_w3c_columns(head.columns);
    head.kind = read_line(head.in, false);
    if (head.kind != line_read) return head.kind != line_end;
    if (merge.debug_copies) {
        const std::size_t n = head.in.length < sizeof head.shown ? head.in.length : sizeof head.shown - 1;
        std::memcpy(head.shown, head.in.line, n);
        head.shown[n] = '\0';
    }
    prepared_line& p = head.prepared;
    p.notes.debug_url = merge.debug_copies ? head.debug_url : nullptr;
    prepare_line(head.in, &p, merge.check_hosts, merge.keep_parse_warnings);
    if (p.parsed == record_good && p.dated == date_ok) head.key = p.when.timestamp;
    return true;
}

}  // namespace

void start_merge(bool check_hosts, bool keep_parse_warnings, bool debug_copies) {
    end_merge();
    merge.check_hosts = check_hosts;
    merge.keep_parse_warnings = keep_parse_warnings;
    merge.debug_copies = debug_copies;
    const std::size_t count = log_input_count();
    merge.heads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        merge.heads.push_back(std::make_unique<merge_head>());
        merge.heads.back()->in.input = i;
        if (settings.LogType == log_w3c) merge.heads.back()->columns = new_w3c_columns();
    }
    for (std::size_t i = 0; i < count; ++i)
        if (advance(*merge.heads[i])) merge.heap.push_back(i);
    for (std::size_t i = merge.heap.size() / 2; i-- > 0;) sift_down(i);
}

merged_line next_merged_line() {
    std::vector<std::size_t>& h = merge.heap;
    if (merge.taken) {
        merge.taken = false;
        merge_head& last = *merge.heads[h[0]];
        if (last.kind == line_read) clear_parsed_record(last.in.rec, last.in.clearing);
        if (!advance(last)) {
            h[0] = h.back();
            h.pop_back();
        }
        if (!h.empty()) sift_down(0);
    }
    if (h.empty()) return {line_end, nullptr, nullptr, nullptr};
    merge.taken = true;
    merge_head& head = *merge.heads[h[0]];
    return {head.kind, &head.in, &head.prepared, merge.debug_copies ? head.shown : nullptr};
}

void end_merge() {
    for (const auto& head : merge.heads)
        if (head->columns != nullptr) free_w3c_columns(head->columns);
    use_w3c_columns(nullptr);
    merge.heads.clear();
    merge.heap.clear();
    merge.taken = false;
}
