#pragma once
// How long the start-up took before the command line was read, kept once per
// process for the window set-up to log.
#include <cstdint>
#include <optional>

namespace client::app {

struct StartupRecord {
    float elapsed_ms = 0.0f;
    std::uint8_t updater_flag = 0;
    friend bool operator==(const StartupRecord&, const StartupRecord&) = default;
};

// The first write wins; false for every later one.
bool write_startup_record(StartupRecord record);
std::optional<StartupRecord> startup_record();

}  // namespace client::app
