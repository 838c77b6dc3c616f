#pragma once
// The ember family, over the night fire's recorded frames: enough small bright warm sparks fly
// clear of the flames, and in enough frames one is seen low over the grass beside the fire
// (embers that fell and bounced). The flames of each frame are its samples against the view
// drawn under --disable firefx.
#include <cstdint>
#include <span>
#include <string_view>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

struct FireSequence;

bool owns_ember_scene(std::string_view scene);
void ember_checks(const FireCheckContext& ctx, CheckSink& sink);

// The blobs and bounce lines over the sequence, against the view without fire effects.
void ember_lines(const FireCheckContext& ctx, CheckSink& sink, const FireSequence& sequence,
                 std::span<const std::uint8_t> reference);

}  // namespace client::scene_harness
