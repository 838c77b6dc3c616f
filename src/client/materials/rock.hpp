#pragma once
// Rock layers: flatter normals before the arrays are built, and roughness
// raised in the mip levels where the normals inside a footprint disagree.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "client/materials/layer_sources.hpp"

namespace client::materials::prepare {

inline constexpr std::array<std::string_view, 12> ROCK_LAYERS{
    "stone",     "cobblestone", "deepslate", "stone_bricks", "granite",  "tuff",
    "dripstone", "coal_ore",    "copper_ore", "iron_ore",    "gold_ore", "diamond_ore"};

// Halves the slope of one level-0 normal map in place.
void flatten_rock_normals(Texels& normal);

// Raises byte G of levels 1.. of one arm layer chain (side `size`) from the
// spread of the layer's level-0 normals.
void rough_rock_mips(std::span<const std::uint8_t> normal_level0, std::uint32_t size, std::span<std::uint8_t> arm_chain);

}  // namespace client::materials::prepare
