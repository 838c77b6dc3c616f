/*
 * Builds the block layouts of the looks scenes and writes them into the client world as its chunks
 * turn up. build_looks_scene picks a layout by name, and add_look_blocks stores it beside an empty
 * record of patched chunks and registers apply_look_blocks. That system runs each update, replaces
 * every newly present chunk that has entries with an edited copy, and records it so it is not
 * touched again. The contact scene adds two systems that read and adjust the cameras' visuals. The
 * systems fetch their resources without testing for absence, so the resources have to be inserted
 * along with them.
 */
#include "client/scene_harness/looks_scene.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "client/scene_harness/contact_checks.hpp"
#include "client/scene_harness/walls_checks.hpp"
#include "client/visuals/scene.hpp"
#include "engine/fatal.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

// An unknown name is fatal rather than skipped, so a layout cannot quietly lose blocks.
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

// Both corners are included: min.x = 2 and max.x = 4 give three cells. An axis whose max is below
// its min adds nothing.
void append_box(std::vector<LookBlock>& out, const BlockBox& box, std::uint16_t block) {
    for (std::int32_t y = box.min.y; y <= box.max.y; ++y)
        for (std::int32_t z = box.min.z; z <= box.max.z; ++z)
            for (std::int32_t x = box.min.x; x <= box.max.x; ++x) out.push_back({x, y, z, block});
}

}  // namespace

std::array<voxel_core::BlockPos, 4> colour_patch_cells(std::size_t k) {
    if (k >= COLOUR_PATCHES.size()) engine::fatal("colour patch index out of bounds");
    // For k = 7, c = 2 and r = 1, giving x in {-1, 0} and z in {0, 1}. Patches are two cells wide
    // and three apart, so one strip of the original ground separates neighbours.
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

std::vector<LookBlock> wall_panel_blocks() {
    std::vector<LookBlock> out;
    for (const WallPanel& panel : WALL_PANELS) append_box(out, panel.placed, block_of_table(panel.block));
    return out;
}

std::vector<LookBlock> contact_layout_blocks() {
    std::vector<LookBlock> out;
    for (const ContactPiece& piece : CONTACT_LAYOUT) append_box(out, piece.box, block_of_table(piece.block));
    return out;
}

void add_look_blocks(engine::App& app, std::vector<LookBlock> blocks) {
    app.insert_resource(LookBlocks{std::move(blocks)});
    app.insert_resource(PatchedChunks{});
    app.add_systems(engine::Update, engine::system("client::scenes::looks::apply_look_blocks", apply_look_blocks));
}

void build_looks_scene(engine::App& app, std::string_view scene) {
    if (scene == "colours") {
        add_look_blocks(app, colour_patch_blocks());
    } else if (scene == "walls") {
        add_look_blocks(app, wall_panel_blocks());
    } else if (scene == "contact") {
        add_look_blocks(app, contact_layout_blocks());
        app.insert_resource(CameraContactShadows{});
        app.add_systems(engine::Update, engine::system("client::scenes::looks::record_camera_contact_shadows",
                                                       record_camera_contact_shadows));
        app.add_systems(engine::Update, engine::system("client::scenes::looks::switch_off_bloom", switch_off_bloom));
    }
}

void switch_off_bloom(engine::World& w) {
    // Read first and write only the cameras that still bloom, so no other camera's settings
    // read as changed to the systems that follow their changes.
    std::vector<engine::Entity> blooming;
    w.query<const visuals::ChunkViewer, const visuals::CameraVisuals>().each(
        [&](engine::Entity e, const visuals::ChunkViewer&, const visuals::CameraVisuals& lens) {
            if (lens.bloom_intensity > 0.0f) blooming.push_back(e);
        });
    // The writes wait until the query has finished, and a camera already at zero is never fetched
    // for writing.
    for (const engine::Entity e : blooming) w.get_mut<visuals::CameraVisuals>(e)->bloom_intensity = 0.0f;
}

void record_camera_contact_shadows(engine::World& w) {
    std::size_t cameras = 0;
    bool on = false;
    w.query<const visuals::ChunkViewer>().each([&](engine::Entity e, const visuals::ChunkViewer&) {
        ++cameras;
        const auto* lens = w.get<visuals::CameraVisuals>(e);
        // Each camera overwrites the value, so it means something only when exactly one was seen.
        // With none or several, the guard below leaves the resource as it was.
        on = lens != nullptr && lens->contact_steps != 0;
    });
    if (cameras == 1) w.resource_mut<CameraContactShadows>().on = on;
}

void apply_look_blocks(engine::World& w) {
    const LookBlocks& looks = w.resource<LookBlocks>();
    for (const LookBlock& entry : looks.blocks) {
        const voxel_core::ChunkPos pos = voxel_core::chunk_pos_of({entry.x, entry.y, entry.z});
        auto& patched = w.resource_mut<PatchedChunks>().chunks;
        // The first entry of a chunk writes all of that chunk's entries, so the later ones stop
        // here.
        if (std::find(patched.begin(), patched.end(), pos) != patched.end()) continue;
        ClientWorld& world = w.resource_mut<ClientWorld>();
        const auto it = world.chunks.find(pos);
        // A chunk that is not loaded yet is not recorded, so its entries are tried again on the
        // next update.
        if (it == world.chunks.end() || !it->second) continue;
        // The edits go to a copy; the loaded chunk stays as it is until insert_chunk puts the
        // finished copy at the same position.
        auto chunk = std::make_shared<voxel_core::Chunk>(*it->second);
        // Runs through the whole layout in its stored order, which is what lets a later entry win
        // where boxes overlap.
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
