// Dump files. See report/dump.h.
#include "report/dump.h"

#include <cstdio>

#include "lang/lang.h"
#include "report/page.h"
#include "run/month.h"
#include "run/settings.h"

namespace {

using ull = unsigned long long;

// Opens "<DumpPath or .>/<prefix>_YYYYMM.<DumpExtension>"; nullptr when it
// must not or cannot be written (message by open_report_file).
FILE* open_dump(const char* prefix) {
    // With DumpPath unset the file goes to the working directory, and with DumpExtension unset the
    // extension is "tab"; snprintf cuts a name longer than report_name_size short instead of
    // overflowing the buffer.
    char name[report_name_size];
    snprintf(name, sizeof name, "%s/%s_%04d%02d.%s", settings.DumpPath != nullptr ? settings.DumpPath : ".", prefix,
             month_totals.year, month_totals.month, settings.DumpExtension != nullptr ? settings.DumpExtension : "tab");
    return open_report_file(name);
}

}  // namespace

// Writes the optional header line, then one line per entry in the array's current order, which is
// the hits order when the caller sorted the whole array first.
template <class Node>
void write_dump(const report_kind& k, const node_array<Node>& arr) {
    // Checked before open_dump, so an empty kind never opens a file at all.
    if (arr.count == 0) return;
    FILE* out = open_dump(k.file_prefix);
    if (out == nullptr) return;
    // name_label holds the address of a label, read here so that the header uses the label of the
    // language in force.
    const char* name = *k.name_label;
    if (settings.DumpHeader) {
        switch (k.shape) {
            case shape_url: fprintf(out, "%s\t%s\t%s\n", lbl_hits, lbl_kbytes, name); break;
            case shape_wide:
                fprintf(out, "%s\t%s\t%s\t%s\t%s\n", lbl_hits, lbl_files, lbl_kbytes, lbl_visits, name);
                break;
            case shape_narrow: fprintf(out, "%s\t%s\n", lbl_hits, name); break;
        }
    }
    for (uint64_t i = 0; i < arr.count; ++i) {
        const Node* n = arr.items[i];
        // Group entries are skipped, so a dump lists only real entries.
        if (kind_of(n) == node_group) continue;
        switch (k.shape) {
            case shape_url:
                // Only node types with an entries member compile the URL line; for any other type
                // this case writes nothing. This lets the one switch build for all six node types.
                if constexpr (requires { n->entries; })
                    fprintf(out, "%llu\t%.0f\t%s\n", static_cast<ull>(n->hits), n->bytes / 1024.0, n->name);
                break;
            case shape_wide:
                // Only node types with a visits member compile the wide line; for the others this
                // case writes nothing.
                if constexpr (requires { n->visits; })
                    fprintf(out, "%llu\t%llu\t%.0f\t%llu\t%s\n", static_cast<ull>(n->hits),
                            static_cast<ull>(n->files), n->bytes / 1024.0, static_cast<ull>(n->visits), n->name);
                break;
            case shape_narrow: fprintf(out, "%llu\t%s\n", static_cast<ull>(n->hits), n->name); break;
        }
    }
    close_report_file(out);
}

// The template is defined in this file, so each node type used elsewhere needs its own explicit
// instantiation here.
#define CORVALIST_DUMP(Node) template void write_dump<Node>(const report_kind&, const node_array<Node>&);
CORVALIST_DUMP(unode)
CORVALIST_DUMP(hnode)
CORVALIST_DUMP(rnode)
CORVALIST_DUMP(snode)
CORVALIST_DUMP(inode)
CORVALIST_DUMP(anode)
#undef CORVALIST_DUMP
