#pragma once
// What a creature asks of the ground: solid blocks, still water, standing places, loaded areas.
// Water comes from the generated still water; a fluid store would answer here once it exists.
#include <cstdint>
#include <optional>

#include "server/world/columns.hpp"

namespace server::creatures {

// None when the block's chunk is not loaded.
std::optional<bool> solid_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z);
// An unloaded chunk counts as solid.
bool blocked_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z);
bool wet_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z);
bool fire_at(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z);

enum Verdict : std::uint8_t { NO_PLACE = 0, DRY = 1, WET = 2, FIRE = 3, UNLOADED = 4 };
// Standing on (x, y - 1, z) with `headroom` free cells from y up.
Verdict ground_probe(const world::World& w, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t headroom);

// The 3 x 3 chunk columns around the position's chunk, at its layer and the layer of the block
// below it, are all loaded.
bool area_loaded(const world::World& w, float x, float y, float z);

// The stamp of the 3 x 3 chunk columns around the position; it changes when one is stamped.
std::uint64_t neighbourhood_stamp(const world::World& w, float x, float z);

// The block of a float coordinate, saturating (NaN gives 0).
std::int32_t block_of(float v);

}  // namespace server::creatures
