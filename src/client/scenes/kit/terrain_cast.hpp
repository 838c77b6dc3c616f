#pragma once
// The two ray casts the outdoor checks ask what a pixel shows with. `terrain_ray_cast` stops at
// the solid cells of the loaded chunks' solid masks and, over ground no chunk covers, below the
// far terrain's relief column height; `world_ray_cast` stops at solid block kinds read cell by
// cell (ids past the block table solid, air, fire and torch not, unloaded chunks passed through).
// Both walk `walk_cells`, so they step, break ties and measure distances alike. They only read
// the world and the far tiles; each call keeps a one-chunk cache of its own.
#include <glm/glm.hpp>

#include "client/scenes/kit/grid_walk.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/lod_store.hpp"

namespace client::scenes::kit {

// `length` bounds the distance along the unit direction at which a cell may still be entered;
// keep it well under 2^24, where the walk's single-precision boundaries stop advancing.
RayHit terrain_ray_cast(glm::vec3 origin, glm::vec3 direction, float length, const game::mirror::ClientWorld& world,
                        const game::mirror::LodStore* far_tiles);

RayHit world_ray_cast(glm::vec3 origin, glm::vec3 direction, float length, const game::mirror::ClientWorld& world);

}  // namespace client::scenes::kit
