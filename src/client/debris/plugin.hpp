#pragma once
// The debris drawing: every valid body the server replicates to this client is
// meshed on the async compute pool (16 at a time), drawn with the shared block
// material along its delayed pose track, and kept for at most 150 ms after the
// server removed it, less once the chunks showing its landing are meshed.
// Added from the client's main assembly, after the chunk render plugin.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/app.hpp"
#include "engine/tasks.hpp"
#include "renderer/assets.hpp"

namespace client::debris {

inline constexpr std::size_t MAX_DEBRIS_TASKS = 16;
inline constexpr std::chrono::milliseconds RETIRE_AFTER{150};

inline constexpr const char* TRACK_DEBRIS_BODIES = "client::debris::track_debris_bodies";
inline constexpr const char* MESH_AND_SPAWN_DEBRIS = "client::debris::mesh_and_spawn_debris";

// Component of each drawn body.
struct DebrisVisual {
    std::uint32_t id = 0;
};

struct DebrisEntry {
    std::uint32_t id = 0;
    std::optional<engine::Entity> visual;
};

struct RetiringVisual {
    engine::Entity visual;
    std::uint32_t id = 0;
    std::chrono::nanoseconds removed_at{0};
};

struct DebrisMeshTask {
    engine::Entity body;
    engine::Task<std::optional<renderer::MeshData>> task;
};

// Resource.
struct DebrisRender {
    std::deque<engine::Entity> queue;  // oldest first
    std::vector<DebrisMeshTask> in_flight;
    std::vector<RetiringVisual> retiring;
    std::unordered_map<engine::Entity, DebrisEntry> bodies;
    std::uint32_t still_frames = 0;
    std::uint32_t rejected = 0;
    bool moved = false;
    // Beyond the first few, invalid shapes are summed up once a second: a faulty server cannot
    // flood the log.
    std::uint32_t rejected_unlogged = 0;
    std::chrono::nanoseconds rejected_logged_at{0};
};

// Invalid shapes logged one by one before the once-a-second summary takes over.
inline constexpr std::uint32_t REJECTS_LOGGED_EACH = 16;
inline constexpr std::chrono::seconds REJECT_SUMMARY_EVERY{1};

void track_debris_bodies(engine::World& world);
void mesh_and_spawn_debris(engine::World& world);
void pose_debris_visuals(engine::World& world);
void retire_debris_visuals(engine::World& world);
void count_still_frames(engine::World& world);

// Takes the id out of the chunk side's set unless a body or a retiring visual still carries it.
void release_debris_id(const DebrisRender& render, engine::World& world, std::uint32_t id);

struct DebrisPlugin {
    std::string_view name() const { return "client::debris::DebrisPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::debris
