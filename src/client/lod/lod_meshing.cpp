/*
 * Turns stored far tiles into drawn entities through a chain of systems that share the LodMeshing
 * resource. Collecting compares the store with what is shown and fills the want list, updating
 * polls finished tasks and spawns their entities, spawning hands copies of wanted tiles to the
 * task pool, and retiring despawns old meshes once their ground is covered or their time is up. A
 * tile's revision travels with its task as a stamp, so a result for replaced data is dropped. An
 * optional local source generates tiles and writes them to the store before collecting runs.
 */
#include "client/lod/lod_meshing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/numeric.hpp"
#include "client/lod/coverage.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/triangle_mesh.hpp"
#include "client/render/water_meshing.hpp"
#include "engine/commands.hpp"
#include "engine/stages.hpp"
#include "voxel_core/lod/mesher.hpp"

namespace client::lod {

using game::mirror::ClientWorld;
using game::mirror::LodStore;
using render::ChunkMeshing;
using render::WaterMeshing;
using voxel_core::lod::LodTile;

// The two key types hold the same three values in different orders, so convert through this pair
// rather than by position.
Key key_of(const game::mirror::TileKey& k) { return Key{k.x, k.z, k.level}; }
game::mirror::TileKey store_key(const Key& k) { return game::mirror::TileKey{k.level, k.tx, k.tz}; }

namespace {

// Working buffers that mesh_lod_task keeps per thread, so their memory can serve one tile after
// another.
struct Scratch {
    voxel_core::lod::LodMeshScratch words;
    voxel_core::lod::LodMeshData ground;
    voxel_core::lod::LodMeshData water;
};

// The water layer sits behind an owning pointer and needs a deep copy; a tile without water keeps
// a null one. The copy lets a task read its tile while the store replaces or erases the entry.
LodTile copy_tile(const LodTile& t) {
    LodTile out;
    out.planes = t.planes;
    if (t.water) out.water = std::make_unique<std::array<std::uint8_t, voxel_core::lod::LOD_LAYER_BYTES>>(*t.water);
    return out;
}

// Gives the centre and half extents of the box around the vertices: x from 0 to 64 becomes centre
// 32, half 32. Needs at least one vertex, as the starting limits would otherwise go into the
// result; mesh_lod_task skips empty meshes before calling.
render::Bounds bounds_of(const voxel_core::lod::LodMeshData& d) {
    std::array<float, 3> lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::max()};
    std::array<float, 3> hi{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                            std::numeric_limits<float>::lowest()};
    for (const auto& p : d.positions) {
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], p[i]);
            hi[i] = std::max(hi[i], p[i]);
        }
    }
    return {glm::vec3((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2),
            glm::vec3((hi[0] - lo[0]) / 2, (hi[1] - lo[1]) / 2, (hi[2] - lo[2]) / 2)};
}

std::int64_t key_distance(const Key& k, std::int32_t cx, std::int32_t cz) {
    return voxel_core::lod::lod_tile_distance_sq(k, cx, cz);
}

// Removes the entities alone. The caller still has to drop the record that names them and take its
// size off the byte total.
void despawn_quadrants(engine::World& world, const LodQuadrants& quadrants) {
    for (const LodQuadrant& q : quadrants) {
        if (q.ground) render::retire_mesh_entity(world, *q.ground);
        if (q.water) render::retire_mesh_entity(world, *q.water);
    }
}

// The default, nothing hidden, is also the answer when coverage cannot be told, so far terrain
// stays visible in doubt.
struct QuadrantHidden {
    bool ground = false;
    bool water = false;
};

// A level 1 tile spans two by two chunks, one per quadrant: bit 0 of q picks the chunk along x,
// bit 1 along z. The quadrant is hidden according to that one chunk column.
QuadrantHidden quadrant_hidden(engine::World& world, const Key& key, unsigned q) {
    // Widened before doubling, which can leave the 32 bit range. Tile tx = -3 with q = 1 gives
    // chunk x = -5.
    const std::int64_t wide_x = 2 * std::int64_t{key.tx} + std::int64_t{q & 1};
    const std::int64_t wide_z = 2 * std::int64_t{key.tz} + std::int64_t{q >> 1};
    // A column past the chunk coordinates' range holds no chunk that could cover it.
    const auto in_range = [](std::int64_t c) { return c >= INT32_MIN && c <= INT32_MAX; };
    if (!in_range(wide_x) || !in_range(wide_z)) return {};
    const auto x = static_cast<std::int32_t>(wide_x);
    const auto z = static_cast<std::int32_t>(wide_z);
    const ClientWorld* mirror = world.get_resource<ClientWorld>();
    const ChunkMeshing* chunks = world.get_resource<ChunkMeshing>();
    if (mirror == nullptr || chunks == nullptr) return {};
    QuadrantHidden h;
    h.ground = column_drawn_for_lod(x, z, *mirror, *chunks);
    const WaterMeshing* water = world.get_resource<WaterMeshing>();
    // Far water goes away only together with the far ground, and then only when the chunk water is
    // clear for it too. Without water meshing the ground alone decides.
    h.water = h.ground && (water == nullptr || column_clear_for_lod(*water, *mirror, x, z));
    return h;
}

// Reads first and takes the component for writing only when the value differs. A missing entity,
// or one without the component, is left alone.
void set_visible(engine::World& world, const std::optional<engine::Entity>& e, bool visible) {
    if (!e) return;
    const auto* v = world.get<visuals::Visibility>(*e);
    if (v == nullptr || v->visible == visible) return;
    world.get_mut<visuals::Visibility>(*e)->visible = visible;
}

// Only level 1 quadrants match single chunk columns, so coarser tiles are never hidden here.
void hide_entry(engine::World& world, const Key& key, const LodQuadrants& quadrants) {
    if (key.level != 1) return;
    for (unsigned q = 0; q < 4; ++q) {
        const QuadrantHidden h = quadrant_hidden(world, key, q);
        set_visible(world, quadrants[q].ground, !h.ground);
        set_visible(world, quadrants[q].water, !h.water);
    }
}

bool store_holds(const LodStore& store, const Key& key) { return store.tiles.contains(store_key(key)); }

}  // namespace

// A counting sort over six directions: the first pass classifies and counts, the second copies
// each quad to its place, keeping the order within a direction. Every check comes before the first
// write to the mesh, so an early return leaves it as it was.
std::vector<renderer::FacingRange> group_quads_by_facing(voxel_core::mesh::MeshBuffers& mesh) {
    const std::size_t quads = mesh.positions.size() / 4;
    // The division rounds down, so comparing back against quads * 4 also turns away a vertex count
    // that is no multiple of four.
    if (mesh.positions.size() != quads * 4 || mesh.normals.size() != quads * 4 || mesh.uvs.size() != quads * 4 ||
        mesh.uv1.size() != quads * 4 || mesh.indices.size() != quads * 6)
        return {};
    // Directions in the order the runs take: +y, -y, +x, -x, +z, -z.
    constexpr std::array<std::pair<std::uint8_t, bool>, 6> DIRS{
        {{1, true}, {1, false}, {0, true}, {0, false}, {2, true}, {2, false}}};
    std::vector<std::uint8_t> dir(quads);
    std::array<std::size_t, 6> counts{};
    for (std::size_t q = 0; q < quads; ++q) {
        const auto& n = mesh.normals[q * 4];
        const auto base = static_cast<std::uint32_t>(q * 4);
        const std::uint32_t* idx = mesh.indices.data() + q * 6;
        // Only quads of their own four vertices, in the far mesher's order, and facing an axis.
        const bool quad = idx[0] == base && idx[1] == base + 1 && idx[2] == base + 2 && idx[3] == base &&
                          idx[4] == base + 2 && idx[5] == base + 3;
        std::optional<std::uint8_t> d;
        // A quad with other indices skips this loop and leaves d empty, which ends the grouping
        // below just as a slanted normal does.
        for (std::uint8_t k = 0; k < 6 && quad; ++k) {
            const auto [axis, positive] = DIRS[k];
            bool match = true;
            // An exact comparison: a normal must be 1 or -1 on its axis and 0 on the others, with
            // no tolerance. Only the first vertex's normal is looked at.
            for (std::uint8_t c = 0; c < 3; ++c)
                match = match && n[c] == (c == axis ? (positive ? 1.0f : -1.0f) : 0.0f);
            if (match) d = k;
        }
        if (!d) return {};
        dir[q] = *d;
        ++counts[*d];
    }
    std::array<std::size_t, 6> next{};
    // Running sums give each direction's first quad: counts of 3, 0, 2, 1, 0, 0 give starts 0, 3,
    // 3, 5, 6, 6.
    for (std::size_t k = 1; k < 6; ++k) next[k] = next[k - 1] + counts[k - 1];
    // Kept apart because next moves on with each quad placed, while the runs below need the
    // original starts.
    const std::array<std::size_t, 6> start = next;
    voxel_core::mesh::MeshBuffers out;
    out.positions.resize(mesh.positions.size());
    out.normals.resize(mesh.normals.size());
    out.uvs.resize(mesh.uvs.size());
    out.uv1.resize(mesh.uv1.size());
    for (std::size_t q = 0; q < quads; ++q) {
        const std::size_t to = next[dir[q]]++;
        for (std::size_t v = 0; v < 4; ++v) {
            out.positions[to * 4 + v] = mesh.positions[q * 4 + v];
            out.normals[to * 4 + v] = mesh.normals[q * 4 + v];
            out.uvs[to * 4 + v] = mesh.uvs[q * 4 + v];
            out.uv1[to * 4 + v] = mesh.uv1[q * 4 + v];
        }
    }
    out.indices.resize(mesh.indices.size());
    for (std::size_t q = 0; q < quads; ++q) {
        const auto b = static_cast<std::uint32_t>(q * 4);
        // Indices are written anew instead of copied. Each quad was checked to use its own four
        // vertices in this pattern, so only the base changes with its new place.
        std::uint32_t* i = out.indices.data() + q * 6;
        i[0] = b, i[1] = b + 1, i[2] = b + 2, i[3] = b, i[4] = b + 2, i[5] = b + 3;
    }
    std::vector<renderer::FacingRange> runs;
    for (std::size_t k = 0; k < 6; ++k) {
        if (counts[k] == 0) continue;
        const auto [axis, positive] = DIRS[k];
        // The range counts indices, six to a quad: 2 quads starting at quad 3 give first index 18
        // and count 12. Low and high then narrow to the span of the faces' positions along their
        // own axis.
        renderer::FacingRange r{{static_cast<std::uint32_t>(start[k] * 6), static_cast<std::uint32_t>(counts[k] * 6)},
                                axis, positive, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
        for (std::size_t v = start[k] * 4; v < (start[k] + counts[k]) * 4; ++v) {
            r.low = std::min(r.low, out.positions[v][axis]);
            r.high = std::max(r.high, out.positions[v][axis]);
        }
        runs.push_back(r);
    }
    mesh = std::move(out);
    return runs;
}

// Works on raw stored heights. Their constant offset of 63 drops out, since only differences
// between cells enter the slope.
SlopeNormals slope_normals(const LodTile& tile, const Key& key) {
    constexpr std::int32_t N = 32;
    const float cell = static_cast<float>(1 << key.level);
    std::array<float, voxel_core::lod::LOD_LAYER_BYTES> surface{};
    for (std::size_t i = 0; i < surface.size(); ++i) {
        std::uint8_t top = tile.planes[i];
        // Water counts where it stands above the ground. A cell without water but marked as having
        // no surface is raised to 126, the stored form of sea height 63, so the sea bed does not
        // tilt the normals.
        if (tile.water && (*tile.water)[i] != 0) top = std::max(top, (*tile.water)[i]);
        else if (tile.planes[voxel_core::lod::LOD_LAYER_BYTES + i] == voxel_core::lod::LOD_NO_SURFACE)
            top = std::max<std::uint8_t>(top, 126);
        surface[i] = static_cast<float>(top);
    }
    const auto clamped = [](std::int32_t c) { return std::clamp(c, 0, N - 1); };
    // Along one axis at corner index a, b across it: at the tile's edge the cells clamp to the
    // edge, and the run between the two means' centres shrinks with them.
    const auto slope = [&](std::int32_t a, std::int32_t b, bool along_x) {
        // Each side sums eight cells, two along the axis by four across, hence the division by 8
        // below.
        float before = 0.0f, after = 0.0f;
        for (std::int32_t r = b - 2; r < b + 2; ++r) {
            for (std::int32_t c = a - 2; c < a + 2; ++c) {
                const std::int32_t x = clamped(along_x ? c : r), z = clamped(along_x ? r : c);
                (c < a ? before : after) += surface[static_cast<std::size_t>(x + N * z)];
            }
        }
        // The distance in blocks between the two means. Inside the tile, a = 10 gives 0.5 * (10 +
        // 11 - 8 - 9) = 2 cells, or 4 blocks at level 1. At a = 0 the clamped indices give 0.5 *
        // (0 + 1 - 0 - 0) = 0.5 cells, and a = 32 gives 0.5 as well, so the run never reaches
        // zero.
        const float run = 0.5f * static_cast<float>(clamped(a) + clamped(a + 1) - clamped(a - 2) - clamped(a - 1)) * cell;
        return (after - before) / 8.0f / run;
    };
    SlopeNormals normals{};
    for (std::int32_t j = 0; j <= N; ++j) {
        for (std::int32_t i = 0; i <= N; ++i) {
            const float gx = slope(i, j, true);
            // The arguments swap for z: j becomes the index along the slope and i the one across.
            const float gz = slope(j, i, false);
            // Scales (-gx, 1, -gz) to unit length and keeps x and z; y follows from them because
            // it is positive. A slope of 0.75 along x alone gives inv = 0.8 and stores (-0.6, 0).
            const float inv = 1.0f / std::sqrt(gx * gx + 1.0f + gz * gz);
            normals[static_cast<std::size_t>(i + (N + 1) * j)] = {-gx * inv, -gz * inv};
        }
    }
    return normals;
}

// Expects positions relative to the tile's own corner and at least as many uvs as positions.
void put_slope_normals(const SlopeNormals& normals, const Key& key, voxel_core::mesh::MeshBuffers& ground) {
    const float cell = static_cast<float>(1 << key.level);
    // Every far vertex lies on a cell corner, moved off it by the seam widening at most.
    const auto corner = [&](float at) { return std::clamp(static_cast<std::int32_t>(std::lround(at / cell)), 0, 32); };
    for (std::size_t v = 0; v < ground.positions.size(); ++v) {
        const auto& p = ground.positions[v];
        ground.uvs[v] = normals[static_cast<std::size_t>(corner(p[0]) + 33 * corner(p[2]))];
    }
}

void mark_far_water(voxel_core::mesh::MeshBuffers& water) {
    for (auto& uv : water.uvs) uv[1] = FAR_WATER_MARK;
}

// Runs on a pool thread and touches just its arguments and that thread's scratch, so it needs no
// lock.
LodMeshResult mesh_lod_task(const LodTile& tile, const Key& key) {
    thread_local Scratch scratch;
    LodMeshResult result;
    const unsigned parts = key.level == 1 ? 4 : 1;
    // Computed once for the whole tile, so quadrants that meet at a corner get the same normal
    // there and shading shows no line between them.
    const SlopeNormals normals = slope_normals(tile, key);
    for (unsigned p = 0; p < parts; ++p) {
        voxel_core::lod::mesh_lod_tile(tile, key, p, scratch.words, scratch.ground, scratch.water);
        // The ground's walls facing away from the eye cost the rasteriser's vertex work before it
        // culls them; grouped by facing, a camera leaves out the runs it stands behind.
        std::vector<renderer::FacingRange> facing = group_quads_by_facing(scratch.ground);
        put_slope_normals(normals, key, scratch.ground);
        mark_far_water(scratch.water);
        const voxel_core::lod::LodMeshData* data[2] = {&scratch.ground, &scratch.water};
        for (unsigned k = 0; k < 2; ++k) {
            // An empty slot stays unset, and update_lod_meshes spawns no entity for it.
            if (data[k]->indices.empty()) continue;
            renderer::MeshData mesh = render::build_triangle_mesh(*data[k]);
            if (k == 0) mesh.facing = std::move(facing);
            result.bytes += render::mesh_byte_size(mesh);
            result.bounds[p * 2 + k] = bounds_of(*data[k]);
            result.meshes[p * 2 + k] = std::move(mesh);
        }
    }
    return result;
}

// The arguments are swapped on purpose: the order runs from farthest to nearest, so
// spawn_lod_meshing_tasks can pop the nearest key cheaply off the back.
void sort_want(std::vector<Key>& want, std::int32_t cx, std::int32_t cz) {
    const auto farther = [&](const Key& a, const Key& b) {
        return voxel_core::lod::lod_nearer(b, key_distance(b, cx, cz), a, key_distance(a, cx, cz));
    };
    std::sort(want.begin(), want.end(), farther);
}

std::optional<std::pair<std::int32_t, std::int32_t>> camera_column(engine::World& world) {
    const std::optional<glm::vec3> eye = render::find_viewer_eye(world);
    if (!eye) return std::nullopt;
    return std::pair(base::saturating_cast<std::int32_t>(std::floor(eye->x)),
                     base::saturating_cast<std::int32_t>(std::floor(eye->z)));
}

bool lod_inputs_changed(engine::World& world) {
    // Each query gets its own variable. Joined directly with ||, the first true one would skip the
    // rest and leave their marks to trigger another run later.
    const bool a = world.resource_changed<ChunkMeshing>();
    const bool b = world.resource_changed<WaterMeshing>();
    const bool c = world.resource_changed<LodMeshing>();
    const bool d = world.resource_changed<ClientWorld>();
    return a || b || c || d;
}

// Reads LodMeshing without taking it for writing, since its change mark is one of this system's
// own run conditions. Retired meshes are still on screen, so they are hidden too.
void hide_covered_lod_quadrants(engine::World& world) {
    const LodMeshing& m = world.resource<LodMeshing>();
    for (const auto& [key, shown] : m.shown) hide_entry(world, key, shown.quadrants);
    for (const RetiredLod& r : m.retired) hide_entry(world, r.key, r.quadrants);
}

// Retires meshes whose tile left the store, then rebuilds the want list from the tiles that have
// no matching mesh, task or retired mesh. It does nothing until the store changes.
void collect_shown_lod(engine::World& world) {
    if (!world.resource_changed<LodStore>()) return;
    const LodStore& store = world.resource<LodStore>();
    LodMeshing& m = world.resource_mut<LodMeshing>();
    const engine::Duration now = world.resource<engine::Time>().elapsed;
    // Keys are gathered first, because extracting from the map inside this loop would invalidate
    // its iterator.
    for (const auto& [key, shown] : m.shown)
        if (!store_holds(store, key)) m.gone.push_back(key);
    for (const Key& key : m.gone) {
        auto node = m.shown.extract(key);
        ShownLod& s = node.mapped();
        // The byte total stays as it is: it counts retired meshes too, and retire_lod_meshes takes
        // the size off later.
        m.retired.push_back(RetiredLod{s.quadrants, s.bytes, s.stamp, key, now});
    }
    m.gone.clear();
    // Starting from nothing drops keys whose tiles are gone and orders the rest by the camera's
    // present place.
    m.want.clear();
    for (const auto& [skey, stored] : store.tiles) {
        const Key key = key_of(skey);
        const std::uint16_t stamp = stored.revision;
        if (const auto it = m.shown.find(key); it != m.shown.end() && it->second.stamp == stamp) continue;
        // A task with an older stamp does not count, so a tile that changed while being meshed is
        // wanted again.
        if (std::any_of(m.tasks.begin(), m.tasks.end(),
                        [&](const LodTask& t) { return t.key == key && t.stamp == stamp; }))
            continue;
        // A tile that comes back with the same revision before its meshes were removed takes them
        // over, without being meshed again.
        const auto back = std::find_if(m.retired.begin(), m.retired.end(),
                                       [&](const RetiredLod& r) { return r.key == key && r.stamp == stamp; });
        if (back != m.retired.end()) {
            // Taken out first, as the last entry is then moved into its place to avoid shifting
            // the list.
            RetiredLod r = std::move(*back);
            *back = std::move(m.retired.back());
            m.retired.pop_back();
            // A mesh of another revision may be shown under this key and gives way. The returning
            // mesh's bytes were never taken off, so nothing is added for it.
            if (const auto old = m.shown.find(key); old != m.shown.end()) {
                despawn_quadrants(world, old->second.quadrants);
                m.bytes -= old->second.bytes;
                m.shown.erase(old);
            }
            m.shown.emplace(key, ShownLod{r.quadrants, r.bytes, r.stamp});
            continue;
        }
        m.want.push_back(key);
    }
    // With no camera to measure from, tiles are ordered around column (0, 0).
    const auto column = camera_column(world).value_or(std::pair(0, 0));
    sort_want(m.want, column.first, column.second);
}

// Applies finished tasks to the screen: a current result becomes entities and replaces the mesh
// shown under the same key.
void update_lod_meshes(engine::World& world) {
    const render::MeshAssets* store_assets = world.get_resource<render::MeshAssets>();
    const render::ChunkMaterial* ground_material = world.get_resource<render::ChunkMaterial>();
    const render::WaterMaterial* water_material = world.get_resource<render::WaterMaterial>();
    // Without the renderer's store or the chunk material nothing can be shown yet.
    if (store_assets == nullptr || store_assets->assets == nullptr || ground_material == nullptr) return;
    renderer::RenderAssets& assets = *store_assets->assets;
    // Far ground draws with the block instance's far copy, which reads no light pages.
    const render::FarGroundMaterial* far_ground = world.get_resource<render::FarGroundMaterial>();
    // Index 0 is ground and 1 water, matching the mesh slots. Both fall back to the chunk material
    // while their own is missing.
    const renderer::MaterialId materials[2] = {far_ground ? far_ground->handle : ground_material->handle,
                                               water_material ? water_material->handle : ground_material->handle};
    // Taken for writing only once a task is done: a mark every frame would run the quadrant
    // hiding walk, which waits for a change, in every frame.
    const std::vector<LodTask>& running = world.resource<LodMeshing>().tasks;
    if (std::none_of(running.begin(), running.end(), [](const LodTask& t) { return t.task.is_finished(); })) return;
    const LodStore& store = world.resource<LodStore>();
    LodMeshing& m = world.resource_mut<LodMeshing>();
    engine::Commands commands = world.commands();
    std::size_t applied = 0;
    std::size_t k = 0;
    // The limit spreads uploads over frames and counts applied results alone; dropped ones are
    // free. The index moves on just for unfinished tasks, since erasing brings the next task to k.
    while (k < m.tasks.size() && applied < MAX_RESULTS_PER_FRAME) {
        std::optional<LodMeshResult> result = m.tasks[k].task.poll();
        if (!result) {
            ++k;
            continue;
        }
        const Key key = m.tasks[k].key;
        const std::uint16_t stamp = m.tasks[k].stamp;
        m.tasks.erase(m.tasks.begin() + static_cast<std::ptrdiff_t>(k));
        const auto held = store.tiles.find(store_key(key));
        // The tile was removed or replaced while its task ran, so the result no longer fits the
        // store.
        if (held == store.tiles.end() || held->second.revision != stamp) continue;
        const auto edge = static_cast<float>(voxel_core::lod::lod_tile_size(key.level));
        // Vertices are relative to the tile's corner, so the entity carries the offset: with an
        // edge of 64, tx = -2 starts at x = -128.
        const glm::vec3 origin(static_cast<float>(key.tx) * edge, 0.0f, static_cast<float>(key.tz) * edge);
        ShownLod shown;
        shown.stamp = stamp;
        shown.bytes = result->bytes;
        const unsigned parts = key.level == 1 ? 4 : 1;
        for (unsigned p = 0; p < parts; ++p) {
            // The hiding system runs ahead of this one in the chain, so a new mesh must start with
            // the right visibility or it could be drawn over a loaded chunk.
            const QuadrantHidden hidden = key.level == 1 ? quadrant_hidden(world, key, p) : QuadrantHidden{};
            for (unsigned kind = 0; kind < 2; ++kind) {
                std::optional<renderer::MeshData>& mesh = result->meshes[p * 2 + kind];
                if (!mesh) continue;
                const renderer::MeshId id = assets.add_mesh(std::move(*mesh));
                const bool visible = !(kind == 0 ? hidden.ground : hidden.water);
                const engine::Entity e = commands.spawn(LodMesh{key}, render::MeshDraw{id, materials[kind]},
                                                        render::Transform{origin}, visuals::Visibility{visible},
                                                        render::NoShadow{}, render::BoxedDraw{}, result->bounds[p * 2 + kind]);
                (kind == 0 ? shown.quadrants[p].ground : shown.quadrants[p].water) = e;
            }
        }
        // The old mesh stayed up while its successor was built and goes only now, which avoids a
        // hole in the terrain.
        if (const auto old = m.shown.find(key); old != m.shown.end()) {
            despawn_quadrants(world, old->second.quadrants);
            m.bytes -= old->second.bytes;
            old->second = shown;
        } else {
            m.shown.emplace(key, shown);
        }
        m.bytes += shown.bytes;
        ++applied;
    }
}

// Looks through a read-only reference first, so LodMeshing is not marked as changed in frames
// where no task can start.
void spawn_lod_meshing_tasks(engine::World& world) {
    const LodStore& store = world.resource<LodStore>();
    const LodMeshing& seen = world.resource<LodMeshing>();
    if (seen.want.empty() || seen.tasks.size() >= MAX_MESH_TASKS) return;
    LodMeshing& m = world.resource_mut<LodMeshing>();
    engine::TaskPool& pool = world.resource_mut<engine::TaskPools>().async_compute;
    while (!m.want.empty() && m.tasks.size() < MAX_MESH_TASKS) {
        // sort_want left the nearest tile at the back.
        const Key key = m.want.back();
        m.want.pop_back();
        const auto it = store.tiles.find(store_key(key));
        if (it == store.tiles.end()) continue;
        // Revision and tile are read together here, so the stamp names exactly the data the task
        // will mesh.
        m.tasks.push_back({key, it->second.revision,
                           pool.spawn([tile = copy_tile(it->second.tile), key] { return mesh_lod_task(tile, key); })});
    }
}

// Keeps a removed tile's meshes until replacements are shown, with RETIRE_AFTER as the upper
// limit.
void retire_lod_meshes(engine::World& world) {
    const LodStore& store = world.resource<LodStore>();
    if (world.resource<LodMeshing>().retired.empty()) return;
    LodMeshing& m = world.resource_mut<LodMeshing>();
    const engine::Duration now = world.resource<engine::Time>().elapsed;
    const auto shown = [&](const Key& k) { return m.shown.contains(k); };
    std::size_t i = 0;
    while (i < m.retired.size()) {
        const RetiredLod& r = m.retired[i];
        // Guards the subtraction: a clock at or behind the retirement time counts as age zero.
        const engine::Duration age = now > r.retired_at ? now - r.retired_at : engine::Duration{0};
        // Gone once a tile in the store covers its ground on screen, or after the limit.
        const bool remove = age >= RETIRE_AFTER ||
                            voxel_core::lod::lod_replacement_in_place(
                                r.key, store.tiles.empty(), [&](const Key& k) { return store_holds(store, k); }, shown);
        if (!remove) {
            ++i;
            continue;
        }
        // The reference r points into the list, so the entities and bytes are dealt with before
        // the slot is overwritten below. The index stays put, as the entry moved in has yet to be
        // checked.
        despawn_quadrants(world, r.quadrants);
        m.bytes -= r.bytes;
        m.retired[i] = std::move(m.retired.back());
        m.retired.pop_back();
    }
}

// Plans the wanted tiles around the camera, stores finished ones, starts new tasks and finally
// prunes. Without a camera the planning is skipped, but work already queued goes on.
void local_lod_source(engine::World& world) {
    LocalLod& local = world.resource_mut<LocalLod>();
    if (const auto column = camera_column(world)) {
        const auto [x, z] = *column;
        const std::int64_t dx = std::int64_t{x} - local.center_x;
        const std::int64_t dz = std::int64_t{z} - local.center_z;
        // Plans again once the camera is 64 blocks or more from the last centre (64 * 64 = 4096):
        // a move of 45 by 45 gives 4050 and waits, 46 by 46 gives 4232 and plans.
        if (!local.planned || dx * dx + dz * dz >= 4096) {
            const std::vector<Key> keys =
                voxel_core::lod::lod_wanted_keys(x, z, local.horizon_m, static_cast<std::int32_t>(local.view_radius));
            local.planned = true;
            local.center_x = x;
            local.center_z = z;
            local.wanted.clear();
            local.wanted.insert(keys.begin(), keys.end());
            local.queue.clear();
            const LodStore& store = world.resource<LodStore>();
            // Walked backwards so that the first wanted key ends up last in the queue, where it is
            // taken next.
            for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
                if (store_holds(store, *it)) continue;
                // A tile still being generated from an earlier plan is not queued twice; its
                // result is accepted below if it is still wanted.
                if (std::any_of(local.tasks.begin(), local.tasks.end(),
                                [&](const LocalTileTask& t) { return t.key == *it; }))
                    continue;
                local.queue.push_back(*it);
            }
            // Pruning waits until the new tiles have arrived, so the old ones keep the ground
            // covered meanwhile.
            local.prune_due = true;
        }
    }
    std::size_t i = 0;
    while (i < local.tasks.size()) {
        std::optional<LodTile> tile = local.tasks[i].task.poll();
        if (!tile) {
            ++i;
            continue;
        }
        const Key key = local.tasks[i].key;
        local.tasks[i] = std::move(local.tasks.back());
        local.tasks.pop_back();
        // A later plan may have dropped the key. The store is taken for writing per accepted tile,
        // so collect_shown_lod is not woken for nothing. Revision 0 each time lets a regenerated
        // tile match its retired meshes.
        if (local.wanted.contains(key))
            world.resource_mut<LodStore>().tiles.insert_or_assign(store_key(key),
                                                                  game::mirror::StoredTile{std::move(*tile), 0});
    }
    if (!local.queue.empty() && local.tasks.size() < MAX_LOCAL_TASKS) {
        engine::TaskPool& pool = world.resource_mut<engine::TaskPools>().async_compute;
        while (local.tasks.size() < MAX_LOCAL_TASKS && !local.queue.empty()) {
            const Key key = local.queue.back();
            local.queue.pop_back();
            local.tasks.push_back({key, pool.spawn([seed = local.seed, kind = local.kind, key] {
                                       return voxel_core::lod::build_lod_tile(seed, kind, key);
                                   })});
        }
    }
    // Runs once per plan, after queue and tasks have drained. Erasing from the store is what makes
    // collect_shown_lod retire the matching meshes.
    if (local.prune_due && local.queue.empty() && local.tasks.empty()) {
        auto& tiles = world.resource_mut<LodStore>().tiles;
        std::erase_if(tiles, [&](const auto& entry) { return !local.wanted.contains(key_of(entry.first)); });
        local.prune_due = false;
    }
}

// The chain's order matters: updating before spawning frees task slots for the same frame, and
// retiring last sees the meshes just shown. Running after chunk and water meshing lets the
// coverage tests read this frame's state.
void LodPlugin::build(engine::App& app) const {
    app.init_resource<LodStore>();
    app.init_resource<LodMeshing>();
    using engine::system;
    app.add_systems(engine::Update,
                    engine::chain(system(std::string(HIDE_COVERED_LOD_QUADRANTS), hide_covered_lod_quadrants)
                                      .run_if(lod_inputs_changed),
                                  system(std::string(COLLECT_SHOWN_LOD), collect_shown_lod),
                                  system(std::string(UPDATE_LOD_MESHES), update_lod_meshes),
                                  system(std::string(SPAWN_LOD_MESHING_TASKS), spawn_lod_meshing_tasks),
                                  system(std::string(RETIRE_LOD_MESHES), retire_lod_meshes))
                        .after(render::MESH_DIRTY_CHUNKS)
                        .after(render::COLLECT_WATER_MESHES));
    // The settings are copied into a resource the system can change. Running before the collecting
    // step lets a generated tile be picked up in the frame it is stored.
    if (local) {
        LocalLod l;
        l.seed = local->seed;
        l.kind = local->kind;
        l.view_radius = local->view_radius;
        l.horizon_m = local->horizon_m;
        app.insert_resource(std::move(l));
        app.add_systems(engine::Update, system(std::string(LOCAL_LOD_SOURCE), local_lod_source)
                                            .after(render::MESH_DIRTY_CHUNKS)
                                            .before(COLLECT_SHOWN_LOD));
    }
}

}  // namespace client::lod
