/*
 * Keeps one flat record of a session's counts and measurements. It has no methods and no locking
 * of its own: code that holds the record changes the fields directly, and all of them start at
 * zero or empty.
 */
#pragma once
// What the client's session receivers count; read by the HUD, telemetry and run reports.
#include <cstdint>
#include <optional>
#include <vector>

namespace game::mirror {

// Resource; counters only grow during a run.
struct ClientNetStats {
    std::uint32_t chunks_received = 0;
    // A byte total can pass 4 GiB in a long run, where 32 bits would wrap back to 0.
    std::uint64_t chunk_bytes_received = 0;
    std::uint32_t decode_errors = 0;
    std::uint32_t deltas_received = 0;
    std::uint32_t deltas_ignored = 0;

    std::uint32_t edits_sent = 0;
    std::uint32_t edits_acked = 0;
    std::uint32_t edits_rejected = 0;
    std::uint32_t edits_fell = 0;
    std::uint32_t edit_timeouts = 0;
    std::uint32_t pours_sent = 0;
    std::uint32_t pours_acked = 0;
    std::uint32_t pours_rejected = 0;

    std::uint32_t lod_msgs = 0;
    std::uint64_t lod_bytes = 0;
    std::uint32_t lod_tiles = 0;
    std::uint32_t lod_rejected = 0;

    // Empty until a time is stored, so "not loaded yet" differs from a load of 0 seconds.
    std::optional<double> load_seconds;
    std::uint32_t fluid_frames = 0;
    // Single samples and not a sum, so a reader can still work out a median or a percentile.
    std::vector<float> edit_rtt_ms;
    std::uint32_t script_edits_rejected = 0;
    std::uint32_t script_edits_held = 0;
    std::uint32_t chat_sent = 0;

    std::uint32_t corrections_gt_1cm = 0;
    std::uint32_t corrections_gt_5cm = 0;
    std::uint32_t corrections_gt_2m = 0;
    float max_correction_m = 0.0f;
    std::uint32_t swim_ticks = 0;
    std::uint32_t boat_ticks = 0;
    std::uint32_t pushed_ticks = 0;

    std::uint32_t remote_moves = 0;
    std::uint32_t debris_shapes = 0;
    std::uint32_t debris_poses = 0;
    std::uint32_t creatures_new = 0;
    std::uint32_t creatures_rejected = 0;
    std::uint32_t weather_msgs = 0;
    std::uint32_t weather_dropped = 0;
    std::uint32_t far_fire_msgs = 0;
    std::uint32_t far_fires_rejected = 0;

    std::uint32_t chat_msgs = 0;
    std::uint64_t fx_bytes = 0;
    std::uint32_t fx_events = 0;
    std::uint32_t fx_unknown = 0;
    std::uint32_t fx_culled = 0;
    std::uint32_t fx_ignored = 0;
};

}  // namespace game::mirror
