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

void rebin_chunk(ChunkBins& cb, ChunkPos c, const std::vector<BurningCell>& list, float t) {
    cb.cells.clear();
    cb.bins.clear();
    cb.cells.reserve(list.size());
    for (const BurningCell& cell : list) {
        cb.cells.push_back({cell, {world_axis(c.x, cell.x), world_axis(c.y, cell.y), world_axis(c.z, cell.z)}});
    }
    // Sort keys computed once: (bin key, y, z, x).
    std::vector<std::pair<std::tuple<std::uint64_t, std::int32_t, std::int32_t, std::int32_t>, std::uint32_t>> order;
    order.reserve(cb.cells.size());
    for (std::uint32_t i = 0; i < cb.cells.size(); ++i) {
        const Int3 p = cb.cells[i].pos;
        order.push_back({{bin_key(bin_of(p)), p.y, p.z, p.x}, i});
    }
    std::sort(order.begin(), order.end());
    std::vector<PlacedCell> sorted;
    sorted.reserve(order.size());
    for (const auto& o : order) sorted.push_back(cb.cells[o.second]);
    cb.cells = std::move(sorted);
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

const FireBin& bin_at(const FireClusters& fc, const FlatBin& f) {
    auto it = fc.chunks.find(f.chunk);
    if (it == fc.chunks.end()) engine::fatal("a flat bin's chunk");
    return it->second.bins[f.index];
}

constexpr std::array<Int3, 13> FORWARD{{{1, 0, 0}, {-1, 1, 0}, {0, 1, 0}, {1, 1, 0}, {-1, -1, 1}, {0, -1, 1}, {1, -1, 1},
                                        {-1, 0, 1}, {0, 0, 1}, {1, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}}};

struct ClusterSums {
    glm::vec3 sum{0.0f};
    float heat = 0.0f, leafy = 0.0f;
};

void rebuild(FireClusters& fc, const BurningCells& cells, std::span<const ChunkPos> changed, float t, glm::vec3 camera) {
    // 1. Bins of the changed chunks.
    for (const ChunkPos c : changed) {
        auto entry = cells.chunks.find(c);
        if (entry == cells.chunks.end()) {
            fc.chunks.erase(c);
            continue;
        }
        rebin_chunk(fc.chunks[c], c, entry->second, t);
    }
    // 2. The flat list by key.
    fc.flat.clear();
    for (const auto& [c, cb] : fc.chunks) {
        for (std::uint32_t i = 0; i < cb.bins.size(); ++i) {
            fc.flat.push_back({bin_key(cb.bins[i].bin), cb.bins[i].bin, c, i});
        }
    }
    std::sort(fc.flat.begin(), fc.flat.end(), [](const FlatBin& a, const FlatBin& b) { return a.key < b.key; });
    const auto n = static_cast<std::uint32_t>(fc.flat.size());
    fc.index.clear();
    for (std::uint32_t i = 0; i < n; ++i) fc.index[fc.flat[i].bin] = i;
    // 3. Union-find over the forward neighbours; a root is the smallest position of its set.
    fc.parent.resize(n);
    std::iota(fc.parent.begin(), fc.parent.end(), 0u);
    for (std::uint32_t i = 0; i < n; ++i) {
        const Int3 b = fc.flat[i].bin;
        for (const Int3 o : FORWARD) {
            auto it = fc.index.find({b.x + o.x, b.y + o.y, b.z + o.z});
            if (it == fc.index.end()) continue;
            const std::uint32_t ri = find_root(fc.parent, i), rj = find_root(fc.parent, it->second);
            fc.parent[std::max(ri, rj)] = std::min(ri, rj);
        }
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
        const FireBin& bin = bin_at(fc, fc.flat[z]);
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
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c = fc.bin_cluster[i];
        if (c == NO_CLUSTER) continue;
        auto it = fc.prev_ids.find(fc.flat[i].bin);
        if (it != fc.prev_ids.end() && it->second.id < fc.clusters[c].id) {
            fc.clusters[c].id = it->second.id;
            fc.clusters[c].born = it->second.born;
        }
    }
    fc.taken.clear();
    for (FireCluster& k : fc.clusters) {
        const bool fresh = k.id == NO_ID || !fc.taken.insert(k.id).second;
        if (fresh) {
            k.id = ++fc.next_id;
            k.born = t;
        }
    }
    fc.cur_ids.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t c = fc.bin_cluster[i];
        if (c != NO_CLUSTER) fc.cur_ids[fc.flat[i].bin] = {fc.clusters[c].id, fc.clusters[c].born};
    }
    std::swap(fc.prev_ids, fc.cur_ids);
    // 8. Cell lists.
    std::uint32_t s = 0;
    for (FireCluster& k : fc.clusters) {
        k.first = s;
        k.end = s + k.count;
        s = k.end;
    }
    fc.cells.assign(s, Int3{});
    std::vector<std::uint32_t> fill(fc.clusters.size());
    for (std::size_t c = 0; c < fc.clusters.size(); ++c) fill[c] = fc.clusters[c].first;
    for (std::uint32_t i = 0; i < n; ++i) {
        auto chunk = fc.chunks.find(fc.flat[i].chunk);
        if (chunk == fc.chunks.end()) engine::fatal("a flat bin's chunk");
        FireBin& bin = chunk->second.bins[fc.flat[i].index];
        bin.cluster = fc.bin_cluster[i];
        if (bin.cluster == NO_CLUSTER) continue;
        for (std::uint32_t j = bin.first; j < bin.end; ++j) fc.cells[fill[bin.cluster]++] = chunk->second.cells[j].pos;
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
