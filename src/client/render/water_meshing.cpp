/*
 * Turns the mirror's water into one mesh entity per chunk, spread over frames through worker jobs.
 * Chunk events fill a dirty set; the nearest dirty chunks whose side neighbours are loaded get a
 * job, and finished jobs add or replace the entities' meshes. A job's input is gathered from the
 * mirror before the task starts, and the worker completes and meshes it without reading the
 * mirror. The dirty set, in-flight set, job list and entity map in WaterMeshing link the systems,
 * which run in the order mark, collect, start.
 */
#include "client/render/water_meshing.hpp"

#include <algorithm>
#include <cassert>
#include <tuple>

#include "client/render/chunk_systems.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/triangle_mesh.hpp"
#include "engine/commands.hpp"
#include "engine/stages.hpp"
#include "voxel_core/chunk.hpp"

namespace client::render {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;
using voxel_core::mesh::WATER_WINDOW;

// Positions below this layer count as solid rock in a job's window, whether or not the mirror has
// a chunk there.
constexpr std::int32_t LOWEST_LAYER = -2;

// The part of a neighbour at offset o along one axis: first local cell, first window cell, count.
struct Span {
    int local, window, count;
};
// The window is the chunk's 32 cells with one cell of each neighbour around them, 34 along an
// axis. The lower neighbour gives its cell 31 to window cell 0, the chunk fills 1 to 32, and the
// upper neighbour gives its cell 0 to window cell 33.
constexpr Span span_of(int offset) {
    return offset < 0 ? Span{31, 0, 1} : offset == 0 ? Span{0, 1, 32} : Span{0, 33, 1};
}

// Working memory that each worker thread keeps between jobs; the flag lets an assert catch a
// second use while one is running.
struct WaterScratch {
    voxel_core::mesh::WaterMeshScratch scratch;
    voxel_core::mesh::WaterMeshBuffers buffers;
    bool busy = false;
};

}  // namespace

bool has_water_data(const ClientWorld& world, ChunkPos pos) {
    return world.levels.contains(pos) || world.gen_water.contains(pos);
}

// The chunk and its four side neighbours are asked for. Those above, below and at the corners may
// be missing, and the window then simply has no solid cells from them.
bool chunk_ring_loaded(const ClientWorld& world, ChunkPos pos) {
    return world.chunks.contains(pos) && world.chunks.contains({pos.x + 1, pos.y, pos.z}) &&
           world.chunks.contains({pos.x - 1, pos.y, pos.z}) && world.chunks.contains({pos.x, pos.y, pos.z + 1}) &&
           world.chunks.contains({pos.x, pos.y, pos.z - 1});
}

// True while a first water mesh is still to come. A chunk that has an entity is not pending even
// when dirty, since its old mesh stands until replaced. With the ring loaded, no entity and no
// work queued, the chunk is settled: its water gave no surface.
bool water_mesh_pending(const ClientWorld& world, const WaterMeshing& water, ChunkPos pos) {
    if (!has_water_data(world, pos)) return false;
    if (water.entities.contains(pos)) return false;
    if (water.dirty.contains(pos) || water.in_flight.contains(pos)) return true;
    return !chunk_ring_loaded(world, pos);
}

WaterJobInput water_job_input(const ClientWorld& world, ChunkPos pos) {
    WaterJobInput in;
    in.pos = pos;
    in.window = voxel_core::mesh::new_water_mesh_input();
    voxel_core::mesh::WaterMeshInput& w = *in.window;
    // The index counts x fastest, then y, then z: 13 is the chunk itself, 14 its +x neighbour, 16
    // the one above and 22 the one at +z.
    for (int i = 0; i < 27; ++i) {
        const ChunkPos n = neighbour_pos(pos, i);
        const Span sx = span_of(i % 3 - 1), sy = span_of((i / 3) % 3 - 1), sz = span_of(i / 9 - 1);
        const auto levels = world.levels.find(n);
        if (levels != world.levels.end()) {
            const auto& src = *levels->second;
            // Window cells are indexed y * 1156 + z * 34 + x, where 1156 is one layer of 34 x 34.
            for (int y = 0; y < sy.count; ++y)
                for (int z = 0; z < sz.count; ++z)
                    for (int x = 0; x < sx.count; ++x)
                        w.levels[std::size_t((sy.window + y) * 1156 + (sz.window + z) * WATER_WINDOW + sx.window + x)] =
                            src[voxel_core::cell_index(std::uint32_t(sx.local + x), std::uint32_t(sy.local + y), std::uint32_t(sz.local + z))];
        }
        const auto gen = world.gen_water.find(n);
        // Currents are kept per column, not per cell, so they come from the chunk's own layer
        // alone. The mirror's currents go first; the generated ones serve where the chunk has
        // neither these nor levels of its own.
        if ((i / 3) % 3 == 1) {
            const std::uint8_t* currents = nullptr;
            if (const auto c = world.currents.find(n); c != world.currents.end()) {
                currents = c->second.data();
            } else if (levels == world.levels.end() && gen != world.gen_water.end() && gen->second->aux) {
                currents = gen->second->aux->data();
            }
            if (currents != nullptr)
                for (int z = 0; z < sz.count; ++z)
                    for (int x = 0; x < sx.count; ++x)
                        w.currents[std::size_t((sz.window + z) * WATER_WINDOW + sx.window + x)] =
                            currents[voxel_core::column_index(std::uint32_t(sx.local + x), std::uint32_t(sz.local + z))];
        }
        if (n.y < LOWEST_LAYER) {
            in.chunks[std::size_t(i)] = solid_chunk();
        } else if (const auto c = world.chunks.find(n); c != world.chunks.end()) {
            in.chunks[std::size_t(i)] = c->second;
        }
        // Levels in the mirror replace generated water entirely, so a chunk with both must not
        // pass on the generated part, or drained cells would fill again.
        if (levels == world.levels.end() && gen != world.gen_water.end()) in.gen_water[std::size_t(i)] = gen->second;
    }
    // A column counts as having a current when the low four bits of its byte are not zero.
    w.has_currents = std::any_of(w.currents.begin(), w.currents.end(), [](std::uint8_t b) { return (b & 15u) != 0; });
    return in;
}

// The heavier half of the input, run on the worker: it expands generated water from columns into
// cells and builds the solid bits. It needs just the handles that water_job_input stored.
void complete_water_window(WaterJobInput& in) {
    voxel_core::mesh::WaterMeshInput& w = *in.window;
    for (int i = 0; i < 27; ++i) {
        const ChunkPos n = neighbour_pos(in.pos, i);
        const Span sx = span_of(i % 3 - 1), sy = span_of((i / 3) % 3 - 1), sz = span_of(i / 9 - 1);
        if (const auto& gen = in.gen_water[std::size_t(i)]) {
            for (int z = 0; z < sz.count; ++z)
                for (int x = 0; x < sx.count; ++x) {
                    const std::uint32_t column = voxel_core::column_index(std::uint32_t(sx.local + x), std::uint32_t(sz.local + z));
                    const std::int32_t low = gen->bottom[column];
                    const std::int32_t high = voxel_core::water_level_at(*gen, n.y, column);
                    for (int y = 0; y < sy.count; ++y) {
                        const std::int32_t ly = sy.local + y;
                        // Both bounds are local heights and inclusive, so a column whose low lies
                        // above its high stays dry.
                        if (ly < low || ly > high) continue;
                        std::uint8_t& level =
                            w.levels[std::size_t((sy.window + y) * 1156 + (sz.window + z) * WATER_WINDOW + sx.window + x)];
                        // Generated water is full, level 15. A value of 16 or more is left as it
                        // is.
                        if (level < 16) level = 15;
                    }
                }
        }
        const auto& chunk = in.chunks[std::size_t(i)];
        if (!chunk || chunk->solid_kind() == voxel_core::SolidMaskKind::AllEmpty) continue;
        const bool all = chunk->solid_kind() == voxel_core::SolidMaskKind::AllSolid;
        const auto words = chunk->solid_words();
        for (int y = 0; y < sy.count; ++y)
            for (int z = 0; z < sz.count; ++z) {
                // A uniformly solid chunk needs no mask words: every row is taken as 32 set bits.
                const std::uint32_t row = all ? ~0u : words[std::size_t((sy.local + y) * voxel_core::CHUNK_SIZE + sz.local + z)];
                std::uint64_t bits = 0;
                for (int x = 0; x < sx.count; ++x)
                    if ((row >> (sx.local + x)) & 1u) bits |= 1ull << (sx.window + x);
                w.solid_rows[std::size_t((sy.window + y) * WATER_WINDOW + sz.window + z)] |= bits;
            }
    }
}

// Returns nothing when the water has no visible surface. The mesh is a copy of the thread's
// buffers, so the next job may reuse them. The input is spent: it is reset at the end, which lets
// go of the window and the chunk handles without waiting for the task to be destroyed.
std::optional<renderer::MeshData> water_mesh_job(WaterJobInput& in) {
    complete_water_window(in);
    thread_local WaterScratch s;
    assert(!s.busy);
    s.busy = true;
    voxel_core::mesh::build_water_mesh(*in.window, s.scratch, s.buffers);
    std::optional<renderer::MeshData> out;
    if (!s.buffers.indices.empty()) out = build_triangle_mesh(s.buffers);
    s.busy = false;
    in = WaterJobInput{};
    return out;
}

void mark_water_chunks(engine::World& world) {
    WaterMeshing& w = world.resource_mut<WaterMeshing>();
    for (const ChunkEvent& ev : world.read<ChunkEvent>()) {
        const ChunkPos p = ev.pos;
        // An edit reaches the chunk itself and those neighbours whose face bit is set.
        if (ev.kind == ChunkEventKind::Changed) {
            w.dirty.insert(p);
            for (unsigned bit = 0; bit < 6; ++bit)
                if ((ev.faces >> bit) & 1u) w.dirty.insert(face_step(p, bit));
            continue;
        }
        if (ev.kind == ChunkEventKind::SoftChanged) continue;
        // Other kinds touch whole chunks: the 3 x 3 around the position in its layer and in the
        // one below, whose windows take in this chunk's lowest cells, and the chunk right above,
        // 19 in all. This is also how a chunk dropped for a missing neighbour gets dirty again
        // when that neighbour loads.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dz = -1; dz <= 1; ++dz) {
                w.dirty.insert({p.x + dx, p.y - 1, p.z + dz});
                w.dirty.insert({p.x + dx, p.y, p.z + dz});
            }
        w.dirty.insert({p.x, p.y + 1, p.z});
        if (ev.kind == ChunkEventKind::Unloaded) {
            if (const auto it = w.entities.find(p); it != w.entities.end()) {
                retire_mesh_entity(world, it->second);
                w.entities.erase(it);
            }
        }
    }
}

void collect_water_meshes(engine::World& world) {
    WaterMeshing& w = world.resource_mut<WaterMeshing>();
    if (w.jobs.empty()) return;
    const ClientWorld* mirror = world.get_resource<ClientWorld>();
    MeshAssets* store = world.get_resource_mut<MeshAssets>();
    const WaterMaterial* material = world.get_resource<WaterMaterial>();
    if (mirror == nullptr || store == nullptr || store->assets == nullptr || material == nullptr) return;
    engine::Commands commands = world.commands();
    std::size_t i = 0, applied = 0;
    while (i < w.jobs.size() && applied < MAX_WATER_APPLIED) {
        // The outer optional tells whether the job is done, the inner one whether it made a mesh.
        std::optional<std::optional<renderer::MeshData>> r = w.jobs[i].task.poll();
        if (!r) {
            ++i;
            continue;
        }
        const ChunkPos c = w.jobs[i].pos;
        // The index stays put after an erase, as the next job has moved into its place.
        w.jobs.erase(w.jobs.begin() + static_cast<std::ptrdiff_t>(i));
        w.in_flight.erase(c);
        // The chunk was unloaded while its job ran, so the result is dropped.
        if (!mirror->chunks.contains(c)) continue;
        const auto entity = w.entities.find(c);
        // No water any more, or none to be seen: the old surface has to go. This does not count
        // towards the limit of meshes applied in one call.
        if (!has_water_data(*mirror, c) || !*r) {
            if (entity != w.entities.end()) {
                retire_mesh_entity(world, entity->second);
                w.entities.erase(entity);
            }
            continue;
        }
        if (entity != w.entities.end()) {
            // The entity stays and gets a new mesh; the old one is taken out of the store first,
            // or it would remain there with nothing drawing it.
            if (const MeshDraw* d = world.get<MeshDraw>(entity->second)) store->assets->remove_mesh(d->mesh);
            commands.entity(entity->second).insert(MeshDraw{store->assets->add_mesh(std::move(**r)), material->handle});
        } else {
            const engine::Entity e = commands.spawn(
                WaterMesh{c}, MeshDraw{store->assets->add_mesh(std::move(**r)), material->handle},
                Transform{glm::vec3(float(c.x), float(c.y), float(c.z)) * float(voxel_core::CHUNK_SIZE)}, NoShadow{});
            w.entities.emplace(c, e);
        }
        ++applied;
    }
}

void mesh_water_surfaces(engine::World& world) {
    WaterMeshing& w = world.resource_mut<WaterMeshing>();
    const ClientWorld* mirror = world.get_resource<ClientWorld>();
    if (mirror == nullptr || w.jobs.size() >= MAX_WATER_JOBS || w.dirty.empty()) return;
    // The early return above keeps this subtraction from wrapping below zero.
    const std::size_t budget = std::min(MAX_WATER_JOBS - w.jobs.size(), MAX_WATER_STARTS);
    const ChunkPos v = find_viewer_chunk(world);
    w.order.clear();
    std::vector<engine::Entity> gone;
    for (auto it = w.dirty.begin(); it != w.dirty.end();) {
        const ChunkPos p = *it;
        if (!has_water_data(*mirror, p)) {
            if (const auto e = w.entities.find(p); e != w.entities.end()) {
                gone.push_back(e->second);
                w.entities.erase(e);
            }
            it = w.dirty.erase(it);
        } else if (!chunk_ring_loaded(*mirror, p)) {
            // Dropping the mark loses nothing: the missing neighbour's load event sets it again. A
            // surface already drawn stays until then.
            it = w.dirty.erase(it);
        } else {
            // A chunk with a job running stays dirty and waits, so it has one job at a time and is
            // meshed again with the newer data afterwards.
            if (!w.in_flight.contains(p)) {
                const std::int32_t dx = p.x - v.x, dy = p.y - v.y, dz = p.z - v.z;
                w.order.emplace_back(dx * dx + dy * dy + dz * dz, p);
            }
            ++it;
        }
    }
    // Nearest first by squared distance in chunks, so an offset of (2, 0, -1) counts 5. Ties fall
    // back to the position, which makes the order independent of how the dirty set is iterated.
    const auto before = [](const std::pair<std::int32_t, ChunkPos>& a, const std::pair<std::int32_t, ChunkPos>& b) {
        return std::tie(a.first, a.second.x, a.second.y, a.second.z) < std::tie(b.first, b.second.x, b.second.y, b.second.z);
    };
    // The full sort below then handles the chosen few; the rest keep their marks for a later
    // frame.
    if (w.order.size() > budget) {
        std::nth_element(w.order.begin(), w.order.begin() + static_cast<std::ptrdiff_t>(budget), w.order.end(), before);
        w.order.resize(budget);
    }
    std::sort(w.order.begin(), w.order.end(), before);
    for (const auto& [_, p] : w.order) w.dirty.erase(p);
    for (const engine::Entity e : gone) retire_mesh_entity(world, e);
    engine::TaskPool& pool = world.resource_mut<engine::TaskPools>().async_compute;
    for (const auto& [_, p] : w.order) {
        auto input = std::make_shared<WaterJobInput>(water_job_input(*mirror, p));
        w.jobs.push_back({p, pool.spawn([input] { return water_mesh_job(*input); })});
        w.in_flight.insert(p);
    }
}

void WaterPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<WaterMeshing>()) app.insert_resource(WaterMeshing{});
    if (!app.world().has_resource<WaterMaterial>()) app.insert_resource(WaterMaterial{});
    using engine::system;
    // Marking first lets this frame's events start jobs at once, and collecting before starting
    // frees job slots for the new ones.
    app.add_systems(engine::Update, engine::chain(system(MARK_WATER_CHUNKS, mark_water_chunks),
                                                  system(COLLECT_WATER_MESHES, collect_water_meshes),
                                                  system(MESH_WATER_SURFACES, mesh_water_surfaces)));
}

}  // namespace client::render
