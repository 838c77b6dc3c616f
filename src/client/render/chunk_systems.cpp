/*
 * Turns changes to mirrored chunks into mesh entities, with the meshing done on a task pool and
 * its results collected by polling. ChunkMeshing carries the state between the steps: a position
 * waits in dirty, moves to in_flight with an entry in jobs, and ends in mesh_entities if there is
 * a mesh to draw. A position in in_flight is passed over when jobs are picked, so a chunk has one
 * job at a time. Changes tied to debris wait in holds, and the chunks they touch get no new job
 * until the hold is released.
 */
#include "client/render/chunk_systems.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "engine/commands.hpp"
#include "engine/time.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace client::render {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;

}  // namespace

// The mesh handle is read from the entity, so the mesh is freed before the despawn. Without a
// MeshDraw or a store only the despawn is left to do.
void retire_mesh_entity(engine::World& world, engine::Entity e) {
    if (const MeshDraw* d = world.get<MeshDraw>(e)) {
        if (MeshAssets* a = world.get_resource_mut<MeshAssets>(); a != nullptr && a->assets != nullptr)
            a->assets->remove_mesh(d->mesh);
    }
    world.commands().despawn(e);
}

void update_debris_holds(ChunkMeshing& m, const DebrisIds& debris, std::chrono::nanoseconds now) {
    if (m.holds.empty() && m.held.empty()) return;
    for (DebrisHold& h : m.holds) {
        if (h.released) continue;
        // A hold lasts until its debris id is present or HOLD_RELEASE has passed, so debris that
        // never shows up cannot keep a chunk's old mesh on screen for good.
        if (!debris.ids.contains(h.debris_id) && now - h.created < HOLD_RELEASE) continue;
        // Release replays the stored edits with debris id 0, straight into the meshing state, so
        // they cannot open a hold again.
        h.released = true;
        // A changed chunk never retires its entity, so the result is always none.
        for (const auto& [pos, faces] : h.edits) m.apply_chunk_event(ChunkEvent{ChunkEventKind::Changed, faces, pos, 0});
    }
    // Age counts from the hold's creation, not its release, and a hold not yet released is kept
    // whatever its age.
    std::erase_if(m.holds, [&](const DebrisHold& h) { return h.released && now - h.created > HOLD_COMPACT; });
    // Rebuilt from nothing because holds can overlap: taking out one released hold's positions
    // could free a chunk that another hold still covers.
    m.held.clear();
    for (const DebrisHold& h : m.holds) {
        if (h.released) continue;
        for (const auto& [pos, faces] : h.edits) {
            m.held.insert(pos);
            // The neighbours across the touched faces are held too, since their meshes read this
            // chunk's cells. Faces 0b000101 hold the chunk itself and its neighbours over faces 0
            // and 2.
            for (unsigned bit = 0; bit < 6; ++bit)
                if ((faces >> bit) & 1u) m.held.insert(face_step(pos, bit));
        }
    }
}

void take_chunk_events(engine::World& world) {
    ChunkMeshing& m = world.resource_mut<ChunkMeshing>();
    const DebrisIds& debris = world.resource<DebrisIds>();
    const std::chrono::nanoseconds now = world.resource<engine::RealTime>().elapsed;
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) {
        if (ev.kind == ChunkEventKind::Changed && ev.debris_id != 0) {
            // Edits of one debris id gather in one hold and keep its first time stamp. A released
            // hold is not reused, as its edits have already been replayed; a late edit opens a new
            // one.
            auto it = std::find_if(m.holds.begin(), m.holds.end(),
                                   [&](const DebrisHold& h) { return h.debris_id == ev.debris_id && !h.released; });
            if (it != m.holds.end()) {
                it->edits.emplace_back(ev.pos, ev.faces);
            } else {
                m.holds.push_back(DebrisHold{{{ev.pos, ev.faces}}, now, ev.debris_id, false});
            }
            continue;
        }
        if (const std::optional<engine::Entity> gone = m.apply_chunk_event(ev)) retire_mesh_entity(world, *gone);
    }
    // Runs after the events, so a hold opened just now already covers its chunks when the next
    // jobs are picked.
    update_debris_holds(m, debris, now);
}

bool chunk_neighbours_ready(const ChunkPosMap<std::uint8_t>& sky_states, bool casters_off, ChunkPos pos) {
    if (casters_off) return false;
    for (int i = 0; i < 27; ++i) {
        // Counts x fastest, then y, then z, each from -1 to 1: i = 14 gives 14 % 3 - 1 = 1, 4 % 3
        // - 1 = 0 and 14 / 9 - 1 = 0, the neighbour at x + 1.
        const ChunkPos p{pos.x + i % 3 - 1, pos.y + (i / 3) % 3 - 1, pos.z + i / 9 - 1};
        if (p.y < voxel_core::MIN_CHUNK_Y) continue;
        const auto it = sky_states.find(p);
        if (it == sky_states.end() || it->second != 1) return false;
    }
    return true;
}

void apply_chunk_meshes(engine::World& world) {
    ChunkMeshing& m = world.resource_mut<ChunkMeshing>();
    const ClientWorld& mirror = world.resource<ClientWorld>();
    const MeshAssets* store = world.get_resource<MeshAssets>();
    const ChunkMaterial* material = world.get_resource<ChunkMaterial>();
    // Without a renderer's store or the chunk material nothing can be shown yet.
    if (store == nullptr || store->assets == nullptr || material == nullptr) return;
    renderer::RenderAssets& assets = *store->assets;
    engine::Commands commands = world.commands();
    unsigned written = 0;
    std::size_t k = 0;
    // The limit is tested between jobs, and one job can count twice, for foliage and for blocks,
    // so a pass may end one over it. Finished jobs beyond it stay in the list for a later pass.
    while (k < m.jobs.size() && written < MAX_MESH_WRITES) {
        std::optional<ChunkMeshOutput> out = m.jobs[k].task.poll();
        if (!out) {
            ++k;
            continue;
        }
        // Copied out first, because the erase below destroys the entry and moves the next job into
        // slot k, which is why k does not advance here.
        const ChunkPos pos = m.jobs[k].pos;
        const bool unloaded = m.jobs[k].unloaded;
        m.jobs.erase(m.jobs.begin() + static_cast<std::ptrdiff_t>(k));
        m.in_flight.erase(pos);
        const auto held = mirror.chunks.find(pos);
        if (held == mirror.chunks.end() || unloaded) {
            // The chunk is mirrored again although its job was flagged as unloaded: the result is
            // dropped, and the mark gets it meshed afresh.
            if (held != mirror.chunks.end()) m.mark_mesh_dirty(pos, false);
            continue;
        }
        // A chunk that changed while its job ran still takes the result, blocks and blades
        // alike: it is newer than what is on screen, and a chunk that changes faster than a job
        // runs (fire, rubble, a busy machine) would otherwise show its old blocks for as long as
        // the changes go on. It is meshed again from what it holds now.
        if (held->second != out->chunk) m.mark_mesh_dirty(pos, false);
        if (const ChunkFoliageHook* hook = world.get_resource<ChunkFoliageHook>(); hook != nullptr && hook->apply)
            if (hook->apply(world, pos, std::move(out->foliage))) ++written;
        // A foliage-only job carries no block result, so the links and the mesh entity must stay
        // as they are.
        if (!out->mesh_blocks) continue;
        // Stored before the mesh is looked at, so a chunk with nothing to draw has links too.
        m.links.insert_or_assign(pos, ChunkLinks{out->chunk, out->links});
        const auto old = m.mesh_entities.find(pos);
        if (old != m.mesh_entities.end()) {
            const engine::Entity e = old->second;
            if (!out->mesh) {
                m.mesh_entities.erase(old);
                retire_mesh_entity(world, e);
                continue;
            }
            // The entity is kept and only its mesh is swapped; its Transform depends on the
            // position alone and stays valid.
            if (const MeshDraw* d = world.get<MeshDraw>(e)) assets.remove_mesh(d->mesh);
            const renderer::MeshId id = assets.add_mesh(std::move(out->mesh->mesh));
            commands.entity(e)
                .insert(MeshDraw{id, material->handle})
                .insert(ChunkMeshBytes{out->mesh->bytes})
                .insert(Bounds{out->mesh->center, out->mesh->half_extents});
            ++written;
        } else if (out->mesh) {
            const renderer::MeshId id = assets.add_mesh(std::move(out->mesh->mesh));
            const engine::Entity e = commands.spawn(
                ChunkMesh{pos}, ChunkMeshBytes{out->mesh->bytes}, MeshDraw{id, material->handle},
                Transform{glm::vec3(float(pos.x), float(pos.y), float(pos.z)) * float(voxel_core::CHUNK_SIZE)},
                Bounds{out->mesh->center, out->mesh->half_extents});
            m.mesh_entities.emplace(pos, e);
            ++written;
        }
    }
}

ChunkPos viewer_chunk(float x, float y, float z) {
    const auto chunk_of = [](float v) {
        // Rounds down at both steps so negative coordinates land in the right chunk: -0.5 becomes
        // block -1 and chunk -1, where truncation would give chunk 0.
        return base::floor_div(base::saturating_cast<std::int32_t>(std::floor(v)), std::int32_t{32});
    };
    return {chunk_of(x), chunk_of(y), chunk_of(z)};
}

std::optional<glm::vec3> find_viewer_eye(engine::World& world) {
    int viewers = 0;
    glm::vec3 eye(0.0f);
    world.each<const ChunkViewer, const Transform>([&](engine::Entity, const ChunkViewer&, const Transform& t) {
        ++viewers;
        eye = t.translation;
    });
    return viewers == 1 ? std::optional(eye) : std::nullopt;
}

ChunkPos find_viewer_chunk(engine::World& world) {
    const std::optional<glm::vec3> eye = find_viewer_eye(world);
    return eye ? viewer_chunk(eye->x, eye->y, eye->z) : ChunkPos{};
}

ChunkMeshInput chunk_mesh_input(const ClientWorld& world, ChunkPos pos, bool mesh_blocks) {
    ChunkMeshInput in;
    in.chunk = world.chunks.at(pos);
    in.pos = pos;
    in.mesh_blocks = mesh_blocks;
    for (unsigned f = 0; f < 6; ++f) {
        const ChunkPos n = face_step(pos, f);
        if (n.y < voxel_core::MIN_CHUNK_Y) {
            // Below the lowest layer there is never a chunk to wait for, so solid stands in. Any
            // other neighbour the mirror lacks is left unset.
            in.neighbours[f] = solid_chunk();
        } else if (const auto it = world.chunks.find(n); it != world.chunks.end()) {
            in.neighbours[f] = it->second;
        }
    }
    return in;
}

void mesh_dirty_chunks(engine::World& world) {
    ChunkMeshing& m = world.resource_mut<ChunkMeshing>();
    const ClientWorld& mirror = world.resource<ClientWorld>();
    if (m.jobs.size() >= MAX_CHUNK_JOBS || m.dirty.empty()) return;
    const ChunkPos v = find_viewer_chunk(world);

    const auto loaded = [&](const ChunkPos& p) { return mirror.chunks.contains(p); };
    m.candidates.clear();
    for (auto it = m.dirty.begin(); it != m.dirty.end();) {
        const ChunkPos p = it->first;
        if (!voxel_core::mesh::face_neighbours_present(loaded, p)) {
            // The mark is dropped, not kept, so this chunk is not considered again until something
            // marks it anew.
            it = m.dirty.erase(it);
            continue;
        }
        // A chunk in flight or held keeps its mark and is tried again in a later pass.
        if (!m.in_flight.contains(p) && !m.held.contains(p)) {
            // Squared distance in chunks, enough for ordering: an offset of (1, -2, 2) gives 9.
            const std::int32_t dx = p.x - v.x, dy = p.y - v.y, dz = p.z - v.z;
            m.candidates.push_back({dx * dx + dy * dy + dz * dz, static_cast<std::uint8_t>(it->second ? 0 : 1), p});
        }
        ++it;
    }
    const std::size_t free = MAX_CHUNK_JOBS - m.jobs.size();
    if (m.candidates.size() > free) {
        // Splits off the first candidates without sorting the whole list; only those kept are
        // sorted below.
        std::nth_element(m.candidates.begin(), m.candidates.begin() + static_cast<std::ptrdiff_t>(free),
                         m.candidates.end(), candidate_before);
        m.candidates.resize(free);
    }
    std::sort(m.candidates.begin(), m.candidates.end(), candidate_before);
    // Only chosen chunks lose their mark. This comes before the jobs start, so a change made while
    // one runs marks its chunk again.
    for (const MeshCandidate& c : m.candidates) m.dirty.erase(c.pos);

    engine::TaskPool& pool = world.resource_mut<engine::TaskPools>().async_compute;
    const ChunkFoliageHook* foliage = world.get_resource<ChunkFoliageHook>();
    for (const MeshCandidate& c : m.candidates) {
        // The erase both reads and uses up the foliage-only mark; 0 removed means the blocks are
        // meshed as well.
        const bool mesh_blocks = m.foliage_only.erase(c.pos) == 0;
        ChunkMeshInput input = chunk_mesh_input(mirror, c.pos, mesh_blocks);
        if (foliage != nullptr && foliage->inputs) input.foliage = foliage->inputs(world, c.pos);
        m.in_flight.insert(c.pos);
        // The task owns its input, so it does not read the world while it runs.
        m.jobs.push_back({c.pos, pool.spawn([in = std::move(input)] { return run_chunk_mesh_job(in); })});
    }
}

}  // namespace client::render
