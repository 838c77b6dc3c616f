#include "client/scene_harness/looks_scene.hpp"

#include <algorithm>
#include <memory>

#include "engine/fatal.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

std::uint16_t block_of_table(std::string_view name) {
    const auto id = voxel_core::block_id_by_name(name);
    if (!id) engine::fatal("a block of the table");
    return *id;
}

// Local to apply_look_blocks: the chunks already patched, never cleared, so a chunk that
// comes back after an unload keeps whatever it was generated with.
struct PatchedChunks {
    std::vector<voxel_core::ChunkPos> chunks;
};

}  // namespace

std::array<voxel_core::BlockPos, 4> colour_patch_cells(std::size_t k) {
    if (k >= COLOUR_PATCHES.size()) engine::fatal("colour patch index out of bounds");
    const auto c = static_cast<std::int32_t>(k % 5), r = static_cast<std::int32_t>(k / 5);
    const std::int32_t y = COLOUR_PATCH_Y;
    return {{{3 * c - 7, y, 3 * r - 3}, {3 * c - 6, y, 3 * r - 3}, {3 * c - 7, y, 3 * r - 2}, {3 * c - 6, y, 3 * r - 2}}};
}

std::vector<LookBlock> colour_patch_blocks() {
    std::vector<LookBlock> out;
    for (std::size_t k = 0; k < COLOUR_PATCHES.size(); ++k) {
        const std::uint16_t id = block_of_table(COLOUR_PATCHES[k]);
        for (const auto& p : colour_patch_cells(k)) out.push_back({p.x, p.y, p.z, id});
    }
    return out;
}

void build_looks_scene(engine::App& app, std::string_view scene) {
    if (scene != "colours") return;
    app.insert_resource(LookBlocks{colour_patch_blocks()});
    app.insert_resource(PatchedChunks{});
    app.add_systems(engine::Update, engine::system("client::scenes::looks::apply_look_blocks", apply_look_blocks));
}

void apply_look_blocks(engine::World& w) {
    const LookBlocks& looks = w.resource<LookBlocks>();
    for (const LookBlock& entry : looks.blocks) {
        const voxel_core::ChunkPos pos = voxel_core::chunk_pos_of({entry.x, entry.y, entry.z});
        auto& patched = w.resource_mut<PatchedChunks>().chunks;
        if (std::find(patched.begin(), patched.end(), pos) != patched.end()) continue;
        ClientWorld& world = w.resource_mut<ClientWorld>();
        const auto it = world.chunks.find(pos);
        if (it == world.chunks.end() || !it->second) continue;
        auto chunk = std::make_shared<voxel_core::Chunk>(*it->second);
        for (const LookBlock& e : looks.blocks) {
            const voxel_core::BlockPos p{e.x, e.y, e.z};
            if (voxel_core::chunk_pos_of(p) == pos) voxel_core::chunk_set_block(*chunk, voxel_core::local_pos_of(p), e.block);
        }
        world.insert_chunk(pos, std::move(chunk));
        patched.push_back(pos);
        w.send(ChunkEvent{ChunkEventKind::Changed, game::mirror::ALL_FACES, pos, 0});
    }
}

}  // namespace client::scene_harness
