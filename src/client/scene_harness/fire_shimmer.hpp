#pragma once
// The shimmer family: the heat haze cards change the picture inside their screen rectangles by a
// scene's amount on High (and, over the hut, nothing outside them); where no shimmer is wanted or
// below High, switching the haze off changes almost nothing. Flames, their surroundings, smoke and
// sparks take no part in the sums.
#include <string_view>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

bool owns_shimmer_scene(std::string_view scene);
void shimmer_checks(const FireCheckContext& ctx, CheckSink& sink);

}  // namespace client::scene_harness
