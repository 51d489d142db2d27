// Fuzzes the history reader with arbitrary file contents. The window must
// stay 120 consecutive months, and a written window must read back into a
// file of the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "persist/history.h"
#include "run/settings.h"

namespace {

// Set on the first input and reused after: the file the input is written to, and the file a
// written window goes to.
std::string hist_path, again_path;

std::string slurp(const std::string& path) {
    std::string s;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return s;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (hist_path.empty()) {
        std::string base = "/dev/shm/corvalist-history-fuzz-" + std::to_string(getpid());
        hist_path = base + ".hist";
        again_path = base + ".again";
        settings.Verbosity = verbosity_silent;
        // SOURCE_DATE_EPOCH is set once, before any history is read or written.
        setenv("SOURCE_DATE_EPOCH", "1394014830", 1);
    }
    std::FILE* f = std::fopen(hist_path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    clear_history();
    settings.HistoryName = hist_path.c_str();
    read_history();
    // An empty last slot means no month was taken from the file, so there is nothing more to
    // check.
    if (history[119].year == 0) return 0;
    // Each month index year*12+month must be one more than the one before it: 2013-12 gives 24168,
    // then 2014-01 gives 24169.
    for (int i = 1; i < history_months; ++i)
        if (history[i].year * 12 + history[i].month != history[i - 1].year * 12 + history[i - 1].month + 1)
            std::abort();

    settings.HistoryName = again_path.c_str();
    if (write_history() != history_ok) std::abort();
    std::string first = slurp(again_path);
    // HistoryName still names again_path, so this reads back the file just written, and the second
    // write must give the very same bytes.
    clear_history();
    read_history();
    if (write_history() != history_ok) std::abort();
    if (slurp(again_path) != first) std::abort();
    return 0;
}
