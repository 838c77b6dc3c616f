#pragma once
// What a client's ClientSettings and ChunkAck messages leave on its session beyond the
// stream account: the spectator flag and the count of what was ignored or corrected.
#include <cstdint>

namespace server::settings {

struct SettingsSession {
    bool spectator = false;
    // Repeated settings, clamped far-terrain horizons and protocol hashes after join.
    std::uint32_t ignored_messages = 0;
    // Acknowledgements of more chunk frames than were sent.
    std::uint32_t ack_faults = 0;
};

}  // namespace server::settings
