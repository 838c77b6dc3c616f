#pragma once
// The save at shutdown, in the tick that carries the stop: the region writes still running are
// awaited, every changed region is written on the main thread, then clock.json and level.json;
// the outcome goes into the save statistics and a failure ends the process with code 1.
#include <string>
#include <string_view>

#include "engine/app.hpp"
#include "server/world/columns.hpp"

namespace server::persistence {

// The names of the systems this header's code adds.
inline constexpr std::string_view AUTOSAVE_REGIONS = "server::autosave_regions_system";

// The hash text of the world's edited chunks, each with the fluid cells it would be saved with.
std::string edited_chunks_hash_text(const server::world::World& chunks);

// Last, before the metrics report.
void final_save_regions_system(engine::World& world);

// The final save, before the exit in the same frame.
struct FinalSavePlugin {
    std::string_view name() const { return "server::persistence::FinalSavePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::persistence
