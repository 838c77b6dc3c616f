#pragma once
// The client's own health made visible: the statistics text that F3 shows,
// and the one "client stats:" line written when the app exits.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/world.hpp"
#include "game/mirror/stats.hpp"

namespace client::play {

// Resource: what the drawing features count for the statistics text, each kept by its feature.
struct DrawnCounts {
    std::size_t chunk_meshes = 0;
    std::size_t debris_bodies = 0;
    std::size_t debris_meshes = 0;
};

struct StatsFigures {
    float smoothed_ms = 0.0f;
    std::optional<std::array<float, 3>> position;
    std::size_t chunks = 0;
    std::size_t chunk_meshes = 0;
    std::size_t debris_bodies = 0;
    std::size_t debris_meshes = 0;
    // None while no connection is up: the transport's figure then is a default or a stale one.
    std::optional<float> rtt_s;
};
std::string stats_text(const StatsFigures& f, const game::mirror::ClientNetStats& stats);

// "client stats: ..." with the counters, the tool counts and cpu_cores ("na" when unknown).
std::string client_stats_line(const game::mirror::ClientNetStats& stats, const std::array<std::uint32_t, 3>& tools,
                              const std::string& cpu_cores);
// (user + system) / age with three decimals, or "na".
std::string cpu_cores_text();

// F3 flips the HUD's one statistics text between visible and hidden.
void toggle_stats_text(engine::World& world);

class UpdateStatsText {
public:
    void operator()(engine::World& world);

private:
    float smoothed_ = 0.0f;
    std::chrono::nanoseconds next_{0};
};

class LogClientStats {
public:
    void operator()(engine::World& world);

private:
    bool written_ = false;
};

}  // namespace client::play
