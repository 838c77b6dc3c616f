/*
 * Turns the burning cells and magma tops of each chunk into one cube mesh per chunk and keeps it
 * up to date. A frame rescans changed chunks, ranks them by distance against a cube budget, starts
 * mesh jobs, shows the builds that are ready and then collects finished jobs. A chunk passes from
 * the queue to a job, then to a pending build, then to a shown entity, and FireCubes holds the
 * state of all these stages. The renderer reports through shared flags when a pending build can be
 * drawn. Meshes and materials that are replaced go to spare lists and are used again.
 */
#include "client/fire/fire_cubes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <tuple>

#include "base/float_order.hpp"
#include "base/hash.hpp"
#include "base/numeric.hpp"
#include "client/app/capture_target.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/app/render_hooks.hpp"
#include "client/fire/bursts.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/shell/relaunch.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/wind/wind.hpp"
#include "engine/commands.hpp"
#include "engine/fatal.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/renderer.hpp"

namespace client::fire {

// A view 1440 pixels high gives 1, and the clamp holds the result between 0.5 and 1.5. At 1080
// pixels the scale is 0.75, so the limits of 32 and 96 blocks shrink to 24 and 72.
float tier_scale(std::uint32_t view_height) { return std::clamp(static_cast<float>(view_height) / 1440.0f, 0.5f, 1.5f); }

std::uint8_t distance_tier(float d, float scale) { return d < 32.0f * scale ? 0 : (d < 96.0f * scale ? 1 : 2); }

// The tier with a band of 4 blocks on both sides of each limit, so that a viewer standing at a
// limit does not cause a rebuild with every step. At scale 1 a chunk of tier 0 becomes tier 1 at
// 36 blocks and returns below 28; tier 1 becomes tier 2 at 100 and returns below 92. With no
// previous tier the plain limits apply.
std::uint8_t banded_tier(float d, float scale, std::optional<std::uint8_t> previous) {
    const float near = 32.0f * scale, far = 96.0f * scale;
    if (!previous) return distance_tier(d, scale);
    const std::uint8_t l = *previous;
    if (d - 4.0f >= near) {
        const std::uint8_t t = d - 4.0f < far ? 1 : 2;
        if (t > l) return t;
    }
    if (d + 4.0f < near) return 0;
    // Inside the band of the near limit this keeps 0 or 1 as it was, but brings a chunk of tier 2
    // down to 1.
    if (d + 4.0f < far) return std::min<std::uint8_t>(l, 1);
    return l;
}

// The budget follows the square of the scale, as pixel area does, and does not grow above scale 1.
// With a budget of 10000, scale 0.75 and 625 burst cubes the result is 5625 - 625 = 5000. Bursts
// that take more than the scaled budget leave 0, since the unsigned difference would wrap.
std::uint32_t fire_cube_budget(float scale, std::uint32_t cube_budget, std::uint32_t burst_cubes) {
    const std::uint32_t scaled = base::saturating_cast<std::uint32_t>(std::trunc(std::min(scale * scale, 1.0f) * float(cube_budget)));
    return scaled > burst_cubes ? scaled - burst_cubes : 0;
}

// Hands out full detail from the nearest chunk outwards and returns the cubes this costs. A chunk
// that does not fit falls to tier 1, whose cost is charged even past the budget; a later, cheaper
// chunk may still fit. With a budget of 100 and three near chunks costing 60 in full and 20
// reduced, the first gets tier 0 and the others tier 1, for 100 cubes.
std::uint32_t rank_fire_cubes(std::vector<CubeRank>& ranked, std::uint32_t budget) {
    std::sort(ranked.begin(), ranked.end(), [](const CubeRank& a, const CubeRank& b) {
        // Distances are compared as integer keys and ties go by chunk position, so equal distances
        // rank the same way whatever order the chunks arrive in.
        const std::int32_t da = base::total_order_key(a.distance), db = base::total_order_key(b.distance);
        return std::tie(da, a.chunk.x, a.chunk.y, a.chunk.z) < std::tie(db, b.chunk.x, b.chunk.y, b.chunk.z);
    });
    std::uint64_t sum = 0;
    for (CubeRank& r : ranked) {
        if (r.tier == 0 && sum + r.cost[0] <= budget) {
            r.assigned = 0;
            sum += r.cost[0];
        } else if (r.tier <= 1) {
            r.assigned = 1;
            sum += r.cost[1];
        } else {
            r.assigned = 2;
        }
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
}

// Asks for a build. The queue holds a chunk at most once, while `wanted` says whether the request
// still stands: a forgotten chunk is taken out of `wanted` alone, and its queue entry is skipped
// when it comes up.
void FireCubes::mark(ChunkPos chunk) {
    wanted.insert(chunk);
    if (queued.insert(chunk).second) queue.push_back(chunk);
}

// Copies what the cubes need of a burning cell and anchors it at the middle of its floor. The
// flags and the cluster class depend on the clock and the clusters, so gather_cube_cells fills
// them in.
FlameCubeCell flame_cell_of(const BurningCell& c) {
    FlameCubeCell f;
    f.around = c.around;
    f.x = c.x;
    f.y = c.y;
    f.z = c.z;
    f.anchor = glm::vec3(static_cast<float>(c.x) + 0.5f, static_cast<float>(c.y), static_cast<float>(c.z) + 0.5f);
    f.seed = c.seed;
    f.start = c.start;
    f.burnout = c.burnout;
    f.fuel = c.fuel;
    f.drop = c.drop;
    return f;
}

std::vector<FlameCubeCell> chunk_cube_cells(ChunkPos chunk, std::span<const BurningCell> cells,
                                            std::span<const std::array<std::int32_t, 3>> magma_tops,
                                            const FireClusters& clusters, float t) {
    std::vector<FlameCubeCell> out;
    gather_cube_cells(chunk, cells, magma_tops, clusters, t, out);
    return out;
}

// Lists the burning cells first and the magma tops after them, in their given order. That order
// matters to cube_cells_hash, which gives another value when the same cells come in another order.
void gather_cube_cells(ChunkPos chunk, std::span<const BurningCell> cells, std::span<const std::array<std::int32_t, 3>> magma_tops,
                       const FireClusters& clusters, float t, std::vector<FlameCubeCell>& out) {
    out.clear();
    out.reserve(cells.size() + magma_tops.size());
    const auto bins = clusters.chunks.find(chunk);
    for (const BurningCell& c : cells) {
        FlameCubeCell f = flame_cell_of(c);
        const float age = wrapdiff(t, c.start);
        // Of the cell's own flags the steady one alone is carried over. A cell also counts as
        // steady from YOUNG_REBUILD_SECONDS on, and one that is not steady counts as igniting
        // during its first second.
        std::uint8_t flags = c.flags & FLAME_STEADY;
        if (age >= YOUNG_REBUILD_SECONDS) flags |= FLAME_STEADY;
        if ((flags & FLAME_STEADY) == 0 && age >= 0.0f && age < 1.0f) flags |= FLAME_IGNITING;
        f.flags = flags;
        if (bins != clusters.chunks.end()) {
            // Bins are found by world position, so the local coordinates are moved by the chunk's
            // origin first. A cell with no matching bin, or whose bin has no valid cluster, keeps
            // the default class.
            const Int3 at{voxel_core::chunk_origin(chunk.x) + c.x, voxel_core::chunk_origin(chunk.y) + c.y,
                          voxel_core::chunk_origin(chunk.z) + c.z};
            const Int3 bin = bin_of(at);
            const ChunkBins& cb = bins->second;
            for (std::size_t i = 0; i < cb.bin_count(); ++i) {
                const std::uint32_t k = cb.cluster_of(i);
                if (k != NO_CLUSTER && k < clusters.clusters.size() && cb.bin(i).bin == bin) {
                    f.cls = cluster_class(clusters.clusters[k].count);
                    break;
                }
            }
        }
        out.push_back(f);
    }
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    for (const auto& m : magma_tops) {
        FlameCubeCell f;
        f.x = m[0];
        f.y = m[1];
        f.z = m[2];
        // One block higher than a burning cell's anchor, because these flames stand on the top
        // face of the block.
        f.anchor = glm::vec3(static_cast<float>(m[0]) + 0.5f, static_cast<float>(m[1]) + 1.0f, static_cast<float>(m[2]) + 0.5f);
        const std::int32_t wx = voxel_core::chunk_origin(chunk.x) + m[0], wy = voxel_core::chunk_origin(chunk.y) + m[1],
                           wz = voxel_core::chunk_origin(chunk.z) + m[2];
        // The seed comes from the world position, so a magma top gets the same one at each
        // rebuild. The coordinates are hashed as unsigned values, which gives negative ones a
        // defined bit pattern.
        f.seed = base::lowbias32(base::lowbias32(base::lowbias32(u(wz)) ^ u(wy)) ^ u(wx) ^ 0x4d41474dU);
        f.burnout = INFINITY;
        f.flags = FLAME_STEADY | FLAME_MAGMA;
        out.push_back(f);
    }
}

// Covers the position and cluster class of the cells, not their flags, seeds or times: a change in
// those alone needs a forced rescan to bring a rebuild. Each coordinate takes 5 bits and the class
// sits below them, so x 1, y 2, z 3 packs to 1 + 64 + 3072 = 3137 before the shift by 8.
std::uint64_t cube_cells_hash(std::span<const FlameCubeCell> cells) {
    std::uint64_t h = base::FNV1A64_OFFSET;
    for (const FlameCubeCell& c : cells) {
        const auto local = static_cast<std::uint32_t>((c.x & 31) | (c.y & 31) << 5 | (c.z & 31) << 10);
        const std::uint32_t w = local << 8 | c.cls;
        h = (h ^ w) * base::FNV1A64_PRIME;
    }
    return h;
}

// Without a renderer nothing would ever set the flag, so it starts out true and no entry is made.
// Otherwise it starts false, and the list holds it weakly: the caller must keep the returned
// pointer, or the entry is dropped.
std::shared_ptr<ReadyFlag> Ready::track(renderer::MeshId mesh, renderer::MaterialId material, renderer::StorageId cells) const {
    auto flag = std::make_shared<ReadyFlag>(!render);
    if (render) {
        const std::lock_guard held(list->lock);
        list->entries.push_back({flag, mesh, material, cells});
    }
    return flag;
}

// Sets the flag of each entry whose assets are prepared and removes that entry, along with those
// whose build has been thrown away. The lock guards the list against track and
// request_ready_uploads.
void check_fire_cube_ready(ReadyList& list, const std::function<bool(const ReadyEntry&)>& prepared) {
    const std::lock_guard held(list.lock);
    std::erase_if(list.entries, [&](const ReadyEntry& e) {
        const std::shared_ptr<ReadyFlag> flag = e.flag.lock();
        if (!flag) return true;
        if (!prepared(e)) return false;
        flag->store(true);
        return true;
    });
}

void check_fire_cube_ready(ReadyList& list, const renderer::Renderer& r) {
    check_fire_cube_ready(list, [&r](const ReadyEntry& e) {
        return r.mesh_prepared(e.mesh) && r.material_prepared(e.material) && (!e.cells.valid() || r.storage_prepared(e.cells));
    });
}

// Asks again each time it is called, until the entry is marked ready and leaves the list. Entries
// whose build is gone are passed over here and removed by check_fire_cube_ready.
void request_ready_uploads(ReadyList& list, renderer::RenderWorld& rw) {
    const std::lock_guard held(list.lock);
    for (const ReadyEntry& e : list.entries) {
        if (e.flag.expired()) continue;
        rw.upload_meshes.push_back(e.mesh);
        rw.upload_materials.push_back(e.material);
    }
}

namespace {

// What the viewer draws into, as its record holds it: a side may be 0 where it is not known.
std::optional<glm::uvec2> drawn_size(const engine::World& world, engine::Entity viewer) {
    // A viewer with a scene camera is measured by its image alone: when the image is missing the
    // size is unknown, and the window is not used in its place.
    if (const auto* scene = world.get<render::SceneCamera>(viewer)) {
        const auto* images = world.get_resource<app::RenderImages>();
        const app::RenderImage* image = images != nullptr ? images->get(scene->image) : nullptr;
        if (image != nullptr) return glm::uvec2(image->width, image->height);
    } else if (world.has<visuals::CameraVisuals>(viewer)) {
        if (const auto* window = world.get_resource<shell::WindowRecord>())
            return glm::uvec2(window->physical_width, window->physical_height);
    }
    return std::nullopt;
}

}  // namespace

std::optional<glm::uvec2> viewer_size(const engine::World& world, engine::Entity viewer) {
    const auto size = drawn_size(world, viewer);
    if (!size || size->x == 0 || size->y == 0) return std::nullopt;
    return size;
}

// Needs the height alone, so a target whose width is still 0 has a height here although
// viewer_size gives none.
std::optional<std::uint32_t> viewer_height(const engine::World& world, engine::Entity viewer) {
    const auto size = drawn_size(world, viewer);
    if (!size || size->y == 0) return std::nullopt;
    return size->y;
}

namespace {

glm::vec3 chunk_origin(ChunkPos p) {
    // The product is taken unsigned, so a far chunk wraps where a signed overflow would be
    // undefined. Chunk -1 gives -32.
    const auto w = [](std::int32_t v) { return float(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) * 32u)); };
    return {w(p.x), w(p.y), w(p.z)};
}

}  // namespace

// Lights the fire with the same parameters as the chunks by copying them out of the chunk
// material's uniform bytes. When that material is absent or its block is too short, the default
// light parameters are encoded in their place. Buffers that do not exist leave their handles as
// they were constructed.
FlameLightInputs fire_light_inputs(const engine::World& w, const renderer::RenderAssets& assets) {
    FlameLightInputs in;
    const auto* chunk = w.get_resource<render::ChunkMaterial>();
    const renderer::Material* m = chunk != nullptr ? assets.material(chunk->handle) : nullptr;
    namespace cb = render::chunk_block;
    if (m != nullptr && m->uniforms.size() >= cb::SIZE) {
        const auto at = m->uniforms.begin() + static_cast<std::ptrdiff_t>(cb::LIGHT_PARAMS);
        in.light_params.assign(at, at + static_cast<std::ptrdiff_t>(FLAME_LIGHT_PARAMS_BYTES));
        std::memcpy(&in.ground_albedo[0], m->uniforms.data() + cb::GROUND_ALBEDO, 16);
    } else {
        in.light_params = render::encode_light_params(render::default_light_params(render::light_law_on(), render::contact_on()));
    }
    in.ground_albedo.w = 0.0f;
    if (const auto* b = w.get_resource<render::OccupancyBuffer>()) in.occupancy = b->handle;
    if (const auto* b = w.get_resource<render::SkyLevelsBuffer>()) in.sky_levels = b->handle;
    if (const auto* b = w.get_resource<render::BlockLightBuffer>()) in.block_light = b->handle;
    if (const auto* dbg = w.get_resource<FireDebug>()) in.fixed_seed = dbg->sync;
    return in;
}

glm::vec2 current_fire_lean(const engine::World& world) {
    const auto* dbg = world.get_resource<FireDebug>();
    const auto* wind = world.get_resource<wind::Wind>();
    return fire_lean(wind != nullptr ? std::optional<glm::vec3>(wind->velocity) : std::nullopt,
                     dbg != nullptr ? dbg->wind : std::nullopt);
}

namespace {


// Keeps no more spares than jobs may run at once; a build beyond that is freed with its buffers.
void keep_spare(FireCubes& fc, FlameCubeBuild&& b) {
    if (fc.spare_builds.size() < FIRE_JOB_LIMIT) fc.spare_builds.push_back(std::move(b));
}

std::vector<FlameCubeBuild>::iterator bare_spare(FireCubes& fc) {
    return std::find_if(fc.spare_builds.begin(), fc.spare_builds.end(), [](const FlameCubeBuild& b) { return !b.mesh; });
}

// A replaced mesh's buffers go to a spare build that has none, else make one; either way that
// spare goes last, the first taken among the roomiest.
void keep_spare_mesh(FireCubes& fc, renderer::MeshData&& mesh) {
    // A mesh with no vertex storage has nothing worth reusing, and would make a bare spare look as
    // if it were filled.
    if (mesh.vertices.capacity() == 0) return;
    const auto bare = bare_spare(fc);
    if (bare != fc.spare_builds.end()) {
        bare->mesh = std::move(mesh);
        // Moves the filled spare to the end and leaves the order of the others alone. take_spare
        // prefers the last among equals, so this one goes out first.
        std::rotate(bare, bare + 1, fc.spare_builds.end());
        return;
    }
    FlameCubeBuild b;
    b.mesh = std::move(mesh);
    keep_spare(fc, std::move(b));
}

// A warm mesh goes only to a spare that has none, and first in line: the replaced meshes, kept
// last, are taken before it.
void keep_warm_mesh(FireCubes& fc, renderer::MeshData&& mesh) {
    const auto bare = bare_spare(fc);
    if (bare == fc.spare_builds.end()) return;
    bare->mesh = std::move(mesh);
    // Moves the filled spare to the front, where take_spare reaches it last among spares of equal
    // room.
    std::rotate(fc.spare_builds.begin(), bare, bare + 1);
}

// The spare with the most vertex room, the last kept of those.
FlameCubeBuild take_spare(FireCubes& fc) {
    if (fc.spare_builds.empty()) return {};
    const auto room = [](const FlameCubeBuild& b) { return b.mesh ? b.mesh->vertices.capacity() : 0; };
    auto best = fc.spare_builds.begin();
    // The comparison accepts equal room, so a later spare wins a tie. A spare without a mesh
    // counts as 0 and is taken when no other has room.
    for (auto it = fc.spare_builds.begin(); it != fc.spare_builds.end(); ++it)
        if (room(*it) >= room(*best)) best = it;
    FlameCubeBuild b = std::move(*best);
    // The last spare fills the gap, so the removal shifts nothing. When the best one is itself the
    // last, the move is left out, as it would assign the object to itself.
    if (best != fc.spare_builds.end() - 1) *best = std::move(fc.spare_builds.back());
    fc.spare_builds.pop_back();
    return b;
}

// A mesh that will not be drawn again: its buffers go to the spares.
void release_mesh(FireCubes& fc, render::MeshAssets* store, renderer::MeshId mesh) {
    if (store != nullptr && store->assets != nullptr) keep_spare_mesh(fc, store->assets->take_mesh(mesh));
}

// Gives up a build that waits to be shown and recovers its mesh buffers and material. The chunk
// may still stand in `swaps`; swap_fire_cubes removes it there once it finds nothing pending.
void drop_pending(FireCubes& fc, render::MeshAssets* store, CubeChunk& entry) {
    if (!entry.pending) return;
    release_mesh(fc, store, entry.pending->mesh);
    fc.spare_materials.push_back(entry.pending->material);
    // The flag dies with the build, so the renderer forgets its entry.
    entry.pending.reset();
}

// Takes the chunk's entity out of the world and recovers its mesh and material. The despawn is a
// command, while the entry in `shown` goes at once. A chunk that shows nothing is left alone.
void drop_shown(engine::World& world, FireCubes& fc, ChunkPos p) {
    auto it = fc.shown.find(p);
    if (it == fc.shown.end()) return;
    release_mesh(fc, world.get_resource_mut<render::MeshAssets>(), it->second.mesh);
    world.commands().entity(it->second.entity).despawn();
    fc.spare_materials.push_back(it->second.material);
    fc.shown.erase(it);
}

double elapsed_of(const engine::World& world) {
    const auto* time = world.get_resource<engine::Time>();
    return time != nullptr ? time->elapsed_secs() : 0.0;
}

// A chunk's cube cells at fire clock t into `out` (emptied first).
void gather_chunk_cells(const BurningCells& burning, const FlameMeshing& flames, const FireClusters& clusters,
                        ChunkPos p, float t, std::vector<FlameCubeCell>& out) {
    // A chunk may have burning cells, magma tops, both or neither. A missing list is passed as an
    // empty span, so a chunk with neither gives no cells.
    const auto cells = burning.chunks.find(p);
    const auto tops = flames.magma_tops.find(p);
    gather_cube_cells(p, cells != burning.chunks.end() ? std::span<const BurningCell>(cells->second) : std::span<const BurningCell>{},
                      tops != flames.magma_tops.end() ? std::span(*tops->second) : std::span<const std::array<std::int32_t, 3>>{},
                      clusters, t, out);
}

struct Viewer {
    glm::vec3 at{0.0f};
    std::optional<std::uint32_t> height;
};

std::optional<Viewer> viewer_of(engine::World& world) {
    std::optional<Viewer> viewer;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](engine::Entity e, const visuals::Transform& t) {
        if (!viewer) viewer = Viewer{t.translation, viewer_height(world, e)};
    });
    return viewer;
}

// From the camera to the box round the chunk's cells; 0 inside it.
float box_distance(glm::vec3 camera, glm::vec3 lo, glm::vec3 hi) { return glm::length(camera - glm::clamp(camera, lo, hi)); }

std::uint32_t shown_kb(const FireCubes& fc) {
    std::uint64_t bytes = 0;
    // The bytes are summed in 64 bits and divided once at the end, so small meshes are not each
    // rounded down to 0 KB.
    for (const auto& [_, c] : fc.shown) bytes += c.bytes;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes / 1024, 0xFFFFFFFFu));
}

struct Switches {
    bool on = true, smoke = true, embers = true;
};

Switches switches_of(const engine::World& world) {
    const auto* f = world.get_resource<visuals::FeatureSwitches>();
    // Without the resource the defaults hold, which is everything on.
    if (f == nullptr) return {};
    return {f->is_on(visuals::Feature::FireFx), f->is_on(visuals::Feature::Smoke), f->is_on(visuals::Feature::Embers)};
}

// What one frame's steps share.
struct CubeFrame {
    // Built anew by update_fire_cubes and valid for that call only, as it refers to resources of
    // the world. The store may be null, and the steps that touch meshes check for that.
    engine::World& world;
    FireCubes& fc;
    FlameMeshing& flames;
    const BurningCells& burning;
    const FireClusters& clusters;
    const FireQuality& quality;
    Switches switches;
    float now = 0.0f;  // the fire clock
    render::MeshAssets* store = nullptr;
};

// Takes the chunk's entry away with whatever it shows or waits to show.
void forget_chunk(CubeFrame& f, ChunkPos p) {
    // Leaves the queue entry and a running job in place: the first is skipped because `wanted` no
    // longer has the chunk, and the second has its result put among the spares when it ends. The
    // freed cubes may let another chunk have full detail, hence the new ranking.
    FireCubes& fc = f.fc;
    fc.wanted.erase(p);
    std::erase(fc.swaps, p);
    const auto it = fc.chunks.find(p);
    if (it == fc.chunks.end()) return;
    drop_shown(f.world, fc, p);
    drop_pending(fc, f.store, it->second);
    std::erase(fc.order, p);
    fc.chunks.erase(it);
    fc.tiers_changed = true;
}

// Refreshes one chunk's entry from its cells; a new content (or force) queues a build.
void rescan_cube_chunk(CubeFrame& f, ChunkPos p, bool force) {
    // Gathers into the shared scratch list `fc.cells`, so its content lasts until the next chunk
    // is scanned. A chunk left without cells is forgotten.
    FireCubes& fc = f.fc;
    gather_chunk_cells(f.burning, f.flames, f.clusters, p, f.now, fc.cells);
    if (fc.cells.empty()) {
        forget_chunk(f, p);
        return;
    }
    const glm::vec3 origin = chunk_origin(p);
    glm::vec3 lo(INFINITY), hi(-INFINITY);
    for (const FlameCubeCell& c : fc.cells) {
        // The bounds enclose the anchors and not the cubes drawn round them. They serve to measure
        // the distance for tiers and ranking.
        lo = glm::min(lo, c.anchor + origin);
        hi = glm::max(hi, c.anchor + origin);
    }
    const std::uint64_t hash = cube_cells_hash(fc.cells);
    auto [it, fresh] = fc.chunks.try_emplace(p);
    CubeChunk& entry = it->second;
    if (fresh) {
        fc.order.push_back(p);
        // A fresh entry takes its hash at once, so without force the test below finds no change
        // and queues nothing.
        entry.hash = hash;
    }
    if (force || hash != entry.hash) {
        fc.mark(p);
        fc.tiers_changed = true;
    }
    const Switches& sw = f.switches;
    // Both the full and the reduced count are kept, so the ranking can weigh either choice without
    // building a mesh.
    entry.cost = {count_flame_cubes(fc.cells, {0, f.quality.detail, sw.smoke, sw.embers}),
                  count_flame_cubes(fc.cells, {1, f.quality.detail, sw.smoke, sw.embers})};
    entry.hash = hash;
    entry.bounds_min = lo;
    entry.bounds_max = hi;
}

void refresh_fire_cube_chunks(CubeFrame& f) {
    FireCubes& fc = f.fc;
    // The list of changed chunks is taken over and emptied even while the effects are off. Turning
    // them on again must therefore scan every burning and magma chunk.
    fc.rescan.assign(f.flames.changed.begin(), f.flames.changed.end());
    f.flames.changed.clear();
    // A new quality alters the counts and meshes of all held chunks, so each is scanned again. A
    // chunk listed twice does no harm, since mark queues it once.
    if (fc.built_for && *fc.built_for != f.quality) fc.rescan.insert(fc.rescan.end(), fc.order.begin(), fc.order.end());
    fc.built_for = f.quality;
    if (!f.switches.on) {
        // Every cube goes at once; nothing is rescanned until the effects are back.
        if (fc.effects_on) {
            // A copy, because forget_chunk erases from `fc.order` while this loop runs.
            const std::vector<ChunkPos> held = fc.order;
            for (const ChunkPos p : held) forget_chunk(f, p);
            fc.queue.clear();
            fc.queued.clear();
            fc.wanted.clear();
        }
        fc.effects_on = false;
        return;
    }
    if (!fc.effects_on) {
        fc.effects_on = true;
        for (const auto& [p, _] : f.burning.chunks) fc.rescan.push_back(p);
        for (const auto& [p, _] : f.flames.magma_tops) fc.rescan.push_back(p);
    }
    const bool regrouped = f.clusters.generation != fc.cluster_generation;
    fc.cluster_generation = f.clusters.generation;
    // Forced, because these chunks may differ in ways the hash does not cover, such as a cell's
    // start or burnout or the detail setting.
    for (const ChunkPos p : fc.rescan) rescan_cube_chunk(f, p, true);
    // The cluster classes moved: only chunks whose content hash changed are built again.
    if (regrouped)
        for (const auto& [p, _] : f.burning.chunks) rescan_cube_chunk(f, p, false);
}

void queue_fire_cube_builds(CubeFrame& f, const Viewer& viewer) {
    FireCubes& fc = f.fc;
    const float scale = viewer.height ? tier_scale(*viewer.height) : 1.0f;
    // Up to 64 fire chunks a frame: a tier moved past its band asks for a full ranking.
    const std::size_t checks = std::min(fc.order.size(), FIRE_RETIERS);
    // The cursor continues where the last frame stopped, so all chunks are visited in turn. With
    // no chunks the count is 0 and the modulo below is not reached.
    for (std::size_t k = 0; k < checks; ++k) {
        fc.cursor = (fc.cursor + 1) % fc.order.size();
        const auto it = fc.chunks.find(fc.order[fc.cursor]);
        if (it == fc.chunks.end()) engine::fatal("fire cubes: ordered chunks are held");
        CubeChunk& e = it->second;
        const float d = box_distance(viewer.at, e.bounds_min, e.bounds_max);
        // A tier of 255 stands for none yet, so no band is applied on the first measurement.
        const std::uint8_t now = banded_tier(d, scale, e.tier == 255 ? std::nullopt : std::optional<std::uint8_t>(e.tier));
        if (now != e.tier) {
            e.tier = now;
            fc.tiers_changed = true;
        }
    }
    // The full ranking, when something moved and every half second of fire clock: the nearest
    // chunks that want full detail get it within the cube budget, the farther fall back.
    if (!fc.tiers_changed && fc.last_rank && wrap_fire(f.now - *fc.last_rank) < FIRE_RANK_SECONDS) return;
    const auto* bursts = f.world.get_resource<BurstSlots>();
    const std::uint32_t burst = bursts != nullptr ? bursts->shown_cubes : 0;
    fc.ranked.clear();
    for (auto& [p, e] : fc.chunks) {
        const float d = box_distance(viewer.at, e.bounds_min, e.bounds_max);
        // The ranking covers all chunks at once, including those the cursor has not reached yet,
        // so a missing tier is settled here.
        if (e.tier == 255) e.tier = distance_tier(d, scale);
        CubeRank r;
        r.cost = e.cost;
        r.chunk = p;
        r.distance = d;
        r.tier = e.tier;
        fc.ranked.push_back(r);
    }
    // Burst cubes are paid for first, and the chunks share what remains. The assigned tier may be
    // coarser than the one the distance asks for, but not finer.
    const std::uint32_t cubes = rank_fire_cubes(fc.ranked, fire_cube_budget(scale, f.quality.cube_budget, burst));
    for (const CubeRank& r : fc.ranked) {
        const auto it = fc.chunks.find(r.chunk);
        if (it == fc.chunks.end()) engine::fatal("fire cubes: ranks are filled from the chunks");
        CubeChunk& e = it->second;
        e.assigned = r.assigned;
        if (r.assigned == 2) {
            drop_pending(fc, f.store, e);
            drop_shown(f.world, fc, r.chunk);
            std::erase(fc.swaps, r.chunk);
            // Recorded as built, so that a chunk coming back to tier 0 or 1 no longer matches its
            // assigned tier and is marked for a build.
            e.built_tier = 2;
            continue;
        }
        // A build with unsettled cells lasts a minute of fire clock.
        const bool fits = e.built_tier == e.assigned &&
                          (!e.young || (e.built_tier != 255 && wrap_fire(f.now - e.built_at) < YOUNG_REBUILD_SECONDS));
        if (!fits) fc.mark(r.chunk);
    }
    fc.tiers_changed = false;
    fc.last_rank = f.now;
    if (auto* stats = f.world.get_resource_mut<FireStats>()) {
        // The bursts are counted in again, since the ranking returned the chunks' cubes alone. The
        // sum is made in 64 bits and capped to fit the counter.
        stats->cubes = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{burst} + cubes, 0xFFFFFFFFu));
        stats->mesh_kb = shown_kb(fc);
    }
}

void start_fire_cube_builds(CubeFrame& f) {
    FireCubes& fc = f.fc;
    // Within the shared limit; the others' running jobs count against it.
    auto* share = f.world.get_resource_mut<FireJobShare>();
    const std::size_t others = f.flames.inflight.size() + (share != nullptr ? share->torch_jobs : 0);
    // Checked before the subtraction, which is unsigned: with more jobs elsewhere than the limit
    // it would wrap to a huge allowance.
    const std::size_t allowance = others >= FIRE_JOB_LIMIT ? 0 : FIRE_JOB_LIMIT - others;
    engine::TaskPool& pool = f.world.resource_mut<engine::TaskPools>().async_compute;
    if (fc.warming.valid()) {
        if (std::optional<renderer::MeshData> mesh = fc.warming.poll()) keep_warm_mesh(fc, std::move(*mesh));
    }
    const auto put_back = [&fc](ChunkPos p) { fc.mark(p); };
    // The length is taken before the loop, so a chunk put back at the end waits for the next frame
    // and the loop is sure to end.
    const std::size_t n = fc.queue.size();
    for (std::size_t k = 0; k < n && !fc.queue.empty(); ++k) {
        const ChunkPos p = fc.queue.front();
        fc.queue.pop_front();
        fc.queued.erase(p);
        // The request was withdrawn since the chunk was queued, as forget_chunk does.
        if (fc.wanted.erase(p) == 0) continue;
        // A chunk has at most one running job, so an older result cannot arrive after a newer one.
        // The request waits until that job is collected.
        if (fc.busy.contains(p)) {
            put_back(p);
            continue;
        }
        const auto it = fc.chunks.find(p);
        if (it == fc.chunks.end() || it->second.assigned == 2) continue;
        CubeChunk& e = it->second;
        // A chunk waiting to show its last build starts no other.
        if (fc.jobs.size() >= allowance || e.pending) {
            put_back(p);
            continue;
        }
        // The job owns its copy of the cells and its spare build, so the world and the spare list
        // can change while it runs on another thread.
        CubeJobInput in;
        gather_chunk_cells(f.burning, f.flames, f.clusters, p, f.now, in.cells);
        // A young build is redone once it is YOUNG_REBUILD_SECONDS old. By then each cell that had
        // already started when it was built has reached the age at which it counts as steady.
        e.young = std::any_of(in.cells.begin(), in.cells.end(), [](const FlameCubeCell& c) { return (c.flags & FLAME_STEADY) == 0; });
        // Set when the job starts and not when it ends, so a ranking in between finds the chunk
        // served and does not mark it again.
        e.built_tier = e.assigned;
        e.built_at = f.now;
        in.mode.mode = e.assigned;
        in.mode.scale = f.quality.detail;
        in.mode.with_kind1 = f.switches.smoke;
        in.mode.with_kinds23 = f.switches.embers;
        fc.jobs.emplace_back(p, pool.spawn([in = std::move(in), out = take_spare(fc)]() mutable {
            build_flame_cubes_into(in.cells, in.mode, out);
            return std::move(out);
        }));
        // Runs parallel to `jobs`: the same index means the same job, so both lists must be filled
        // and shortened together.
        fc.job_tiers.emplace_back(p, e.assigned);
        fc.busy.insert(p);
    }
    // A spare left without a mesh is warmed again on a slot no build wants, one at a time.
    if (!fc.warming.valid() && fc.queue.empty() && fc.jobs.size() < allowance && bare_spare(fc) != fc.spare_builds.end())
        fc.warming = pool.spawn(warm_flame_mesh);
    // Published for the others who start jobs under the same limit; a mesh being warmed counts as
    // a job too.
    if (share != nullptr) share->cube_jobs = fc.jobs.size() + (fc.warming.valid() ? 1 : 0);
}

void swap_fire_cubes(CubeFrame& f) {
    FireCubes& fc = f.fc;
    bool swapped = false;
    std::erase_if(fc.swaps, [&](ChunkPos p) {
        const auto it = fc.chunks.find(p);
        // The chunk was forgotten, or its pending build was dropped, after it was listed here.
        if (it == fc.chunks.end() || !it->second.pending) return true;
        // Stays listed and is tried again next frame; whatever the chunk showed before remains
        // visible meanwhile.
        if (!it->second.pending->ready->load()) return false;
        CubeBuild b = std::move(*it->second.pending);
        it->second.pending.reset();
        const render::Bounds bounds{b.bounds.centre, b.bounds.half};
        const render::MeshDraw draw{b.mesh, b.material};
        const auto shown = fc.shown.find(p);
        if (shown == fc.shown.end()) {
            const engine::Entity e = f.world.commands().spawn(FireCubeMesh{p}, render::Transform{chunk_origin(p)}, render::NoShadow{},
                                                                bounds, draw);
            fc.shown[p] = FireCubeChunk{e, b.material, b.bytes, b.boxes, b.tier, b.mesh};
        } else {
            // In place, so that the chunk is never a frame without its fire.
            FireCubeChunk& c = shown->second;
            // The old mesh and material are recovered before the record is overwritten below, as
            // nothing else holds their ids for the spares.
            release_mesh(fc, f.store, c.mesh);
            fc.spare_materials.push_back(c.material);
            f.world.commands().entity(c.entity).insert(draw).insert(bounds);
            c = FireCubeChunk{c.entity, b.material, b.bytes, b.boxes, b.tier, b.mesh};
        }
        swapped = true;
        return true;
    });
    if (swapped)
        if (auto* stats = f.world.get_resource_mut<FireStats>()) stats->mesh_kb = shown_kb(fc);
}

void finish_fire_cube_builds(CubeFrame& f) {
    FireCubes& fc = f.fc;
    const auto* points = f.world.get_resource<FireMaterialPoints>();
    const bool can_draw = f.store != nullptr && f.store->assets != nullptr && points != nullptr;
    const Ready& ready = f.world.resource<Ready>();
    bool used = false;
    // A finished job is replaced by the last one and `i` stays where it is, so the job moved into
    // its place is polled next. Both parallel lists are shortened the same way.
    for (std::size_t i = 0; i < fc.jobs.size();) {
        std::optional<FlameCubeBuild> built = fc.jobs[i].second.poll();
        if (!built) {
            ++i;
            continue;
        }
        const ChunkPos p = fc.jobs[i].first;
        // The tier the mesh was built for. The chunk may have been assigned another since, so the
        // material must not take it from the entry.
        const std::uint8_t tier = fc.job_tiers[i].second;
        fc.jobs[i] = std::move(fc.jobs.back());
        fc.jobs.pop_back();
        fc.job_tiers[i] = fc.job_tiers.back();
        fc.job_tiers.pop_back();
        fc.busy.erase(p);
        const auto it = fc.chunks.find(p);
        if (it == fc.chunks.end() || it->second.assigned == 2 || !can_draw) {
            keep_spare(fc, std::move(*built));
            continue;
        }
        ++fc.finished;
        used = true;
        CubeChunk& e = it->second;
        // The cells gave no mesh at all, so what the chunk shows or waits to show is out of date
        // and goes.
        if (!built->mesh) {
            drop_pending(fc, f.store, e);
            drop_shown(f.world, fc, p);
            keep_spare(fc, std::move(*built));
            continue;
        }
        // The first build may arrive before the lean has ever been read; without this its material
        // would get the initial value.
        if (!fc.material_sync) sync_fire_cube_materials(f.world);
        renderer::RenderAssets& assets = *f.store->assets;
        renderer::Material m = fire_material_params(*built, tier, f.quality.detail, fc.lean, fire_light_inputs(f.world, assets), points->points);
        (void)put_fire_clock(m.uniforms, f.world.get_resource<visuals::LightClock>());
        renderer::MaterialId material;
        // A spare id is overwritten with the new material, so ids freed by earlier builds are used
        // up before the assets grow.
        if (!fc.spare_materials.empty()) {
            material = fc.spare_materials.back();
            fc.spare_materials.pop_back();
            *assets.edit_material(material) = std::move(m);
        } else {
            material = assets.add_material(std::move(m));
        }
        const renderer::MeshId mesh = assets.add_mesh(std::move(*built->mesh));
        // The moved-from mesh is taken out, so that bare_spare sees this build as one that can
        // receive buffers.
        built->mesh.reset();
        // Asked before drop_pending clears the old build: a chunk that already had one pending is
        // still listed, and a second entry would be a duplicate.
        if (!e.pending) fc.swaps.push_back(p);
        drop_pending(fc, f.store, e);
        e.pending = CubeBuild{mesh, material, built->bounds, built->bytes, built->boxes, tier, ready.track(mesh, material)};
        // The build's other buffers, such as its cell records, stay with the spare for a later
        // job.
        keep_spare(fc, std::move(*built));
    }
    if (used)
        if (auto* stats = f.world.get_resource_mut<FireStats>()) stats->mesh_kb = shown_kb(fc);
}

}  // namespace

// Runs the steps of one frame, and does nothing if one of the resources they need is absent. Shown
// builds are swapped before finished jobs are collected, so a mesh finished in this frame is shown
// in a later one at the earliest, even where its flag starts out true.
void update_fire_cubes(engine::World& world) {
    auto* fc = world.get_resource_mut<FireCubes>();
    auto* flames = world.get_resource_mut<FlameMeshing>();
    const auto* burning = world.get_resource<BurningCells>();
    const auto* clusters = world.get_resource<FireClusters>();
    const auto* quality = world.get_resource<FireQuality>();
    if (fc == nullptr || flames == nullptr || burning == nullptr || clusters == nullptr || quality == nullptr ||
        !world.has_resource<Ready>())
        return;
    const auto begun = std::chrono::steady_clock::now();
    CubeFrame f{world, *fc, *flames, *burning, *clusters, *quality, switches_of(world),
                fire_clock(world.get_resource<visuals::LightClock>(), elapsed_of(world)), world.get_resource_mut<render::MeshAssets>()};
    refresh_fire_cube_chunks(f);
    // Without a camera the tiers, the queue and the counts stay as they were.
    if (const std::optional<Viewer> viewer = viewer_of(world)) queue_fire_cube_builds(f, *viewer);
    start_fire_cube_builds(f);
    swap_fire_cubes(f);
    finish_fire_cube_builds(f);
    if (auto* spans = world.get_resource_mut<spans::FrameSpans>()) add_fire_span(*spans, std::chrono::steady_clock::now() - begun);
}

namespace {

// The materials shown, then those waiting to be shown.
template <typename Fn>
void for_each_cube_material(const FireCubes& fc, Fn&& fn) {
    for (const auto& [_, c] : fc.shown) fn(c.material);
    for (const auto& [_, e] : fc.chunks)
        if (e.pending) fn(e.pending->material);
}

}  // namespace

// Writes the clock into all cube materials, shown and pending, but only when the clock resource
// has changed. Materials made later get the clock in finish_fire_cube_builds.
void sync_fire_clock(engine::World& world) {
    const auto* clock = world.get_resource<visuals::LightClock>();
    auto* fc = world.get_resource_mut<FireCubes>();
    auto* store = world.get_resource_mut<render::MeshAssets>();
    if (clock == nullptr || fc == nullptr || store == nullptr || store->assets == nullptr) return;
    if (!world.resource_changed<visuals::LightClock>()) return;
    for_each_cube_material(*fc, [&](renderer::MaterialId id) {
        const renderer::Material* now = store->assets->material(id);
        if (now == nullptr) return;
        std::vector<std::uint8_t> uniforms = now->uniforms;
        (void)put_fire_clock(uniforms, clock);
        // Fetched mutably only when a lane differs: each write prepares the material again.
        if (uniforms != now->uniforms) store->assets->edit_material(id)->uniforms = std::move(uniforms);
    });
}

// Brings the wind's lean into the materials at most once a second, and then only if it has moved
// enough for lean_moved. The new lean is stored before the assets are looked at, so materials
// built afterwards start with it even if there was nothing to edit.
void sync_fire_cube_materials(engine::World& world) {
    auto* fc = world.get_resource_mut<FireCubes>();
    if (fc == nullptr) return;
    const auto* time = world.get_resource<engine::Time>();
    const double now = time != nullptr ? time->elapsed_secs() : 0.0;
    if (fc->material_sync && now - *fc->material_sync < 1.0) return;
    fc->material_sync = now;
    const glm::vec2 lean = current_fire_lean(world);
    if (!lean_moved(fc->lean, lean)) return;
    fc->lean = lean;
    auto* store = world.get_resource_mut<render::MeshAssets>();
    if (store == nullptr || store->assets == nullptr) return;
    for_each_cube_material(*fc, [&](renderer::MaterialId id) {
        const renderer::Material* m = store->assets->material(id);
        if (m == nullptr) return;
        std::vector<std::uint8_t> uniforms = m->uniforms;
        // Edited only when the bytes changed, so materials that already have this lean are not
        // prepared again.
        if (put_flame_lean(uniforms, lean)) store->assets->edit_material(id)->uniforms = std::move(uniforms);
    });
}

renderer::MeshData warm_flame_mesh() {
    // Written once, which maps the pages, and left at that size: a build into it then only
    // shrinks it, writing no zeros ahead of its own bytes.
    renderer::MeshData mesh;
    // Each box takes 8 corner vertices and 36 indices, which is 6 faces of 2 triangles with 3
    // corners each.
    mesh.vertices.resize(std::size_t{WARM_BOXES} * 8 * FLAME_VERTEX_BYTES);
    mesh.indices.resize(std::size_t{WARM_BOXES} * 36);
    return mesh;
}

std::vector<FlameCubeBuild> warm_flame_builds() {
    // One build for each job that may run at once, so the first jobs find buffers ready and need
    // not allocate them.
    std::vector<FlameCubeBuild> out(FIRE_JOB_LIMIT);
    for (FlameCubeBuild& b : out) {
        b.mesh = warm_flame_mesh();
        b.cells.resize(WARM_CELLS * FLAME_CELL_RECORD_BYTES);
    }
    return out;
}

void CubesPlugin::build(engine::App& app) const {
    // Resources that are already present are kept, so a caller can insert its own before this
    // plugin.
    if (!app.world().has_resource<FireCubes>()) {
        FireCubes fc;
        fc.spare_builds = warm_flame_builds();
        app.insert_resource(std::move(fc));
    }
    if (!app.world().has_resource<Ready>()) app.insert_resource(Ready{});
    engine::World* world = &app.world();
    // The renderer uploads the waiting builds' assets with each frame and marks them ready once
    // it holds them; the list outlives whichever of app and renderer goes first.
    app::add_extract(app, [list = app.world().resource<Ready>().list](app::ExtractContext& c) { request_ready_uploads(*list, c.render); });
    // The captured pointer refers to the app's world, which must still be alive when the renderer
    // is set up. From then on track hands out flags that wait for an upload; before that they
    // start out true. A binding table or points that cannot be made end the program here, before a
    // frame is drawn with them.
    app::add_render_setup(app, [world](renderer::Renderer& r) {
        Ready& ready = world->resource_mut<Ready>();
        ready.render = true;
        r.add_frame_end([list = ready.list](const renderer::Renderer& done) { check_fire_cube_ready(*list, done); });
        auto table = flame_binding_table(r.device().limits());
        if (!table) engine::fatal("startup: fire material bindings: " + table.error().message);
        r.pipelines().add(FIRE_CUBES_PIPELINE, flame_pipeline_desc(*table));
        auto points = flame_points(*table);
        if (!points) engine::fatal("startup: fire material bindings: " + points.error().message);
        world->insert_resource(FireMaterialPoints{*points});
    });
    app.add_systems(engine::Update, engine::system("client::fire::update_fire_cubes", update_fire_cubes).after(FIRE_SYSTEMS));
    app.add_systems(engine::Update, engine::system("client::fire::sync_fire_cube_materials", sync_fire_cube_materials)
                                        .after(FIRE_SYSTEMS));
    app.add_systems(engine::PostUpdate, engine::system("client::fire::sync_fire_clock", sync_fire_clock));
}

}  // namespace client::fire
