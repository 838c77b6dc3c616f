#pragma once
// What river water lies under a map column: the generated piece there and, when the network
// holds it, its record.
#include <cstdint>

#include "base/json/value.hpp"
#include "server/fluids/state/reaches.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace server::fluids {

// {none: true} | {id, natural: true} | {id, s, c0, q, stage, out, coupled, pending, ema, chunks}.
base::json::Value reach_status(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, const ReachWorld& reaches,
                               std::uint64_t tick, std::int32_t x, std::int32_t z);

}  // namespace server::fluids
