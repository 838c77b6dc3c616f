#pragma once
// The flame family: flames are volumes (seen from above they cover about as much per burning cell
// as from the side) and their tops differ from cell to cell. Each measure compares a capture with
// the same view drawn under --disable firefx.
#include <string_view>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

bool owns_flame_scene(std::string_view scene);
void flame_checks(const FireCheckContext& ctx, CheckSink& sink);

}  // namespace client::scene_harness
