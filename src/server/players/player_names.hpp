#pragma once
// Display names: the rule a chosen name must follow, and uniqueness among the connected players.
#include <string>
#include <string_view>

#include "engine/world.hpp"

namespace server::players {

inline constexpr std::size_t MAX_NAME_BYTES = 16;

// 1 to 16 bytes, each an ASCII letter, digit, '-' or '_'.
bool valid_player_name(std::string_view name);

// Whether a session other than `asking` holds exactly this name (case matters).
bool name_taken_by_other(const engine::World& world, std::string_view name, engine::Entity asking);

// The name itself when free, else the first free of "name#2", "name#3", ...
std::string unique_player_name(const engine::World& world, std::string_view name, engine::Entity asking);

}  // namespace server::players
