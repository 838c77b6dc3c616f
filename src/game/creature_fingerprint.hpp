#pragma once
// One 64-bit value standing for the whole creature species table in the protocol hash.
#include <cstdint>
#include <span>

#include "life/creature_table.hpp"

namespace game {

std::uint64_t species_fingerprint(std::span<const life::Species> table);

}  // namespace game
