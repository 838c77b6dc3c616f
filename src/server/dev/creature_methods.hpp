#pragma once
// The seven creature methods: spawn a herd, list and read creatures, clear herds in a box, set
// the tier anchor, run the developer threat and switch the senses off.
#include <optional>
#include <string_view>
#include <utility>

#include "game/devbridge/registry.hpp"

namespace server::dev {

game::devbridge::MethodTable creature_methods();

// "<16 hex digits>:<index>", as the creature methods read a creature id.
std::optional<std::pair<std::uint64_t, std::uint8_t>> parse_creature_id(std::string_view text);

}  // namespace server::dev
