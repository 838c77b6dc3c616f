#include "client/fire/clusters.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <tuple>

#include "base/float_order.hpp"
#include "client/app/frame_spans.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/scene.hpp"
#include "engine/fatal.hpp"
#include "engine/time.hpp"

namespace client::fire {

Int3 bin_of(Int3 b) { return {b.x >> 2, b.y >> 2, b.z >> 2}; }

std::uint64_t bin_key(Int3 bin) {
    const auto lane = [](std::int32_t v) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) & 0x1fffffULL) ^ 0x100000ULL;
    };
    return lane(bin.x) | lane(bin.y) << 21 | lane(bin.z) << 42;
}

namespace {

std::int32_t world_axis(std::int32_t chunk, std::int32_t local) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(chunk) * 32u + static_cast<std::uint32_t>(local));
}

// A chunk whose every bin, and every bin beside one, lies inside bin_key's 21-bit lanes: there
// keys are distinct, order bins by (z, y, x) and step with them, so a neighbour's key is a sum.
constexpr std::int32_t LANE_CHUNKS = (1 << 17) - 1;

bool chunk_in_lanes(ChunkPos c) {
    const auto ok = [](std::int32_t v) { return v >= -LANE_CHUNKS && v < LANE_CHUNKS; };
    return ok(c.x) && ok(c.y) && ok(c.z);
}

constexpr std::uint64_t key_step(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(dx) + static_cast<std::int64_t>(dy) * (1LL << 21) +
                                      static_cast<std::int64_t>(dz) * (1LL << 42));
}

void rebin_chunk(ChunkBins& cb, ChunkPos c, const std::vector<BurningCell>& list, float t, std::vector<std::uint64_t>& order) {
    cb.cells.clear();
    cb.bins.clear();
    cb.cells.reserve(list.size());
    bool local = list.size() < (1u << 26);
    for (const BurningCell& cell : list) local = local && ((cell.x | cell.y | cell.z) & ~31) == 0;
    cb.in_lanes = local && chunk_in_lanes(c);
    if (cb.in_lanes) {
        // Inside one chunk the (bin key, y, z, x) order is that of the local bin (z, y, x) and then
        // the local (y, z, x): one integer per cell, with its index below to keep ties as they were.
        order.clear();
        for (std::uint32_t i = 0; i < list.size(); ++i) {
            const BurningCell& cell = list[i];
            const auto x = static_cast<std::uint64_t>(cell.x), y = static_cast<std::uint64_t>(cell.y),
                       z = static_cast<std::uint64_t>(cell.z);
            const std::uint64_t bin = (z >> 2) << 6 | (y >> 2) << 3 | x >> 2;
            order.push_back((bin << 15 | y << 10 | z << 5 | x) << 26 | i);
        }
        std::sort(order.begin(), order.end());
        for (const std::uint64_t o : order) {
            const BurningCell& cell = list[o & ((1u << 26) - 1)];
            cb.cells.push_back({cell, {world_axis(c.x, cell.x), world_axis(c.y, cell.y), world_axis(c.z, cell.z)}});
        }
    } else {
        for (const BurningCell& cell : list) {
            cb.cells.push_back({cell, {world_axis(c.x, cell.x), world_axis(c.y, cell.y), world_axis(c.z, cell.z)}});
        }
        // Sort keys computed once: (bin key, y, z, x).
        std::vector<std::pair<std::tuple<std::uint64_t, std::int32_t, std::int32_t, std::int32_t>, std::uint32_t>> keyed;
        keyed.reserve(cb.cells.size());
        for (std::uint32_t i = 0; i < cb.cells.size(); ++i) {
            const Int3 p = cb.cells[i].pos;
            keyed.push_back({{bin_key(bin_of(p)), p.y, p.z, p.x}, i});
        }
        std::sort(keyed.begin(), keyed.end());
        std::vector<PlacedCell> sorted;
        sorted.reserve(keyed.size());
        for (const auto& o : keyed) sorted.push_back(cb.cells[o.second]);
        cb.cells = std::move(sorted);
    }
    for (std::uint32_t i = 0; i < cb.cells.size();) {
        FireBin bin;
        bin.first = i;
        bin.bin = bin_of(cb.cells[i].pos);
        bin.min = bin.max = cb.cells[i].pos;
        std::uint32_t j = i;
        for (; j < cb.cells.size() && bin_of(cb.cells[j].pos) == bin.bin; ++j) {
            const PlacedCell& pc = cb.cells[j];
            bin.sum += glm::vec3(static_cast<float>(pc.pos.x), static_cast<float>(pc.pos.y), static_cast<float>(pc.pos.z));
            bin.min = {std::min(bin.min.x, pc.pos.x), std::min(bin.min.y, pc.pos.y), std::min(bin.min.z, pc.pos.z)};
            bin.max = {std::max(bin.max.x, pc.pos.x), std::max(bin.max.y, pc.pos.y), std::max(bin.max.z, pc.pos.z)};
            bin.leafy += static_cast<float>(pc.cell.leafy) / 255.0f;
            bin.heat += cell_heat(pc.cell, t);
        }
        bin.end = j;
        cb.bins.push_back(bin);
        i = j;
    }
}

std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

void join(std::vector<std::uint32_t>& parent, std::uint32_t i, std::uint32_t j) {
    const std::uint32_t ri = find_root(parent, i), rj = find_root(parent, j);
    parent[std::max(ri, rj)] = std::min(ri, rj);
}

const FireBin& bin_at(const FireClusters& fc, const FlatBin& f) {
    auto it = fc.chunks.find(f.chunk);
    if (it == fc.chunks.end()) engine::fatal("a flat bin's chunk");
    return it->second.bins[f.index];
}

constexpr std::array<Int3, 13> FORWARD{{{1, 0, 0}, {-1, 1, 0}, {0, 1, 0}, {1, 1, 0}, {-1, -1, 1}, {0, -1, 1}, {1, -1, 1},
                                        {-1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}}};

// The flat list's order: by key, and by z, y, x where keys collide (bins outside the lanes).
bool flat_before(std::uint64_t ka, Int3 a, std::uint64_t kb, Int3 b) {
    if (ka != kb) return ka < kb;
    return std::tie(a.z, a.y, a.x) < std::tie(b.z, b.y, b.x);
}

// The forward neighbours by key arithmetic: the keys are sorted and distinct, so for each row of
// three neighbours (one y, z step) a cursor that only moves forward finds them. Where a row's
// middle bin is there it is the only join needed, its sides touching it along x. The roots the
// joins leave are each set's smallest position whatever order they come in.
void join_neighbours_in_lanes(std::vector<std::uint32_t>& parent, std::span<const std::uint64_t> keys) {
    const auto n = static_cast<std::uint32_t>(keys.size());
    constexpr std::array<std::uint64_t, 4> ROWS{key_step(-1, 1, 0), key_step(-1, -1, 1), key_step(-1, 0, 1), key_step(-1, 1, 1)};
    std::array<std::uint32_t, 4> at{};
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        if (i + 1 < n && keys[i + 1] == k + 1) join(parent, i, i + 1);
        for (std::size_t r = 0; r < ROWS.size(); ++r) {
            const std::uint64_t lo = k + ROWS[r];
            std::uint32_t p = at[r];
            while (p < n && keys[p] < lo) ++p;
            at[r] = p;
            if (p == n || keys[p] > lo + 2) continue;
            if (keys[p] == lo + 1 || (p + 1 < n && keys[p + 1] == lo + 1)) {
                join(parent, i, keys[p] == lo + 1 ? p : p + 1);
                continue;
            }
            join(parent, i, p);  // lo or lo + 2
            if (keys[p] == lo && p + 1 < n && keys[p + 1] == lo + 2) join(parent, i, p + 1);
        }
    }
}

void join_neighbours_by_index(FireClusters& fc) {
    const auto n = static_cast<std::uint32_t>(fc.flat.size());
    auto& index = fc.scratch.index;
    index.clear();
    for (std::uint32_t i = 0; i < n; ++i) index[fc.flat[i].bin] = i;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Int3 b = fc.flat[i].bin;
        for (const Int3 o : FORWARD) {
            auto it = index.find({b.x + o.x, b.y + o.y, b.z + o.z});
            if (it != index.end()) join(fc.parent, i, it->second);
        }
    }
}

struct ClusterSums {
    glm::vec3 sum{0.0f};
    float heat = 0.0f, leafy = 0.0f;
};

void rebuild(FireClusters& fc, const BurningCells& cells, std::span<const ChunkPos> changed, float t, glm::vec3 camera) {
    auto& scratch = fc.scratch;
    // 1. Bins of the changed chunks.
    for (const ChunkPos c : changed) {
        auto entry = cells.chunks.find(c);
        if (entry == cells.chunks.end()) {
            fc.chunks.erase(c);
            continue;
        }
        rebin_chunk(fc.chunks[c], c, entry->second, t, scratch.order);
    }
    // 2. The flat list by key.
    bool in_lanes = true;
    scratch.chunks.clear();
    scratch.where.clear();
    scratch.keyed.clear();
    for (auto& [c, cb] : fc.chunks) {
        in_lanes = in_lanes && cb.in_lanes;
        const auto slot = static_cast<std::uint32_t>(scratch.chunks.size());
        scratch.chunks.push_back({c, &cb});
        for (std::uint32_t i = 0; i < cb.bins.size(); ++i) {
            scratch.keyed.push_back({bin_key(cb.bins[i].bin), static_cast<std::uint32_t>(scratch.where.size())});
            scratch.where.push_back({slot, i});
        }
    }
    const auto n = static_cast<std::uint32_t>(scratch.keyed.size());
    if (in_lanes) {
        std::sort(scratch.keyed.begin(), scratch.keyed.end());
    } else {
        const auto bin = [&](std::uint32_t r) {
            const auto [slot, i] = scratch.where[r];
            return scratch.chunks[slot].second->bins[i].bin;
        };
        std::sort(scratch.keyed.begin(), scratch.keyed.end(),
                  [&](const auto& a, const auto& b) { return flat_before(a.first, bin(a.second), b.first, bin(b.second)); });
    }
    fc.flat.clear();
    fc.flat_chunks.clear();
    scratch.keys.clear();
    for (const auto& [key, r] : scratch.keyed) {
        const auto [slot, i] = scratch.where[r];
        const auto& [c, cb] = scratch.chunks[slot];
        fc.flat.push_back({key, cb->bins[i].bin, c, i});
        fc.flat_chunks.push_back(cb);
        scratch.keys.push_back(key);
    }
    // 3. Union-find over the forward neighbours; a root is the smallest position of its set.
    fc.parent.resize(n);
    std::iota(fc.parent.begin(), fc.parent.end(), 0u);
    if (in_lanes) {
        join_neighbours_in_lanes(fc.parent, scratch.keys);
    } else {
        join_neighbours_by_index(fc);
    }
    // 4. Clusters in the order of their smallest bin key.
    fc.clusters.clear();
    fc.bin_cluster.clear();
    std::vector<ClusterSums> sums;
    constexpr float BIG = std::numeric_limits<float>::max();
    for (std::uint32_t z = 0; z < n; ++z) {
        const std::uint32_t r = find_root(fc.parent, z);
        std::uint32_t c = 0;
        if (r == z) {
            FireCluster fresh;
            fresh.min = glm::vec3(BIG);
            fresh.max = glm::vec3(-BIG);
            c = static_cast<std::uint32_t>(fc.clusters.size());
            fc.clusters.push_back(fresh);
            sums.emplace_back();
        } else {
            c = fc.bin_cluster[r];
        }
        fc.bin_cluster.push_back(c);
        const FireBin& bin = fc.flat_chunks[z]->bins[fc.flat[z].index];
        FireCluster& k = fc.clusters[c];
        k.count += bin.end - bin.first;
        const glm::vec3 lo(static_cast<float>(bin.min.x), static_cast<float>(bin.min.y), static_cast<float>(bin.min.z));
        const glm::vec3 hi(static_cast<float>(bin.max.x), static_cast<float>(bin.max.y), static_cast<float>(bin.max.z));
        k.min = glm::min(k.min, lo);
        k.max = glm::max(k.max, hi + 1.0f);
        sums[c].sum += bin.sum;
        sums[c].heat += bin.heat;
        sums[c].leafy += bin.leafy;
    }
    // 5. Finish.
    for (std::size_t c = 0; c < fc.clusters.size(); ++c) {
        FireCluster& k = fc.clusters[c];
        const float m = static_cast<float>(std::max(k.count, 1u));
        k.centroid = sums[c].sum / m + 0.5f;
        k.heat = sums[c].heat / m;
        k.leafy = sums[c].leafy / m;
        const float dx = k.max.x - k.min.x, dz = k.max.z - k.min.z;
        if (dx < dz) {
            k.extent = dz;
            k.axis = {0.0f, 1.0f};
        } else {
            k.extent = dx;
            k.axis = {1.0f, 0.0f};
        }
    }
    // 6. Keep the 256 nearest the camera, in their order.
    if (fc.clusters.size() > MAX_CLUSTERS) {
        std::vector<std::pair<std::int32_t, std::uint32_t>> near;
        near.reserve(fc.clusters.size());
        for (std::uint32_t c = 0; c < fc.clusters.size(); ++c) {
            const glm::vec3 d = fc.clusters[c].centroid - camera;
            near.push_back({base::total_order_key(glm::dot(d, d)), c});
        }
        std::nth_element(near.begin(), near.begin() + MAX_CLUSTERS, near.end());
        std::vector<bool> keep(fc.clusters.size(), false);
        for (std::size_t i = 0; i < MAX_CLUSTERS; ++i) keep[near[i].second] = true;
        std::vector<std::uint32_t> moved(fc.clusters.size(), NO_CLUSTER);
        std::vector<FireCluster> kept;
        kept.reserve(MAX_CLUSTERS);
        for (std::uint32_t c = 0; c < fc.clusters.size(); ++c) {
            if (!keep[c]) continue;
            moved[c] = static_cast<std::uint32_t>(kept.size());
            kept.push_back(fc.clusters[c]);
        }
        fc.clusters = std::move(kept);
        for (auto& bc : fc.bin_cluster) bc = moved[bc];
    }
    // 7. Stable ids: a cluster takes the smallest id any of its bins had; a split's later parts get new ones.
    // The last ids are kept in the flat list's order, so one cursor walks them beside it.
    std::size_t p = 0;
    for (std::uint32_t i = 0; i < n && p < fc.prev_ids.size(); ++i) {
        const FlatBin& f = fc.flat[i];
        while (p < fc.prev_ids.size() && flat_before(fc.prev_ids[p].key, fc.prev_ids[p].bin, f.key, f.bin)) ++p;
        if (p == fc.prev_ids.size() || fc.prev_ids[p].key != f.key || !(fc.prev_ids[p].bin == f.bin)) continue;
        const std::uint32_t c = fc.bin_cluster[i];
        if (c != NO_CLUSTER && fc.prev_ids[p].id.id < fc.clusters[c].id) {
            fc.clusters[c].id = fc.prev_ids[p].id.id;
            fc.clusters[c].born = fc.prev_ids[p].id.born;
        }
    }
    // An id two clusters took stays with the first of them.
    auto& ids = scratch.ids;
    ids.clear();
    for (std::uint32_t c = 0; c < fc.clusters.size(); ++c) {
        if (fc.clusters[c].id != NO_ID) ids.push_back({fc.clusters[c].id, c});
    }
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 1; i < ids.size(); ++i) {
        if (ids[i].first == ids[i - 1].first) fc.clusters[ids[i].second].id = NO_ID;
    }
    for (FireCluster& k : fc.clusters) {
        if (k.id == NO_ID) {
            k.id = ++fc.next_id;
            k.born = t;
        }
    }
    fc.cur_ids.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c = fc.bin_cluster[i];
        if (c != NO_CLUSTER) fc.cur_ids.push_back({fc.flat[i].key, fc.flat[i].bin, {fc.clusters[c].id, fc.clusters[c].born}});
    }
    std::swap(fc.prev_ids, fc.cur_ids);
    // 8. Cell lists.
    std::uint32_t s = 0;
    for (FireCluster& k : fc.clusters) {
        k.first = s;
        k.end = s + k.count;
        s = k.end;
    }
    fc.cells.resize(s);
    std::vector<std::uint32_t> fill(fc.clusters.size());
    for (std::size_t c = 0; c < fc.clusters.size(); ++c) fill[c] = fc.clusters[c].first;
    for (std::uint32_t i = 0; i < n; ++i) {
        ChunkBins& chunk = *fc.flat_chunks[i];
        FireBin& bin = chunk.bins[fc.flat[i].index];
        bin.cluster = fc.bin_cluster[i];
        if (bin.cluster == NO_CLUSTER) continue;
        const std::vector<PlacedCell>& placed = chunk.cells;
        for (std::uint32_t j = bin.first; j < bin.end; ++j) fc.cells[fill[bin.cluster]++] = placed[j].pos;
    }
    ++fc.generation;
}

void refresh_heat(FireClusters& fc, float t) {
    if (wrap_fire(t - fc.heat_time) < 0.5f) return;
    fc.heat_time = t;
    for (auto& [c, cb] : fc.chunks) {
        for (FireBin& bin : cb.bins) {
            bin.heat = 0.0f;
            for (std::uint32_t j = bin.first; j < bin.end; ++j) bin.heat += cell_heat(cb.cells[j].cell, t);
        }
    }
    for (FireCluster& k : fc.clusters) k.heat = 0.0f;
    for (std::uint32_t i = 0; i < fc.flat.size(); ++i) {
        const std::uint32_t c = i < fc.bin_cluster.size() ? fc.bin_cluster[i] : NO_CLUSTER;
        if (c != NO_CLUSTER) fc.clusters[c].heat += bin_at(fc, fc.flat[i]).heat;
    }
    for (FireCluster& k : fc.clusters) k.heat /= static_cast<float>(std::max(k.count, 1u));
}

}  // namespace

void build_fire_clusters(FireClusters& clusters, const BurningCells& cells, std::span<const ChunkPos> changed, float t,
                         glm::vec3 camera) {
    if (!changed.empty()) rebuild(clusters, cells, changed, t, camera);
    refresh_heat(clusters, t);
}

std::uint8_t cluster_class(std::uint32_t n) {
    const int c = int(n >= 2) + int(n >= 10) + int(n >= 50) + int(n >= 200) + (n > 50 ? 8 : 0);
    return static_cast<std::uint8_t>(c);
}

void list_cluster_cells(const FireClusters& clusters, const BurningCells& cells, float t, ClusterView view,
                        std::vector<ClusterCell>& out) {
    out.clear();
    for (const FireCluster& k : clusters.clusters) {
        const std::uint8_t cls = cluster_class(k.count);
        for (std::uint32_t i = k.first; i < k.end; ++i) {
            const Int3 p = clusters.cells[i];
            const ChunkPos chunk{voxel_core::chunk_coord_of(p.x), voxel_core::chunk_coord_of(p.y),
                                 voxel_core::chunk_coord_of(p.z)};
            const BurningCell* cell = cells.find(chunk, voxel_core::local_coord_of(p.x), voxel_core::local_coord_of(p.y),
                                                 voxel_core::local_coord_of(p.z));
            if (cell == nullptr) continue;
            ClusterCell r;
            r.around = cell->around;
            r.x = cell->x;
            r.y = cell->y;
            r.z = cell->z;
            r.centre = {static_cast<float>(cell->x) + 0.5f, static_cast<float>(cell->y), static_cast<float>(cell->z) + 0.5f};
            r.seed = cell->seed;
            r.start = cell->start;
            r.burnout = cell->burnout;
            r.fuel = cell->fuel;
            r.drop = cell->drop;
            r.cls = cls;
            const float a = wrapdiff(t, cell->start);
            const bool steady = (cell->flags & CELL_STEADY) != 0 || a >= 60.0f;
            r.flags = static_cast<std::uint8_t>((steady ? CELL_STEADY : 0) | (!steady && a >= 0.0f && a < 1.0f ? CELL_IGNITING : 0));
            r.origin = {world_axis(chunk.x, 0), world_axis(chunk.y, 0), world_axis(chunk.z, 0)};
            const glm::vec3 at = glm::vec3(static_cast<float>(r.origin.x), static_cast<float>(r.origin.y),
                                           static_cast<float>(r.origin.z)) + r.centre;
            const float d = glm::distance(view.at, at);
            r.tier = d < 32.0f * view.scale ? 0 : (d < 96.0f * view.scale ? 1 : 2);
            out.push_back(r);
        }
    }
}

void update_fire_clusters(engine::World& world) {
    auto* cells = world.get_resource_mut<BurningCells>();
    auto* clusters = world.get_resource_mut<FireClusters>();
    auto* stats = world.get_resource_mut<FireStats>();
    auto* spans = world.get_resource_mut<app::FrameSpans>();
    const auto* time = world.get_resource<engine::Time>();
    if (cells == nullptr || clusters == nullptr || stats == nullptr || spans == nullptr || time == nullptr) return;
    const auto begun = std::chrono::steady_clock::now();
    std::vector<ChunkPos> changed = std::move(cells->changed);
    cells->changed.clear();
    const float t = fire_clock(world.get_resource<visuals::LightClock>(), time->elapsed_secs());
    std::optional<glm::vec3> camera;
    world.query<const visuals::Transform>().with<visuals::ChunkViewer>().each([&](const visuals::Transform& tr) {
        if (!camera) camera = tr.translation;
    });
    build_fire_clusters(*clusters, *cells, changed, t, camera.value_or(glm::vec3(0.0f)));
    stats->cells = static_cast<std::uint32_t>(cells->total);
    stats->clusters = static_cast<std::uint32_t>(clusters->clusters.size());
    add_fire_span(*spans, std::chrono::steady_clock::now() - begun);
}

void ClustersPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<FireClusters>()) app.insert_resource(FireClusters{});
    app.add_systems(engine::Update, engine::system("client::fire::update_fire_clusters", update_fire_clusters).in_set(FIRE_SYSTEMS));
}

}  // namespace client::fire
