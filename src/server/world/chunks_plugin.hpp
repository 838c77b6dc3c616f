#pragma once
// The world's chunks on demand: client views (kept by the stream) request them and load tasks
// bring them in.
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/app.hpp"

namespace server::world {

// The names of the systems this header's code adds.
inline constexpr std::string_view MATERIALISE = "server::materialise_system";
inline constexpr std::string_view MATERIALISE_TASKS_SPAWN = "server::materialise_tasks_spawn";

// The tick's change record, and the load systems in the update (world::MATERIALISE polls,
// MATERIALISE_TASKS_SPAWN spawns).
// Saved chunks are read from the region files of the world folder; without one every chunk
// is generated.
struct ChunksPlugin {
    std::optional<std::filesystem::path> world_folder;

    std::string_view name() const { return "server::world::ChunksPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::world
