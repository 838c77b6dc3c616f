/*
 * Maps between layer slots, their names and their source files. A slot is a position in the name
 * table, found by a linear search for an exact match.
 */
#include "client/materials/layer_names.hpp"

#include <string>

namespace client::materials {

// The order is the data: LAYER_ROWS in layer_params.cpp is indexed by the same positions, so
// inserting or moving a name means moving its row too. Too few names would still compile and leave
// empty ones at the end.
const std::array<std::string_view, LAYER_COUNT> LAYER_NAMES{
    "stone",        "dirt",        "grass",         "sand",           "gravel",
    "planks",       "bricks",      "cobblestone",   "bark",           "tree_end",
    "leaves",       "snow",        "ice",           "clay",           "mud",
    "stone_bricks", "deepslate",   "sandstone",     "polished_stone", "concrete",
    "moss",         "tnt_side",    "tnt_top",       "spring_top",     "spring_side",
    "drain_top",    "drain_side",  "lantern",       "glow_crystal",   "magma",
    "granite",      "tuff",        "dripstone",     "coal_ore",       "copper_ore",
    "iron_ore",     "gold_ore",    "diamond_ore",   "red_sand",       "red_sandstone",
    "salt_crust",   "grass_lush",  "grass_dry",     "leaves_dry",     "red_earth",
    "pale_dirt",    "birch_bark",
};

// Returns nullopt for an unknown name, so callers must test the result before indexing.
std::optional<std::size_t> layer_index(std::string_view name) {
    for (std::size_t i = 0; i < LAYER_NAMES.size(); ++i) {
        if (LAYER_NAMES[i] == name) return i;
    }
    return std::nullopt;
}

std::filesystem::path layer_channel_path(const std::filesystem::path& asset_root,
                                         std::string_view layer, std::string_view channel) {
    std::string file(channel);
    file += ".jpg";
    return asset_root / "blocks" / std::filesystem::path(std::string(layer)) / file;
}

}  // namespace client::materials
