/*
 * Keeps the registry of spring and drain blocks in step with block edits and with chunks entering
 * the world. Both paths end in update_device, which holds several views together: the set of all
 * cells, the sets per chunk and, for springs, a count per chunk of the springs that reach it. The
 * set of all cells is the gate: when it does not change, nothing else does, so repeated calls
 * cannot skew the counts.
 */
#include "server/fluids/cells/devices.hpp"

#include <algorithm>

#include "voxel_core/blocks.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

// The spring's own chunk, then the chunks of its face neighbours that differ from it.
std::vector<ChunkPos> reached_chunks(BlockPos cell) {
    const ChunkPos own = voxel_core::chunk_pos_of(cell);
    std::vector<ChunkPos> out{own};
    // A cell touches at most one other chunk along each axis, so no chunk is listed twice. A
    // spring deep inside its chunk gives one entry, one in a corner gives four.
    for (std::size_t d = 0; d < 6; ++d) {
        const ChunkPos k = voxel_core::chunk_pos_of(vf::offset_pos(cell, d));
        if (k != own) out.push_back(k);
    }
    return out;
}

}  // namespace

std::optional<DeviceKind> device_of(voxel_core::BlockId block) {
    if (block == voxel_core::blocks::SPRING) return DeviceKind::Spring;
    if (block == voxel_core::blocks::DRAIN) return DeviceKind::Drain;
    return std::nullopt;
}

void update_device(DeviceRegistry& registry, DeviceKind kind, BlockPos cell, bool present,
                   const vf::FluidWorld& store) {
    const bool spring = kind == DeviceKind::Spring;
    std::set<BlockPos>& all = spring ? registry.springs : registry.drains;
    const ChunkPos chunk = voxel_core::chunk_pos_of(cell);
    if (present) {
        if (!all.insert(cell).second) return;
        DeviceSets& sets = registry.device_chunks[chunk];
        (spring ? sets.springs : sets.drains).insert(cell);
    } else {
        if (all.erase(cell) == 0) return;
        const auto it = registry.device_chunks.find(chunk);
        vf::fluid_check(it != registry.device_chunks.end(), "a listed device");
        (spring ? it->second.springs : it->second.drains).erase(cell);
        // Once both sets are empty the entry goes, so a chunk listed here holds at least one
        // device.
        if (it->second.springs.empty() && it->second.drains.empty()) registry.device_chunks.erase(it);
    }
    if (!spring) return;
    for (const ChunkPos c : reached_chunks(cell)) {
        if (present) {
            ++registry.spring_reach[c];
            if (!store.chunks.contains(c)) registry.spring_open.insert(c);
            continue;
        }
        const auto it = registry.spring_reach.find(c);
        if (it == registry.spring_reach.end()) continue;
        // Two springs reaching a chunk count 2; removing one leaves 1 and the chunk stays listed.
        // Only the last one leaving also takes it out of spring_open.
        if (--it->second == 0) {
            registry.spring_reach.erase(it);
            registry.spring_open.erase(c);
        }
    }
}

void update_devices_for_edit(DeviceRegistry& devices, const vf::FluidWorld& cells, BlockPos cell, voxel_core::BlockId before,
                             voxel_core::BlockId after) {
    // The order matters when both blocks are the same device: adding first would change nothing,
    // and the removal after it would leave the device unlisted.
    if (const auto old = device_of(before)) update_device(devices, *old, cell, false, cells);
    if (const auto now = device_of(after)) update_device(devices, *now, cell, true, cells);
}

void register_chunk_devices(DeviceRegistry& devices, const vf::FluidWorld& cells, ChunkPos key,
                            const voxel_core::Chunk& chunk) {
    const auto& palette = chunk.palette();
    // The palette spares chunks without devices the walk over all their cells.
    const bool any = std::any_of(palette.begin(), palette.end(), [](voxel_core::BlockId b) { return device_of(b); });
    if (!any) return;
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
        const auto kind = device_of(chunk.block_at(i));
        if (!kind) continue;
        update_device(devices, *kind, voxel_core::block_pos_of(key, voxel_core::local_pos_of_cell(i)), true, cells);
    }
}

}  // namespace server::fluids
