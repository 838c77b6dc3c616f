/*
 * Keeps the record of which chunks need a new mesh and answers questions about it. Chunk events
 * and foliage refreshes put positions into `dirty`, and the queries weigh that map against
 * `in_flight` and `mesh_entities`. No job is started here and no entity despawned: an unload hands
 * its entity back to the caller.
 */
#include "client/render/chunk_meshing.hpp"

#include <random>
#include <tuple>

namespace client::render {

bool candidate_before(const MeshCandidate& a, const MeshCandidate& b) {
    return std::tie(a.not_urgent, a.dist2, a.pos.x, a.pos.y, a.pos.z) <
           std::tie(b.not_urgent, b.dist2, b.pos.x, b.pos.y, b.pos.z);
}

void ChunkMeshing::mark_mesh_dirty(ChunkPos pos, bool urgent) {
    auto [it, inserted] = dirty.try_emplace(pos, urgent);
    if (!inserted) it->second = it->second || urgent;
    foliage_only.erase(pos);
}

std::size_t ChunkMeshing::pending_chunk_meshes() const {
    std::size_t n = 0;
    for (const auto& [pos, _] : dirty)
        if (!in_flight.contains(pos) && !mesh_entities.contains(pos)) ++n;
    return n;
}

bool ChunkMeshing::debris_remesh_done(std::uint32_t debris_id, std::chrono::nanoseconds cutoff) const {
    for (const DebrisHold& h : holds) {
        // Only released holds created at or after the cutoff count, and one whose edited chunks
        // are neither dirty nor in flight is enough.
        if (h.debris_id != debris_id || !h.released || h.created < cutoff) continue;
        bool done = true;
        for (const auto& [pos, _] : h.edits) {
            if (dirty.contains(pos) || in_flight.contains(pos)) {
                done = false;
                break;
            }
        }
        if (done) return true;
    }
    return false;
}

bool ChunkMeshing::refresh_chunk_foliage(ChunkPos pos) {
    // False means a job is running and nothing was marked. True also covers a chunk with no mesh
    // or one already dirty, where no new mark is needed.
    if (in_flight.contains(pos)) return false;
    if (mesh_entities.contains(pos) && !dirty.contains(pos)) {
        dirty.emplace(pos, false);
        foliage_only.insert(pos);
    }
    return true;
}

std::optional<engine::Entity> ChunkMeshing::apply_chunk_event(const game::mirror::ChunkEvent& event) {
    using game::mirror::ChunkEventKind;
    if (event.kind == ChunkEventKind::SoftChanged || event.kind == ChunkEventKind::WaterChanged) return std::nullopt;
    const bool urgent = event.kind == ChunkEventKind::Changed;
    // Faces limit the neighbours only for a change: 0b000101 marks the +x and +y ones. Other
    // events reaching this line mark all six, without urgency.
    const std::uint8_t mask = urgent ? event.faces : game::mirror::ALL_FACES;
    mark_mesh_dirty(event.pos, urgent);
    for (unsigned bit = 0; bit < 6; ++bit)
        if ((mask >> bit) & 1u) mark_mesh_dirty(face_step(event.pos, bit), urgent);
    if (event.kind != ChunkEventKind::Unloaded) return std::nullopt;
    links.erase(event.pos);
    // The job is flagged, not removed, and `in_flight` keeps its position.
    for (ChunkMeshJob& job : jobs)
        if (job.pos == event.pos) job.unloaded = true;
    const auto it = mesh_entities.find(event.pos);
    if (it == mesh_entities.end()) return std::nullopt;
    const engine::Entity e = it->second;
    mesh_entities.erase(it);
    return e;
}

std::size_t DebrisIds::SeededHash::operator()(std::uint32_t id) const noexcept {
    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id) ^ seed);
}

DebrisIds::DebrisIds() : ids(0, SeededHash{static_cast<std::size_t>(std::random_device{}())}) {}

}  // namespace client::render
