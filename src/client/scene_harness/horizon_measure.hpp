#pragma once
// The "horizon" scene's far view: whether sky shows under the terrain's silhouette, and how far
// out the far terrain the client shows reaches against the configured horizon. The runner
// writes the measure as one JSON line beside the capture and judges it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "game/mirror/lod_store.hpp"

namespace client::scene_harness {

struct HorizonMeasure {
    double horizon_gap = 0.0;             // share of the pixels under the silhouette in the sky's colour
    std::uint64_t silhouette_columns = 0;  // image columns with a silhouette
    float farthest_lod_m = 0.0f;          // horizontal, to the farthest far column within reach
    std::uint16_t horizon_m = 0;          // echoed
};

// One far tile as the measure reads it: key and its 1024 column height bytes (top = byte - 63).
struct ShownFarTile {
    std::uint8_t level = 1;
    std::int32_t x = 0, z = 0;
    std::span<const std::uint8_t> heights;
};

HorizonMeasure horizon_measure(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                               std::span<const ShownFarTile> tiles, glm::vec3 camera, std::uint16_t horizon_m);

// The store's tiles as the measure reads them; they borrow the store.
std::vector<ShownFarTile> shown_far_tiles(const game::mirror::LodStore& store);

// {"horizon_m": .., "horizon_gap": .. (6 decimals), "silhouette_columns": .., "farthest_lod_m": .. (1 decimal)} and a line end.
std::string horizon_json_line(const HorizonMeasure& m);

// Fewer than 64 columns, more than 1 % sky under the silhouette, or far terrain short of 0.95 of the horizon.
std::optional<std::string> horizon_verdict(const HorizonMeasure& m);

}  // namespace client::scene_harness
