#pragma once
// The weather at a point from packed tiles and the storm lists of two steps: the one sampling
// that the server's queries and every client compute alike.
#include <cstdint>
#include <span>

#include "weather/grid.hpp"
#include "weather/storms.hpp"

namespace weather {

struct SampleView {
    std::span<const PackedTile> tiles;
    std::span<const PackedStorm> storms_k;     // step K, sorted by id
    std::span<const PackedStorm> storms_next;  // step K + 1, sorted by id
    std::uint32_t K = NO_STEP;
    bool anywhere = false;
};

W sample_w_at(const SampleView& view, float x, float z, std::uint64_t wtick);

}  // namespace weather
