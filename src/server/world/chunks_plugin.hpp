#pragma once
// The world's chunks on demand: client views request them, load tasks bring them in, and a
// client whose session ends lets go of its view.
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/app.hpp"

namespace server::world {

inline constexpr std::string_view VIEW_REFRESH_SYSTEM = "server::world::view_refresh_system";

// The load systems run in the update under the assembly's names (system_names::MATERIALISE
// polls, MATERIALISE_TASKS_SPAWN spawns); the view refresh runs every fixed tick.
// Saved chunks are read from the region files of the world folder; without one every chunk
// is generated.
struct ChunksPlugin {
    std::optional<std::filesystem::path> world_folder;

    std::string_view name() const { return "server::world::ChunksPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::world
