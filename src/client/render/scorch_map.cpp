/*
 * Folds burn records into two packed bit arrays, a 2-bit level and a presence bit per column,
 * keeping the strongest level seen, so the order of the records does not matter.
 */
#include "client/render/scorch_map.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::render {
namespace {

struct GroundCover {
    std::optional<voxel_core::BlockId> ids[4];
};

const GroundCover& ground_cover() {
    // The names are looked up once, on the first call. A name without a block leaves an empty
    // entry, which matches nothing.
    static const GroundCover cover{{voxel_core::block_id_by_name("grass"), voxel_core::block_id_by_name("grass_lush"),
                                    voxel_core::block_id_by_name("grass_dry"), voxel_core::block_id_by_name("moss")}};
    return cover;
}

bool burns_visibly(std::uint16_t block) {
    const GroundCover& c = ground_cover();
    return std::any_of(std::begin(c.ids), std::end(c.ids), [&](const auto& id) { return id && *id == block; });
}

}  // namespace

std::uint8_t scorch_level(std::uint8_t strongest) {
    // 64 gives 1.004 and so level 1, 96 gives 1.506 and so 2, 160 gives 2.51 and so 3; 255 would
    // give 4 and is capped.
    const float l = std::round(static_cast<float>(strongest) / 191.25f * 3.0f);
    return static_cast<std::uint8_t>(std::min(l, 3.0f));
}

void ScorchMap::add(const BurnSample& s) {
    if (s.column >= voxel_core::CHUNK_COLUMNS || s.tag[0] != 2 || s.tag[1] != 3 || !burns_visibly(s.block)) return;
    const std::uint8_t m = *std::max_element(s.intensity.begin(), s.intensity.end());
    if (m < 64) return;
    const std::uint8_t l = std::max(level(s.column), scorch_level(m));
    // Column 37 has its level in bits 10 and 11 of word 1 and its presence in bit 37 of word 0.
    const std::uint32_t shift = 2 * (s.column % 32);
    std::uint64_t& word = levels[s.column / 32];
    word = (word & ~(std::uint64_t{3} << shift)) | (std::uint64_t{l} << shift);
    presence[s.column / 64] |= std::uint64_t{1} << (s.column % 64);
}

// The column must be below 1024, as nothing here checks it.
std::uint8_t ScorchMap::level(std::uint32_t column) const {
    return static_cast<std::uint8_t>((levels[column / 32] >> (2 * (column % 32))) & 3u);
}

bool ScorchMap::present(std::uint32_t column) const { return ((presence[column / 64] >> (column % 64)) & 1u) != 0; }

}  // namespace client::render
