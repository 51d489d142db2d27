// Record pipeline. See main/pipeline.h.
#include "main/pipeline.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "input/log_reader.h"
#include "lang/lang.h"
#include "main/merge.h"
#include "main/month_cycle.h"
#include "resolve/dns.h"
#include "run/console.h"
#include "run/month.h"
#include "run/settings.h"

namespace {

// Case mapping of bytes by the locale, taken once: the host and the month
// letters of every record are lowered through it. Filled for the "C" locale
// before main and again at start-up, after the locale is set from the
// environment.
unsigned char lower_map[256];

// Whether the map lowers A to Z as ASCII does and leaves every other byte
// below 128 alone, so that a run of such bytes can be lowered sixteen at a
// time.
bool lower_map_ascii = false;

void build_lower_map() {
    bool ascii = true;
    for (int c = 0; c < 256; ++c) {
        lower_map[c] = static_cast<unsigned char>(std::tolower(c));
        if (c < 128) ascii = ascii && lower_map[c] == ((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c);
    }
    lower_map_ascii = ascii;
}

const bool lower_map_ready = (build_lower_map(), true);

inline char lower(char c) { return static_cast<char>(lower_map[static_cast<unsigned char>(c)]); }

void lower_case_record(log_record& rec) {
    for (int i = 4; i < 7 && rec.date_text[i] != '\0'; ++i) rec.date_text[i] = lower(rec.date_text[i]);
    char* p = rec.host;
    // Whole blocks of ASCII before the terminator go sixteen bytes at once.
    if (lower_map_ascii) {
        const __m128i before_a = _mm_set1_epi8('A' - 1), after_z = _mm_set1_epi8('Z' + 1);
        for (; rec.host + sizeof rec.host - p >= 16; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // A zero or a byte above 127 leaves the block to the byte loop.
            if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_setzero_si128()))) != 0) break;
            const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(32))));
        }
    }
    for (; *p != '\0'; ++p) *p = lower(*p);
}

void print_bad_line_tail(const char* shown) {
    if (settings.Debug && shown != nullptr)
        std::fprintf(stderr, ":\n%s\n", shown);
    else
        std::fputc('\n', stderr);
}

// A rejected line: a first-line "format=" header and comment or empty lines
// are ignored, anything else is bad. head is the line's first bytes as read.
line_outcome reject_line(const char* head, const char* shown) {
    run_state_rec& r = run_state;
    if (r.records_read == 1 && std::strncmp(head, "format=", 7) == 0) {
        if (settings.Verbosity == verbosity_normal) std::printf("%s\n", con_netscape_header);
        r.records_ignored += 1;
        return line_ignored;
    }
    // A blank line of a log with two-character line ends ("\r\n") is as empty
    // as one with a bare newline: the reader counts the CR as part of the end.
    const bool empty = head[0] == '\n' || head[0] == '\0' || (head[0] == '\r' && (head[1] == '\n' || head[1] == '\0'));
    if (head[0] == '#' || empty) {
        r.records_ignored += 1;
        return line_ignored;
    }
    r.records_bad += 1;
    if (settings.Verbosity != verbosity_silent) {
        std::fprintf(stderr, "%s (%llu)", con_bad_record, static_cast<unsigned long long>(r.records_read));
        print_bad_line_tail(shown);
    }
    return line_bad;
}

line_outcome reject_date(const log_record& rec, const char* shown) {
    run_state_rec& r = run_state;
    r.records_bad += 1;
    if (settings.Verbosity != verbosity_silent) {
        std::fprintf(stderr, "%s: %s [%llu]", con_bad_date, rec.date_text,
                     static_cast<unsigned long long>(r.records_read));
        print_bad_line_tail(shown);
    }
    return line_bad;
}

// The host step of a record whose host was not checked while preparing: a
// numeric address is looked up in the open resolver cache, then the host is
// checked. Returns whether the host changed.
bool resolve_host(log_record& rec) {
    if (!dns_cache_is_open() || !is_numeric_address(rec.host)) return check_host(rec, nullptr);
    char before[sizeof rec.host];
    std::memcpy(before, rec.host, sizeof before);
    before[sizeof before - 1] = '\0';
    // An address the cache does not answer (or cannot) stays as it is; the
    // check after it is the same either way.
    [[maybe_unused]] const dns_code found = lookup_dns_cache(rec.host);
    return check_host(rec, before);
}

}  // namespace

void start_pipeline() {
    build_lower_map();
    prepare_record_processing();
}

line_kind read_line(reading_state& in, bool report) {
    if (in.ended) return line_end;
    in.length = in.text_length = 0;
    const int code = read_input_line(in.input, in.line, &in.length, &in.text_length);
    if (code == log_end) return line_end;
    if (code == log_oversized) {
        if (skip_oversized_input_line(in.input, in.line, report) == log_end) in.ended = true;
        return line_oversized;
    }
    return line_read;
}

void prepare_line(reading_state& in, prepared_line* out, bool check_hosts, bool keep_parse_warnings) {
    const std::size_t n = in.length;
    std::memcpy(out->head, in.line, n + 1 < sizeof out->head ? n + 1 : sizeof out->head);
    out->head[sizeof out->head - 1] = '\0';
    out->parse_kept.count = 0;
    out->parsed = parse_record(in.line, in.text_length, in.rec, in.clearing,
                               keep_parse_warnings ? &out->parse_kept : nullptr);
    if (out->parsed != record_good) return;
    lower_case_record(in.rec);
    out->dated = check_date(in.rec.date_text, &out->when, &in.dates);
    if (out->dated != date_ok) return;
    out->fields = prepare_fields(in.rec, check_hosts, &out->notes);
}

void count_line_read(uint64_t* progress_at) {
    run_state_rec& r = run_state;
    r.records_read += 1;
    if (r.records_read >= *progress_at) [[unlikely]]
        *progress_at = progress_tick(r.records_read);
}

void count_oversized(bool reported) {
    run_state.records_bad += 1;
    if (!reported && settings.Verbosity != verbosity_silent) print_oversized_message();
}

line_outcome count_line(prepared_line& p, log_record& rec, const name_hashes* hashes, const char* shown) {
    run_state_rec& r = run_state;
    if (settings.Verbosity != verbosity_silent)
        for (int i = 0; i < p.parse_kept.count; ++i) print_parse_warning(p.parse_kept.message[i]);
    if (p.parsed != record_good) return reject_line(p.head, shown);
    if (p.dated != date_ok) return reject_date(rec, shown);
    if (check_sequence(&p.when) == sequence_skipped) {
        r.records_ignored += 1;
        r.any_valid_record = true;
        return line_ignored;
    }
    // Only now, for a record that is counted or filtered: a record skipped
    // as out of sequence is as if it had never been normalised.
    print_prepare_notes(p.notes, r.records_read);
    name_hashes own;
    if (hashes == nullptr) {
        hash_record_names(rec, &own);
        hashes = &own;
    }
    use_name_hashes(*hashes, rec);
    advance_month_cycle(p.when);
    r.any_valid_record = true;
    const bool host_unchanged = p.fields.host_checked || !resolve_host(rec);
    if (count_record(rec, p.fields, host_unchanged) != record_counted) {
        r.records_ignored += 1;
        return line_ignored;
    }
    return line_counted;
}

sequence_code check_sequence(record_time* when) {
    month_totals_rec& m = month_totals;
    run_state.prev_timestamp = m.last_timestamp;
    run_state.record_timestamp = when->timestamp;

    if (run_state.resume_check) {
        if (when->timestamp <= m.last_timestamp) return sequence_skipped;
        run_state.resume_check = false;
        if (when->month != m.month || when->year != m.year) {
            // The restored month was reported by the run that saved it. The
            // new month starts as a fresh run's first record would start it:
            // reset_month keeps the hour count (a month change closes the hour
            // first), and the restored hour's count must not run on into it.
            reset_month();
            m.cur_hour_hits = 0;
            m.year = when->year;
            m.month = when->month;
            m.day = when->day;
            m.hour = when->hour;
            m.minute = when->minute;
            m.second = when->second;
            m.last_timestamp = when->timestamp;
            m.first_day = m.last_day = when->day;
        }
    }

    const uint64_t slot = when->timestamp / 3600;
    const uint64_t current_slot = m.last_timestamp / 3600;
    if (slot >= current_slot) {
        m.last_timestamp = when->timestamp;
        return sequence_ok;
    }
    // More than one hour slot behind: skipped unless folding is asked for, so
    // that a late write cannot reopen a closed hour.
    if (!settings.FoldSeqErr && slot + 1 < current_slot) return sequence_skipped;
    when->year = m.year;
    when->month = m.month;
    when->day = m.day;
    when->hour = m.hour;
    when->minute = m.minute;
    when->second = m.second;
    when->timestamp = m.last_timestamp;
    run_state.record_timestamp = m.last_timestamp;
    return sequence_folded;
}

namespace {

// The one-thread pass's own: its input, the line it prepares and, for
// Debug's messages, the whole line as read and the URL a conversion
// replaced.
struct one_thread_state {
    reading_state in;
    prepared_line prepared;
    char shown[line_buffer_size];
    char debug_url[line_buffer_size];
} here;

}  // namespace

line_outcome process_line(reading_state& in) {
    // The parse cuts the line into fields: Debug's messages show it whole.
    const char* shown = nullptr;
    if (settings.Debug) {
        const std::size_t n = in.length < sizeof here.shown ? in.length : sizeof here.shown - 1;
        std::memcpy(here.shown, in.line, n);
        here.shown[n] = '\0';
        shown = here.shown;
    }
    prepared_line& p = here.prepared;
    p.notes.debug_url = here.debug_url;
    prepare_line(in, &p, !dns_cache_is_open(), false);
    return count_line(p, in.rec, nullptr, shown);
}

namespace {

// The one-thread pass over several logs: each line is prepared when it
// becomes its input's head, before the lines of other inputs that come
// earlier are counted, so an oversized line's message and the parse's
// warnings wait for its count (with Debug, the parse's own warnings come
// out as the line is prepared).
void merged_pass(uint64_t progress_at) {
    start_merge(!dns_cache_is_open(), !settings.Debug, settings.Debug);
    for (;;) {
        const merged_line next = next_merged_line();
        if (next.kind == line_end) break;
        count_line_read(&progress_at);
        if (next.kind == line_oversized)
            count_oversized(false);
        else
            count_line(*next.prepared, next.in->rec, nullptr, next.shown);
    }
    end_merge();
}

}  // namespace

void one_thread_pass(uint64_t progress_at) {
    if (log_input_count() > 1) {
        merged_pass(progress_at);
        return;
    }
    reading_state& in = here.in;
    for (;;) {
        const line_kind kind = read_line(in, true);
        if (kind == line_end) break;
        count_line_read(&progress_at);
        if (kind == line_oversized)
            count_oversized(true);
        else
            process_line(in);
    }
}
