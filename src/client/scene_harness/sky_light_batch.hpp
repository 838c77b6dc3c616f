#pragma once
// The sky levels of many cells at once, the same answers `compute_sky_light` gives one cell at a
// time. The one-cell search floods up to 14 steps from each cell; a view's cells share most of
// their neighbourhoods, so here the cells open to the sky are grown instead, 14 steps at once over
// one bit grid about all the cells, and each cell's level is the step that first reaches it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/light_model.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

// One answer a cell, in order: none while a chunk column about the cell is not all loaded.
std::vector<std::optional<std::uint8_t>> sky_light_batch(SkyLightWorkspace& ws, const game::mirror::ClientWorld& world,
                                                         std::span<const glm::ivec3> cells);

}  // namespace client::scene_harness
