// Record processing: normalisation of the parsed fields, the host check, the
// include and ignore filters and the counting of one record. See
// stats/process.h.
#include "stats/process.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "input/log_rec.h"
#include "lang/lang.h"
#include "run/month.h"
#include "run/settings.h"
#include "run/lists.h"
#include "stats/prefetch.h"
#include "stats/tables.h"
#include "stats/text.h"

namespace {

constexpr int url_keep = unode_limit;       // characters a URL keeps
constexpr int referrer_keep = rnode_limit;  // characters a referrer keeps

// Character classes of URLs and referrers. The narrow set ends a URL when
// queries are stripped and ends every referrer (its query goes to
// search_words); the wide set adds the query characters.
// host_plain marks the bytes a host name keeps as they are and that need no
// further thought: lower-case letters, digits, "-", ":" and ".".
enum : unsigned char { url_narrow = 1, url_wide = 2, alnum = 4, agent_end = 8, referrer_end = 16, host_plain = 32 };
alignas(64) unsigned char url_class[256];
bool url_class_ready = false;

// The bytes that end a URL, sixteen at a time: with StripCGI (narrow) control
// bytes, DEL and " # $ % & ; < = > ? ^ ` { | }; otherwise (wide) the same but
// & ; = ?. Bytes above 127 never end one. Used only when this agrees with
// the class table for every byte (letters and digits follow the locale).
template <bool wide>
inline unsigned url_end_bytes(__m128i v) {
    auto in_range = [v](char lo, char hi) {
        const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(lo));
        const __m128i span = _mm_set1_epi8(static_cast<char>(hi - lo));
        return _mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted);
    };
    __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v);  // control bytes and zero
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(127)));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('^')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('`')));
    hit = _mm_or_si128(hit, in_range('{', '}'));
    if constexpr (wide) {
        hit = _mm_or_si128(hit, in_range('"', '%'));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    } else {
        hit = _mm_or_si128(hit, in_range('"', '&'));
        hit = _mm_or_si128(hit, in_range(';', '?'));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

bool url_blocks_agree = false;

bool url_blocks_match_table() {
    for (int base = 0; base < 256; base += 16) {
        alignas(16) unsigned char bytes[16];
        for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(base + i);
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
        const unsigned narrow_end = url_end_bytes<false>(v), wide_end = url_end_bytes<true>(v);
        for (int i = 0; i < 16; ++i) {
            const unsigned char c = url_class[base + i];
            if (((narrow_end >> i) & 1) != ((c & url_narrow) ? 0u : 1u)) return false;
            if (((wide_end >> i) & 1) != ((c & url_wide) ? 0u : 1u)) return false;
        }
    }
    return true;
}

// Length of the run of URL bytes (of the set keep) at text, which lies in a
// field ending at field_end; the field's terminator ends every run.
template <unsigned char keep>
std::size_t url_run(const char* text, const char* field_end) {
    const char* p = text;
    if (url_blocks_agree)
        for (; field_end - p >= 16; p += 16)
            if (const unsigned hits = url_end_bytes<keep == url_wide>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
                return std::size_t(p - text) + __builtin_ctz(hits);
    while (url_class[static_cast<unsigned char>(*p)] & keep) ++p;
    return std::size_t(p - text);
}

// Built on first use, after start-up has set the locale whose letters and
// digits count.
void build_url_class() {
    static constexpr char narrow[] = ":/\\.,' *!-+_@~()[]!";
    static constexpr char wide_only[] = ";?&=";
    for (int c = 0; c < 256; ++c) {
        const bool in_narrow =
            std::isalnum(c) || c >= 128 || (c != 0 && std::strchr(narrow, c) != nullptr);
        const bool in_wide = in_narrow || (c != 0 && std::strchr(wide_only, c) != nullptr);
        const bool control = c < 32 || c == 127;  // also the terminating zero
        url_class[c] = static_cast<unsigned char>((in_narrow ? url_narrow : 0) | (in_wide ? url_wide : 0) |
                                                  (std::isalnum(c) ? alnum : 0) |
                                                  (control || c == '<' || c == '>' ? agent_end : 0) |
                                                  (control || c == '<' ? referrer_end : 0) |
                                                  (((std::isalnum(c) && !(c >= 'A' && c <= 'Z')) || c == '-' ||
                                                    c == ':' || c == '.')
                                                       ? host_plain
                                                       : 0));
    }
    url_class_ready = true;
    url_blocks_agree = url_blocks_match_table();
}

inline unsigned char cls(char c) { return url_class[static_cast<unsigned char>(c)]; }

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// Copies text over the start of field (text may lie inside field).
void move_to(char* field, const char* text, std::size_t len) {
    std::memmove(field, text, len);
    field[len] = '\0';
}

void set_text(char* field, const char* text) { std::memcpy(field, text, std::strlen(text) + 1); }

void remove_chars(char* at, std::size_t count) { std::memmove(at, at + count, std::strlen(at + count) + 1); }

// ------------------------------------------------------- request to URL

// The first "/./" at or after from, or nullptr; found from its dot, since
// most URLs hold one dot (the extension's) and few hold the sequence.
char* dot_segment(char* from) {
    for (char* d = from; (d = std::strchr(d, '.')) != nullptr; ++d)
        if (d > from && d[-1] == '/' && d[1] == '/') return d - 1;
    return nullptr;
}

// A Debug note of a URL conversion, kept with the URL it replaced.
void note_url(prepare_notes* notes, prepare_notes::note kind, const char* url) {
    if (notes->debug_url == nullptr || notes->count >= prepare_notes::capacity) {
        std::fprintf(stderr, kind == prepare_notes::url_converted ? "Converted URL '%s' to '/'\n" : "Invalid URL: '%s'\n",
                     url);
        return;
    }
    std::memcpy(notes->debug_url, url, std::strlen(url) + 1);
    notes->kind[notes->count] = kind;
    notes->message[notes->count++] = nullptr;
}

void request_to_url(log_record& rec, prepare_notes* notes) {
    char* url = rec.request;
    unescape(url);
    if (url[0] != '\0' && url[1] == '-') {
        set_text(url, "/INVALID-URL");
    } else if (url[0] != '\0') {
        if (const char* blank = std::strchr(url + 1, ' ')) {
            const char* start = blank;
            while (*start == ' ') ++start;
            while (start[0] == '/' && start[1] == '/') ++start;
            const char* quote = std::strchr(start, '"');
            move_to(url, start, quote ? std::size_t(quote - start) : std::strlen(start));
        }
    }

    // The terminating zero is in neither set.
    const char* const url_field_end = rec.request + sizeof rec.request;
    const std::size_t n = settings.StripCGI ? url_run<url_narrow>(url, url_field_end)
                                            : url_run<url_wide>(url, url_field_end);
    url[n] = '\0';
    if (n == 0) set_text(url, "/");

    const int status = rec.status;
    // Only a scheme within the first five bytes counts, so only those are
    // searched for "://".
    char* scheme = nullptr;
    for (int k = 0; k <= 5 && url[k] != '\0'; ++k)
        if (url[k] == ':' && url[k + 1] == '/' && url[k + 2] == '/') {
            scheme = url + k;
            break;
        }
    if (settings.LogType == log_clf && status != 404 && settings.NormalizeURL) {
        if (scheme != nullptr && scheme - url <= 5) {
            if (const char* slash = std::strchr(scheme + 3, '/'))
                remove_chars(url, std::size_t(slash - url));
            else
                remove_chars(url, std::size_t(scheme + 2 - url));  // "/host" stays
        }
        // Each "/./" becomes "/"; a new one can only start where the last
        // one was removed, so the search goes on from there.
        for (char* dot = dot_segment(url); dot != nullptr; dot = dot_segment(dot)) remove_chars(dot, 2);
        if (url[0] != '/') {
            if (status == 200 || status == 304 || status == 206) {
                if (settings.Debug) note_url(notes, prepare_notes::url_converted, url);
                set_text(url, "/");
            } else {
                if (settings.Debug) note_url(notes, prepare_notes::url_invalid, url);
                set_text(url, "/INVALID-URL");
            }
        }
        std::size_t len = std::strlen(url);
        while (len > 0 && url[len - 1] == '?') url[--len] = '\0';
    } else if (scheme != nullptr && scheme - url >= 1 && scheme - url <= 5) {
        for (char* p = url; p < scheme; ++p) *p = ascii_lower(*p);
    }

    for (const nlist* alias = settings.IndexAlias; alias != nullptr; alias = alias->next) {
        char* at = std::strstr(url, alias->pattern);
        if (at == nullptr || at == url || at[-1] != '/') continue;
        if (settings.StripCGI) {
            *at = '\0';
        } else if (const char* query = std::strchr(at, '?')) {
            move_to(at, query, std::strlen(query));
        } else {
            *at = '\0';
        }
        break;
    }
}

// ------------------------------------------------- referrer, search words

// Bytes from p, sixteen a step while they lie before field_end, up to the
// block that holds a control byte (the terminating zero too) or "<"; the
// caller finishes the scan byte by byte from there.
std::size_t control_or_lt(const char* p, const char* field_end) {
    const char* const start = p;
    const __m128i below_space = _mm_set1_epi8(31), del = _mm_set1_epi8(127), lt = _mm_set1_epi8('<');
    for (; field_end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v), _mm_cmpeq_epi8(v, del));
        const int hits = _mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(v, lt)));
        if (hits != 0) return std::size_t(p - start) + __builtin_ctz(static_cast<unsigned>(hits));
    }
    return std::size_t(p - start);
}

void clean_referrer(log_record& rec) {
    char* ref = rec.referrer;
    unescape(ref);
    if (ref[0] == '"') {
        // The referrer ends at the first control byte or "<"; one that runs
        // to the end of its text loses its last byte, the closing quote.
        std::size_t end = 1 + control_or_lt(ref + 1, rec.referrer + sizeof(rec.referrer));
        while (!(cls(ref[end]) & referrer_end)) ++end;
        std::size_t keep = end - 1;
        if (ref[end] == '\0' && keep > 0) --keep;
        std::memmove(ref, ref + 1, keep);
        ref[keep] = '\0';
    }

    rec.search_words[0] = '\0';
    if (ref[0] != '\0') {
        const std::size_t i = url_run<url_narrow>(ref, rec.referrer + sizeof rec.referrer);
        if (ref[i] != '\0') {
            const std::size_t rest = strnlen(ref + i, search_limit);
            move_to(rec.search_words, ref + i, rest);
            ref[i] = '\0';
        }
    }

    if (ref[0] == 'h' || ref[0] == 'H') {
        char* p = ref;
        for (; *p != '\0' && *p != '/'; ++p) *p = ascii_lower(*p);
        if (p[0] == '/' && p[1] == '/')
            for (p += 2; *p != '\0' && *p != '/'; ++p) *p = ascii_lower(*p);
    }
    if (ref[0] == '\0') set_text(ref, "-");
}

void cut_field(char* field, std::size_t keep, const char* message, prepare_notes* notes) {
    if (strnlen(field, keep + 1) <= keep) return;
    if (settings.Verbosity != verbosity_silent && notes->count < prepare_notes::capacity) {
        notes->kind[notes->count] = prepare_notes::field_cut;
        notes->message[notes->count++] = message;
    }
    field[keep] = '\0';
}

void clean_agent(log_record& rec) {
    char* agent = rec.user_agent;
    // An agent in quotes or parentheses loses its first byte and, unless a
    // control byte or an angle bracket ends it sooner, its last.
    const bool wrapped = agent[0] == '(' || agent[0] == '"';
    char* p = agent + (wrapped ? 1 : 0);
    // Sixteen bytes a step while they lie inside the field: a control byte
    // (the terminating zero too), "<" or ">" ends the agent.
    const char* const field_end = rec.user_agent + sizeof(rec.user_agent);
    const __m128i below_space = _mm_set1_epi8(31), del = _mm_set1_epi8(127);
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    for (; field_end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v), _mm_cmpeq_epi8(v, del));
        const __m128i angle = _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt));
        const int hits = _mm_movemask_epi8(_mm_or_si128(control, angle));
        if (hits != 0) {
            p += __builtin_ctz(static_cast<unsigned>(hits));
            break;
        }
    }
    while (!(cls(*p) & agent_end)) ++p;
    if (!wrapped) {
        *p = '\0';
        return;
    }
    std::size_t keep = std::size_t(p - agent) - 1;
    if (*p == '\0' && keep > 0) --keep;
    std::memmove(agent, agent + 1, keep);
    agent[keep] = '\0';
}

void clean_user(log_record& rec) {
    char* user = rec.user;
    for (char* p = user; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 32 || c == '"') {
            *p = '\0';
            break;
        }
    }
    if (user[0] == '\0') set_text(user, "-");
    unescape(user);
}

// ------------------------------------------------------------------- host

}  // namespace

bool check_host(log_record& rec, const char* before_lookup) {
    char* host = rec.host;
    // The host as it came, kept only once something is about to change it:
    // until then the host itself is that text (or, after a cache look-up,
    // the caller's copy is).
    char own[sizeof(rec.host)];
    const char* saved = before_lookup;
    bool changed = before_lookup != nullptr;
    auto save = [&] {
        if (changed) return;
        std::memcpy(own, host, sizeof(own));
        own[sizeof(own) - 1] = '\0';
        saved = own;
        changed = true;
    };

    if (!(cls(host[0]) & alnum) && host[0] != ':') {
        set_text(host, "Invalid");
        return true;
    }
    // Most names are plain all through; the careful walk starts at the first
    // byte that is not.
    char* p = host;
    while (cls(*p) & host_plain) ++p;
    bool dot_seen = *p != '\0' && std::memchr(host, '.', std::size_t(p - host)) != nullptr;
    for (; *p != '\0'; ++p) {
        const char c = ascii_lower(*p);
        if (c != *p) {
            save();
            *p = c;
        }
        if ((cls(c) & alnum) || c == '-' || c == ':') continue;
        if (c == '.') {
            dot_seen = true;
            continue;
        }
        if (c == '_' && !dot_seen) continue;
        // A bad name from the cache gives way to the address it replaced.
        if (changed && std::strcmp(host, saved) != 0)
            set_text(host, saved);
        else
            set_text(host, "Invalid");
        return true;
    }
    const std::size_t len = std::size_t(p - host);
    if (!(cls(host[len - 1]) & alnum)) {
        set_text(host, "Invalid");
        return true;
    }
    return changed;
}

namespace {

bool matches(const nlist* list, const char* name) { return list != nullptr && list_match(list, name) != nullptr; }

bool filtered_out(const log_record& rec) {
    const char* host = rec.host;
    const char* url = rec.request;
    const char* ref = rec.referrer;
    const char* agent = rec.user_agent;
    const char* user = rec.user;
    if (matches(settings.IncludeSite, host) || matches(settings.IncludeURL, url) ||
        matches(settings.IncludeReferrer, ref) || matches(settings.IncludeAgent, agent) ||
        matches(settings.IncludeUser, user))
        return false;
    return matches(settings.IgnoreSite, host) || matches(settings.IgnoreURL, url) ||
           matches(settings.IgnoreAgent, agent) || matches(settings.IgnoreReferrer, ref) ||
           matches(settings.IgnoreUser, user);
}

void insert_failed(table_code code, const char* message, const char* name) {
    if (code != table_ok && settings.Verbosity != verbosity_silent) std::fprintf(stderr, "%s %s\n", message, name);
}

// A group label in a buffer of our own: the inserts may cut or rewrite the
// name they are given, and the label belongs to the settings list.
struct label_buffer {
    char text[list_text_size + 24];
    explicit label_buffer(const char* label) {
        const std::size_t n = strnlen(label, list_text_size - 1);
        std::memcpy(text, label, n);
        text[n] = '\0';
    }
};

void count_groups(const log_record& rec, bool file200, double bytes, uint64_t time, page_visit* page) {
    uint64_t scratch = 0;
    const char* label;
    if (settings.GroupURL && (label = group_match(settings.GroupURL, rec.request))) {
        label_buffer g(label);
        insert_failed(add_url(g.text, node_group, 1, &scratch, 0, 0, bytes), con_unode_error, g.text);
    }
    if (settings.GroupSite && (label = group_match(settings.GroupSite, rec.host))) {
        label_buffer g(label);
        insert_failed(add_site(g.text, node_group, 1, file200, &scratch, 0, bytes, time, nullptr, &site_table, page),
                      con_hnode_monthly_error, g.text);
    } else if (settings.GroupDomains > 0 && address_kind(rec.host) == address_name) {
        // The last GroupDomains + 1 labels, or the whole host when it has fewer.
        const char* host = rec.host;
        const char* start = host;
        int dots = 0;
        for (const char* p = host + std::strlen(host); p > host;) {
            if (*--p == '.' && ++dots == settings.GroupDomains + 1) {
                start = p + 1;
                break;
            }
        }
        char domain[sizeof(rec.host)];
        set_text(domain, start);
        insert_failed(add_site(domain, node_group, 1, file200, &scratch, 0, bytes, time, nullptr, &site_table, page),
                      con_hnode_monthly_error, domain);
    }
    if (settings.GroupReferrer && (label = group_match(settings.GroupReferrer, rec.referrer))) {
        label_buffer g(label);
        insert_failed(add_referrer(g.text, node_group, 1, &scratch), con_rnode_error, g.text);
    }
    if (settings.GroupAgent && (label = group_match(settings.GroupAgent, rec.user_agent))) {
        label_buffer g(label);
        insert_failed(add_agent(g.text, node_group, 1, &scratch), con_anode_error, g.text);
    }
    if (settings.GroupUser && (label = group_match(settings.GroupUser, rec.user))) {
        label_buffer g(label);
        insert_failed(add_user(g.text, node_group, 1, file200, &scratch, 0, bytes, time, page != nullptr),
                      con_inode_error, g.text);
    }
}

}  // namespace

void prepare_record_processing() {
    if (!url_class_ready) build_url_class();
}

void normalise_record(log_record& rec, prepare_notes* notes) {
    // Built at start-up, before a second thread prepares records; a caller
    // that never started the pipeline has them built here.
    if (!url_class_ready) build_url_class();
    notes->count = 0;
    request_to_url(rec, notes);
    clean_referrer(rec);
    if (settings.MangleAgents != 0) mangle_agent(rec.user_agent);
    cut_field(rec.referrer, referrer_keep, con_trunc_referrer, notes);
    cut_field(rec.request, url_keep, con_trunc_request, notes);
    clean_agent(rec);
    clean_user(rec);
}

prepared_fields prepare_fields(log_record& rec, bool check_hosts, prepare_notes* notes) {
    prepared_fields f{};
    normalise_record(rec, notes);
    if (check_hosts) check_host(rec, nullptr);
    f.host_checked = check_hosts;
    f.page = is_page(rec.request);
    // The search words come from the referrer as logged: the referrer count
    // later writes "- (Direct Request)" over one that begins with "-".
    if (f.page && settings.TopSearch != 0) {
        char words[search_limit + 1];
        if (search_string_of(rec.search_words, rec.referrer, words)) {
            std::memcpy(rec.search_words, words, std::strlen(words) + 1);
            f.search = true;
        }
    }
    return f;
}

void print_prepare_notes(const prepare_notes& notes, uint64_t record_number) {
    for (int i = 0; i < notes.count; ++i) {
        switch (notes.kind[i]) {
            case prepare_notes::field_cut:
                std::fprintf(stderr, "%s [%llu]\n", notes.message[i], static_cast<unsigned long long>(record_number));
                break;
            case prepare_notes::url_converted:
                std::fprintf(stderr, "Converted URL '%s' to '/'\n", notes.debug_url);
                break;
            case prepare_notes::url_invalid:
                std::fprintf(stderr, "Invalid URL: '%s'\n", notes.debug_url);
                break;
        }
    }
}

process_code count_record(log_record& rec, const prepared_fields& fields, bool host_unchanged) {
    prefetch_record_nodes();
    if (filtered_out(rec)) {
        forget_record_names();
        return record_ignored;
    }
    vouch_prefetched_names(host_unchanged);

    month_totals_rec& m = month_totals;
    const int status = rec.status;
    const bool file = status == 200 || status == 206;
    const bool file200 = status == 200;
    const double bytes = double(rec.bytes);
    const uint64_t time = run_state.record_timestamp;
    char* url = rec.request;

    ++m.response_counts[response_index(status)];

    const bool page = fields.page;
    page_visit visit{url};
    page_visit* const page_of = page ? &visit : nullptr;

    if (status == 200 || status == 206 || status == 304) {
        insert_failed(add_url(url, node_normal, 1, &m.total_urls, 0, 0, bytes), con_unode_error, url);
        insert_failed(add_user(rec.user, node_normal, 1, file, &m.total_users, 0, bytes, time, page),
                      con_inode_error, rec.user);
    }
    if (settings.TopReferrers != 0 && rec.referrer[0] != '\0')
        insert_failed(add_referrer(rec.referrer, node_normal, 1, &m.total_referrers), con_rnode_error, rec.referrer);
    // The agent goes before the sites (the tables do not depend on each
    // other), so that the site nodes warmed up front have time to arrive.
    if (settings.TopAgents != 0 && rec.user_agent[0] != '\0')
        insert_failed(add_agent(rec.user_agent, node_normal, 1, &m.total_agents), con_anode_error, rec.user_agent);
    insert_failed(add_site(rec.host, node_normal, 1, file, &m.cur_day_sites, 0, bytes, time, nullptr,
                           &daily_site_table, page_of),
                  con_hnode_daily_error, rec.host);
    insert_failed(
        add_site(rec.host, node_normal, 1, file, &m.total_sites, 0, bytes, time, nullptr, &site_table, page_of),
        con_hnode_monthly_error, rec.host);

    // The month cycle keeps day numbers outside 1..31 out; the arrays are
    // guarded all the same.
    const int d = m.day - 1, h = m.hour;
    const bool day_ok = d >= 0 && d < 31, hour_ok = h >= 0 && h < 24;
    ++m.total_hits;
    ++m.cur_hour_hits;
    m.total_bytes += bytes;
    if (day_ok) {
        ++m.daily_hits[d];
        m.daily_bytes[d] += bytes;
    }
    if (hour_ok) {
        ++m.hourly_hits[h];
        m.hourly_bytes[h] += bytes;
    }
    if (file200) {
        ++m.total_files;
        if (day_ok) ++m.daily_files[d];
        if (hour_ok) ++m.hourly_files[h];
    }
    if (page) {
        ++m.total_pages;
        if (day_ok) ++m.daily_pages[d];
        if (hour_ok) ++m.hourly_pages[h];
        if (settings.TopSearch != 0 && fields.search) count_search_string(rec.search_words);
    }

    count_groups(rec, file200, bytes, time, page_of);
    forget_record_names();
    return record_counted;
}
