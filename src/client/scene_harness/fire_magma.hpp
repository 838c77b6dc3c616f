#pragma once
// The magma family: the pool of the magma world seen twice, 2 s apart. Its surface churns (the
// brightness under the same view changes between the shots), part of it is dark crust, and bright
// bubbles rise on it that the shots without fire effects lack. The magma pixels are found by
// walking view rays into the scene's world; the values are read from the captures.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "client/scene_harness/fire_checks.hpp"

namespace client::scene_harness {

inline constexpr std::size_t MIN_MAGMA_PIXELS = 100;

// The pixels (y * width + x, ascending) showing magma. Every second pixel of every second row
// walks its view ray; one that ends on a magma block stands for its 2 x 2 block, as far as that
// lies in the image. None without a world.
std::vector<std::size_t> magma_pixels(const FireCheckContext& ctx);

// The churn, crust and bubble lines of the capture over the magma pixels (ascending, as
// `magma_pixels` gives them: the bubbles are looked for in the rows from the first one's to the
// last one's), against the companion shot 2 s earlier (`earlier`) and the two shots without fire
// effects (`main_off`, `earlier_off`). Every capture is RGBA8 at the context's size.
void magma_measures(const FireCheckContext& ctx, CheckSink& sink, std::span<const std::size_t> magma,
                    std::span<const std::uint8_t> earlier, std::span<const std::uint8_t> main_off,
                    std::span<const std::uint8_t> earlier_off);

bool owns_magma_scene(std::string_view scene);
void magma_checks(const FireCheckContext& ctx, CheckSink& sink);

}  // namespace client::scene_harness
