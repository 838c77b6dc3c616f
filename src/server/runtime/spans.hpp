#pragma once
// The named timing spans of the server tick. Every per-span array of the server (the runner's
// sample series, the worst-tick totals) is laid out in this order.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/world.hpp"
#include "platform/clock.hpp"
#include "server/runtime/runner.hpp"

namespace server::runtime {

enum class Span : std::uint8_t {
    Physics, Fluid, Structural, Colliders, Replication, Breaks, Schedule, Impacts, Blast, Fire, Lod,
    CollidersTouch, CollidersInsert, CollidersSeams, CollidersCover, CollidersDrop, DebrisVisibility,
    CopyPoses, AutosaveScan, AutosaveCopy, SeaEncode, FluidPrepare, FluidPhase1, FluidPhase2,
    FluidWindow, FluidSurface, FluidReach, FluidRevert, FluidWake, FluidCompact, Buoyancy, Players,
    Streaming, ChunkPoll, SimRegions, StructuralJobs, StructuralCommit, Admit, Slowdown, FluidSend,
    ImpactWait, Creatures, CreatureMaterialise, CreatureVisibility, NetReceive, NetSend, Weather,
    WeatherJoin, Lightning,
};

inline constexpr std::size_t SPAN_COUNT = 49;
static_assert(SPAN_COUNT == runtime::PHASE_LISTS);

struct SpanInfo {
    std::string_view name;
    // Counted spans are disjoint pieces of the tick; the others break a counted one down
    // further or overlap it, so adding them would count time twice.
    bool counted;
};

inline constexpr std::array<SpanInfo, SPAN_COUNT> SPANS = {{
    {"physics_ms", true},
    {"fluid_ms", true},
    {"structural_ms", true},
    {"colliders_ms", true},
    {"replication_ms", true},
    {"breaks_ms", true},
    {"schedule_ms", true},
    {"impacts_ms", true},
    {"blast_ms", true},
    {"fire_ms", true},
    {"lod_ms", true},
    {"colliders_touch_ms", false},
    {"colliders_insert_ms", false},
    {"colliders_seams_ms", false},
    {"colliders_cover_ms", false},
    {"colliders_drop_ms", false},
    {"debris_visibility_ms", true},
    {"copy_poses_ms", true},
    {"autosave_scan_ms", true},
    {"autosave_copy_ms", true},
    {"sea_encode_ms", false},
    {"fluid_prepare_ms", false},
    {"fluid_phase1_ms", false},
    {"fluid_phase2_ms", false},
    {"fluid_window_ms", false},
    {"fluid_surface_ms", false},
    {"fluid_reach_ms", false},
    {"fluid_revert_ms", false},
    {"fluid_wake_ms", false},
    {"fluid_compact_ms", false},
    {"buoyancy_ms", true},
    {"players_ms", true},
    {"streaming_ms", true},
    {"chunk_poll_ms", true},
    {"simregions_ms", true},
    {"structural_jobs_ms", false},
    {"structural_commit_ms", false},
    {"admit_ms", true},
    {"slowdown_ms", true},
    {"fluid_send_ms", false},
    {"impact_wait_ms", false},
    {"creatures_ms", true},
    {"creature_materialise_ms", true},
    {"creature_visibility_ms", true},
    {"net_receive_ms", true},
    {"net_send_ms", true},
    {"weather_ms", true},
    {"weather_join_ms", false},
    {"lightning_ms", true},
}};

constexpr std::size_t span_index(Span s) { return static_cast<std::size_t>(s); }
constexpr std::string_view span_name(Span s) { return SPANS[span_index(s)].name; }

// Appends the milliseconds since `start_ns` (platform::monotonic_ns) to the span's series, when
// the world keeps the timings.
inline void record_span_since(engine::World& world, Span s, std::int64_t start_ns) {
    if (auto* t = world.get_resource_mut<SimTimings>())
        t->phase_ms[span_index(s)].push_back(
            static_cast<float>(static_cast<double>(std::max<std::int64_t>(platform::monotonic_ns() - start_ns, 0)) / 1e6));
}

static_assert(span_index(Span::Lightning) == SPAN_COUNT - 1);
static_assert(span_index(Span::NetReceive) == runtime::PHASE_NET_RECEIVE);
static_assert(span_index(Span::NetSend) == runtime::PHASE_NET_SEND);
static_assert(span_index(Span::Impacts) == runtime::PHASE_IMPACTS);

}  // namespace server::runtime
