#pragma once
// The exposure checks hold the low-sun, night and underwater captures to fixed brightness ranges
// (not washed out, not crushed, no glare from clipped pixels, water's colour), and the sunlit
// sample checks hold the surfaces the sun lights directly to theirs (sunlit grass bright enough,
// no sunlit surface blown out, grass against a low sun not glowing). Each step acts only on the
// scenes it serves, adds its measurement lines to `info` whether it passes or fails and returns
// its failure text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/scene_harness/look_checks.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

// What the outdoor chain's step 3 judges a scene by ("dusk exposure", "sunlit grass", ...); none
// for a scene it leaves alone.
std::optional<std::string_view> exposure_check_name(std::string_view scene);

// Step 3: dusk, night, twilight, sunrise, sun glow, afterglow and underwater exposure, sunlit grass
// and the sunlit 99th-percentile channel. Bit 0 of variant_bits (bloom) lowers the "materials"
// bound from 236 to 235.
std::optional<std::string> exposure_step(std::span<const std::uint8_t> pixels, const SceneView& view,
                                         const game::mirror::ClientWorld& world, std::uint32_t variant_bits,
                                         std::vector<std::string>& info);

// Step 9's "low-angle": under 1 % of the grass tops seen every 4th pixel with a channel of 200 or more.
std::optional<std::string> low_angle_step(std::span<const std::uint8_t> pixels, const SceneView& view,
                                          const game::mirror::ClientWorld& world, std::vector<std::string>& info);

}  // namespace client::scene_harness
