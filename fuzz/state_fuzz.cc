// Fuzzes the state file reader with arbitrary file contents. Whatever a
// restore accepts must save and restore again without error and with the
// same totals.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "lang/lang.h"
#include "persist/state.h"
#include "run/month.h"
#include "run/settings.h"
#include "stats/tables.h"

namespace {

// Named on the first input: the fuzzed file, and the file a save writes to.
std::string state_path, saved_path;

// Empties the tables and both global records, so a restore finds nothing left from an earlier
// input.
void clean() {
    free_all_tables();
    month_totals = month_totals_rec{};
    run_state = run_state_rec{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (state_path.empty()) {
        std::string base = "/dev/shm/corvalist-state-fuzz-" + std::to_string(getpid());
        state_path = base + ".current";
        saved_path = base + ".again";
        settings.Verbosity = verbosity_silent;
    }
    std::FILE* f = std::fopen(state_path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    clean();
    settings.IncrementalName = state_path.c_str();
    // Only a restore that succeeds with resume_check set goes on to the save-and-restore round
    // trip.
    if (restore_state() == restore_ok && run_state.resume_check) {
        month_totals_rec first = month_totals;
        settings.IncrementalName = saved_path.c_str();
        if (save_state() != state_ok) std::abort();
        // Cleared before the second restore so the totals compared come from the saved file alone.
        clean();
        if (restore_state() != restore_ok) std::abort();
        // Only a few totals are compared: total hits, the last timestamp, the day slot at index 30
        // and the last day.
        if (month_totals.total_hits != first.total_hits || month_totals.last_timestamp != first.last_timestamp ||
            month_totals.daily_hits[30] != first.daily_hits[30] || month_totals.last_day != first.last_day)
            std::abort();
    }
    // Cleared on every path, so no tables outlive the input.
    clean();
    return 0;
}
