#pragma once
// The sound log's entries added since a watch last looked, the newest 4096 at most: the watches
// judge what was heard while the run goes on, not from the file written at exit.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "client/sound/log.hpp"

namespace client::watch {

inline constexpr std::size_t LOG_SCAN_WINDOW = 4096;

struct LogScan {
    bool seen = false;
    std::uint32_t last_frame = 0;  // the largest frame scanned
};

// Visits, oldest first, the records whose frame is past the last one scanned (every record on
// the first scan), among the newest LOG_SCAN_WINDOW; a record added late to a frame already
// scanned is never visited.
template <typename Visit>
void scan_new_entries(LogScan& scan, const sound::SoundLog& log, Visit&& visit) {
    const bool seen = scan.seen;
    const std::uint32_t since = scan.last_frame;
    log.for_each_newest(LOG_SCAN_WINDOW, [&](const sound::SoundLogRecord& r) {
        if (seen && r.frame <= since) return;
        scan.last_frame = scan.seen ? std::max(scan.last_frame, r.frame) : r.frame;
        scan.seen = true;
        visit(r);
    });
}

}  // namespace client::watch
