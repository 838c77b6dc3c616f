#pragma once
// Fires seen from afar: the forest fire 160 m farther back must still glow inside its bounds by
// night and raise a tall grey column by day, and seen close its front must show flames along its
// width with smoke over them; the fire some 600 m out, which the server lists beyond the loaded
// chunks, must glow by night and raise its column by day.
#include <string_view>

#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_measures.hpp"

namespace client::scene_harness {

// The share of the frame's pixels that glow (R - B >= 40, luma >= 120/255) inside the screen
// rectangle of the box grown by 10 m sideways and 12 m up and down; NaN when a corner of the
// grown box is not in front or the frame is empty.
double glow_share(const FireCheckContext& ctx, const WorldBox& box);

bool owns_far_fire_scene(std::string_view scene);
void far_fire_checks(const FireCheckContext& ctx, CheckSink& sink);
bool owns_glow_scene(std::string_view scene);
void glow_checks(const FireCheckContext& ctx, CheckSink& sink);

}  // namespace client::scene_harness
