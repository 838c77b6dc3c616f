#pragma once
// The blast family: one explosion of the flat fire world, over the column (0, 0) with its ground
// tops at 65, seen in its scenes: the fireball is bright, the flash lights the ground around it
// and fades, and it leaves a dark scorch. "blast-flash-0" is only read, as the flash's early shot.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

// Pixels of every second row and column whose view ray lands on a ground top (y 64) at a
// horizontal distance in [lo, hi) from the blast's axis, as y * width + x in visiting order.
std::vector<std::uint64_t> ground_ring_samples(const FireCheckContext& ctx, float lo, float hi);

// The count and the mean luma (gamma, or `linear`) over the ring's pixels; 0 and 0 for none.
std::pair<std::size_t, double> ring_mean_luma(std::span<const std::uint8_t> pixels, std::span<const std::uint64_t> ring,
                                              bool linear);

bool owns_blast_scene(std::string_view scene);
void blast_checks(const FireCheckContext& ctx, CheckSink& sink);

}  // namespace client::scene_harness
