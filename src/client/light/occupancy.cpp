/*
 * Keeps one block of solid bits per chunk slot in the occupancy buffer in step with the mirrored
 * chunks. Chunk messages become position and chunk pairs in AoChanges, these merge into the
 * pending map of AoSlots, and a limited number per frame is turned into bytes and written. The
 * three systems must run in that order, because the change list is emptied at the start of each
 * collection. A null chunk stands for one that is gone.
 */
#include "client/light/occupancy.hpp"

#include <cstdlib>

#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "engine/stages.hpp"

namespace client::light {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

// Chunks that are wholly empty or wholly solid are filled without reading their words; a null
// chunk counts as empty.
std::vector<std::uint8_t> occupancy_bytes(const voxel_core::Chunk* chunk) {
    if (chunk == nullptr || chunk->solid_kind() == voxel_core::SolidMaskKind::AllEmpty)
        return std::vector<std::uint8_t>(OCCUPANCY_SLOT_BYTES, 0x00);
    if (chunk->solid_kind() == voxel_core::SolidMaskKind::AllSolid)
        return std::vector<std::uint8_t>(OCCUPANCY_SLOT_BYTES, 0xFF);
    std::vector<std::uint8_t> out(OCCUPANCY_SLOT_BYTES);
    const auto words = chunk->solid_words();
    // Words go out low byte first: 0x00000100 becomes 00 01 00 00. If there are fewer than 1024
    // words, the rest stays zero, which reads as empty.
    for (std::size_t i = 0; i < 1024 && i < words.size(); ++i)
        for (std::size_t b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    return out;
}

std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> take_occupancy_writes(AoSlots& s) {
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> out;
    std::size_t processed = 0;
    // The count also rises on continue, so a position without a slot uses up part of the frame's
    // budget. The iterator moves on through erase instead.
    for (auto it = s.pending.begin(); it != s.pending.end() && processed < OCCUPANCY_PER_FRAME; ++processed) {
        // Copied, since the erase below destroys the key.
        const ChunkPos p = it->first;
        const SharedChunk chunk = std::move(it->second);
        it = s.pending.erase(it);
        const auto slot = chunk_slot(p);
        if (!slot) continue;
        AoSlotRecord& r = s.slots[*slot];
        if (chunk) {
            r = {true, p};
            out.emplace_back(std::size_t{*slot} * OCCUPANCY_SLOT_BYTES, occupancy_bytes(chunk.get()));
        } else if (r.used && r.pos == p) {
            r.used = false;
            out.emplace_back(std::size_t{*slot} * OCCUPANCY_SLOT_BYTES, occupancy_bytes(nullptr));
        }
    }
    return out;
}

void collect_ao_changes(engine::World& world) {
    AoChanges& changes = world.resource_mut<AoChanges>();
    changes.changes.clear();
    const auto& mirror = world.resource<game::mirror::ClientWorld>();
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) {
        if (ev.kind != ChunkEventKind::Loaded && ev.kind != ChunkEventKind::Changed && ev.kind != ChunkEventKind::Unloaded)
            continue;
        auto it = mirror.chunks.find(ev.pos);
        // The mirror's present state decides, not the message kind: a chunk loaded and already
        // gone again is passed on as null.
        changes.changes.emplace_back(ev.pos, it != mirror.chunks.end() ? it->second : nullptr);
    }
}

void extract_ao_changes(engine::World& world) {
    AoSlots& slots = world.resource_mut<AoSlots>();
    const auto* buffer = world.get_resource<render::OccupancyBuffer>();
    slots.target = buffer ? std::optional(buffer->handle) : std::nullopt;
    // The newest state replaces one still waiting, so a chunk that changes repeatedly before its
    // turn is uploaded once.
    for (const auto& [p, chunk] : world.resource<AoChanges>().changes) slots.pending[p] = chunk;
}

void upload_ao_slots(engine::World& world) {
    AoSlots& slots = world.resource_mut<AoSlots>();
    const auto* store = world.get_resource<render::MeshAssets>();
    // Nothing is taken from pending until both the buffer and the store exist, so early changes
    // wait.
    if (slots.pending.empty() || !slots.target || store == nullptr || store->assets == nullptr) return;
    for (auto& [offset, bytes] : take_occupancy_writes(slots)) {
        // Slots are below 8192: every write is inside the buffer.
        if (!store->assets->write_storage(*slots.target, offset, std::move(bytes))) std::abort();
    }
}

void AoPlugin::build(engine::App& app) const {
    engine::World& w = app.world();
    if (!w.has_resource<AoSlots>()) w.insert_resource(AoSlots{});
    if (!w.has_resource<AoChanges>()) w.insert_resource(AoChanges{});
    using engine::system;
    // Chained so that a change can be written in the frame its message arrives, budget permitting.
    app.add_systems(engine::PostUpdate, engine::chain(system("light::collect_ao_changes", collect_ao_changes),
                                                      system("light::extract_ao_changes", extract_ao_changes),
                                                      system("light::upload_ao_slots", upload_ao_slots)));
}

}  // namespace client::light
