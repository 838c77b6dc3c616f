#pragma once
// The glTF 2.0 binaries: the player, the three creature models, the glider and
// the four placeable objects.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "tools/asset_gen/output.hpp"

namespace tools::asset_gen {

struct ModelSpec {
    std::string_view path;
    std::vector<std::string_view> clips;  // named animations the file carries
    std::vector<std::string_view> nodes;  // named nodes the file carries
};

inline constexpr std::array<std::string_view, 7> PLAYER_CLIPS{"idle", "walk", "run", "swim", "fall", "land", "sit"};
inline constexpr std::array<std::string_view, 5> PLAYER_NODES{"head", "layer_hat", "layer_belt", "layer_helmet",
                                                              "layer_backpack"};
inline constexpr std::array<std::string_view, 5> CREATURE_CLIPS{"Idle", "Walk", "Run", "Graze", "Rest"};
inline constexpr std::array<std::string_view, 2> GLIDER_CLIPS{"Deploy", "Fold"};

// The player, creature and glider files with their clips and nodes.
std::vector<ModelSpec> character_models();

base::Status generate_models(const Output& out, std::size_t workers);

}  // namespace tools::asset_gen
