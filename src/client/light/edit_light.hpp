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

#include "client/light/job_pool.hpp"
#include "client/light/page_table.hpp"
#include "client/light/sky.hpp"
#include "engine/app.hpp"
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

// What flooding a chunk's held pages reads: the chunk, its neighbours and the nine columns
// around it (x fastest, then z; all eight layers, or none for a column the mirror lacks).
struct HoldJob {
    SharedChunk chunk;
    std::array<SharedChunk, 26> neighbours;
    std::array<std::array<SharedChunk, 8>, 9> columns;
    std::uint64_t stamp = 0;  // the change count when the job was made
};
struct HoldResult {
    std::uint64_t stamp = 0;
    std::unique_ptr<HeldLight> light;
};
struct HoldScratch {
    voxel_core::light::LightFloodScratch block{};
    voxel_core::light::SkyFloodScratch sky{};
};
// The job of a loaded chunk; none while a column around it is partly loaded.
std::optional<HoldJob> hold_job(const game::mirror::ClientWorld& mirror, ChunkPos c);
HoldResult run_hold_job(ChunkPos pos, HoldJob job, HoldScratch& scratch);
using HoldJobPool = JobPool<HoldJob, HoldResult, HoldScratch>;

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
    // Takes pages flooded elsewhere from the mirror as it is now.
    void adopt(ChunkPos c, std::unique_ptr<HeldLight> light) { held_[c] = std::move(light); }
    // Lets go of the chunks outside the 3 x 3 columns around `centre` and those the mirror lost.
    void keep_near(const game::mirror::ClientWorld& mirror, ChunkPos centre);
    bool holds(ChunkPos c) const { return held_.contains(c); }
    const HeldLight* held(ChunkPos c) const;

    // The cells an edit wrote, by chunk, the mirror already holding the new block; none (and nothing
    // written) when a loaded chunk the edit may reach is not held.
    std::optional<std::vector<EditedPage>> apply(const game::mirror::ClientWorld& mirror, const BlockEdit& edit);

    std::size_t held_count() const { return held_.size(); }
    std::size_t held_bytes() const { return held_.size() * sizeof(HeldLight); }

private:
    std::unordered_map<ChunkPos, std::unique_ptr<HeldLight>, voxel_core::ChunkPosHash> held_;
    std::vector<voxel_core::light::ChunkLight> views_;  // the chunks the update in progress looked up
    std::unique_ptr<voxel_core::light::LightUpdateScratch> update_;
    std::unique_ptr<HoldScratch> flood_;
    std::vector<voxel_core::light::UpdatedRun> updated_;
    std::vector<std::size_t> run_pages_;  // the page of each of those runs
};

// The world y above a block column's highest solid block over the mirror's layers, -64 without one;
// with `below`, of the highest one under that y.
std::int32_t column_top(const game::mirror::ClientWorld& mirror, std::int32_t x, std::int32_t z,
                        std::int32_t below = voxel_core::chunk_origin(6));

// One edit the held pages took: the cell, and its column's top after it.
struct TakenEdit {
    voxel_core::BlockPos pos;
    std::int32_t new_top = 0;
};

// Resource: the pages held around the camera, flooded on the job pool as chunks come into
// reach and let go as they go out of it or change whole, and this frame's edits they took.
struct LightEditing {
    explicit LightEditing(engine::TaskPool* pool = nullptr) : jobs(run_hold_job, pool) {}

    EditLight light;
    HoldJobPool jobs;
    // The change count when each column last changed: a job made before is out of date.
    std::unordered_map<ColumnPos, std::uint64_t, ColumnPosHash> changed_at;
    std::uint64_t stamp = 0;

    // This frame's: the chunks whose one change was an edit taken, the cells it wrote (without
    // their sky words when the edit cannot have changed the sky) and its cells.
    ChunkSet taken;
    std::vector<EditedPage> pages;
    std::vector<TakenEdit> edits;
    std::uint64_t edits_taken = 0, edits_flooded = 0;
};

// One frame: the chunk messages, then the held pages around the camera's chunk (none: kept as
// they are). The page build and the sky jobs read what it took; with `take_edits` false (the
// block light is off this frame) every edit is left to them.
void run_light_edits(LightEditing& e, const game::mirror::ClientWorld& mirror,
                     std::span<const game::mirror::ChunkEvent> events, std::optional<ChunkPos> centre, bool take_edits);

void track_light_edits(engine::World& world);
inline constexpr const char* TRACK_LIGHT_EDITS = "light::track_light_edits";

struct EditLightPlugin {
    std::string_view name() const { return "client::light::EditLightPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::light
