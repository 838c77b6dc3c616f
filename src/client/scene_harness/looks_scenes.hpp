#pragma once
// The set-up of the scenes that judge block materials on the flat fixture: their own blocks
// written over the generated ground as its chunks arrive.
#include <string_view>

#include "client/scene_harness/block_list.hpp"
#include "engine/app.hpp"

namespace client::scene_harness {

// "colours": ten 2x2 patches of ground and wall blocks in the ground layer (y 64), five to a
// row, patch k at x 3(k mod 5) - 7 and z 3(k div 5) - 3.
BlockList colour_patch_blocks();

// Adds the looks scene's blocks and the system that keeps them in the world; nothing for a
// scene that is not one of them.
void add_looks_scene(engine::App& app, std::string_view scene);

}  // namespace client::scene_harness
