#pragma once
// The light of the chunks around the player kept on the CPU, so that one block edit the
// mirror knows of relights only the cells whose level changes, across chunk borders, and
// hands on only the pages it wrote, where a whole flood of every chunk the edit reaches costs
// many times more. Chunks it does not hold are flooded whole by the page build as before.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "client/light/page_table.hpp"
#include "client/light/sky.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/light/block_light.hpp"
#include "voxel_core/light/light_update.hpp"
#include "voxel_core/light/sky_light.hpp"

namespace client::light {

// Sky level of cell n in byte n / 2, the low nibble for even n: the words of a sky slot before
// the upload turns each nibble into 15 − level.
using SkyPage = std::array<std::uint8_t, SKY_SLOT_BYTES>;

struct HeldLight {
    LightPage block{};
    SkyPage sky{};
};

// One chunk's cells an edit wrote, in runs of eight along x, to be written over what the GPU
// holds of its pages: run k is cells runs[k] .. runs[k] + 7, their block light block[8k ..],
// their sky levels sky[k] (the sky slot's word runs[k] / 8, before the upload's 15 − level).
struct EditedPage {
    ChunkPos pos;
    std::vector<std::uint32_t> runs;  // each once, in no fixed order
    std::vector<std::uint16_t> block;
    std::vector<std::uint32_t> sky;
};

// A block the mirror has changed: its cell, the block before, its column's top before and after.
struct BlockEdit {
    voxel_core::BlockPos pos;
    voxel_core::BlockId was = 0;
    std::int32_t old_top = 0;
    std::int32_t new_top = 0;
};

class EditLight {
public:
    EditLight();

    // Holds the pages of every loaded chunk in the 3 x 3 columns around `centre` (flooding those
    // not held yet) and lets go of the others; the chunks of a partly loaded column are not held.
    void hold_near(const game::mirror::ClientWorld& mirror, ChunkPos centre);
    // Floods a chunk's pages from the mirror as it is now; false when its sky cannot be worked
    // out yet (a column around it partly loaded).
    bool hold(const game::mirror::ClientWorld& mirror, ChunkPos c);
    // A chunk that arrived whole or went: its pages no longer follow the mirror.
    void drop(ChunkPos c) { held_.erase(c); }
    bool holds(ChunkPos c) const { return held_.contains(c); }
    const HeldLight* held(ChunkPos c) const;

    // The cells an edit wrote, by chunk, the mirror already holding the new block; none (and nothing
    // written) when a loaded chunk the edit may reach is not held.
    std::optional<std::vector<EditedPage>> apply(const game::mirror::ClientWorld& mirror, const BlockEdit& edit);

    std::size_t held_count() const { return held_.size(); }
    std::size_t held_bytes() const { return held_.size() * sizeof(HeldLight); }

private:
    std::unordered_map<ChunkPos, std::unique_ptr<HeldLight>, voxel_core::ChunkPosHash> held_;
    std::unordered_map<ChunkPos, voxel_core::light::ChunkLight, voxel_core::ChunkPosHash> views_;
    std::unique_ptr<voxel_core::light::LightUpdateScratch> update_;
    std::unique_ptr<voxel_core::light::LightFloodScratch> block_flood_;
    std::unique_ptr<voxel_core::light::SkyFloodScratch> sky_flood_;
    std::vector<voxel_core::light::UpdatedRun> updated_;
};

// The world y above a block column's highest solid block over the mirror's layers, -64 without one.
std::int32_t column_top(const game::mirror::ClientWorld& mirror, std::int32_t x, std::int32_t z);

}  // namespace client::light
