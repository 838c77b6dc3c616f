/*
 * Condenses the world's burning cells into areas over a cycle of 64 runs and sends each client a
 * selection. send_far_fires drives the cycle: at k = 0 it gathers the cells, and scan_far_fires
 * publishes the areas of the cycle just ended and keeps those cells as the next snapshot; at other
 * k it adds one slice of the snapshot to per-column sums. FarFireScan carries everything between
 * runs, so a fire is listed only once the cycle that scanned it has closed. The clients whose
 * index matches k are then served from the published list.
 */
#include "server/far_fires/far_fires.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "base/hash.hpp"
#include "engine/query.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/wire.hpp"
#include "game/replication/messages.hpp"
#include "server/fire/fire.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/world/columns.hpp"
#include "server/world/schedule_plugin.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace server::far_fires {

namespace {

using game::protocol::far_fires::FarFire;

// The casts through 32 bits keep a negative cz from spreading its sign bits over the cx half: (-1,
// 2) gives 0xFFFFFFFF00000002.
std::uint64_t column_key(std::int32_t cx, std::int32_t cz) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) | static_cast<std::uint32_t>(cz);
}

// Integer division rounds towards zero, so a negative sum with a remainder is stepped down by one:
// -7 over 2 cells gives -3, then -4. A count of 0 divides by 1.
std::int32_t floor_mean(std::int64_t sum, std::uint32_t cells) {
    const std::int64_t n = std::max<std::int64_t>(cells, 1);
    std::int64_t q = sum / n;
    if ((sum % n != 0) && ((sum < 0) != (n < 0))) --q;
    return static_cast<std::int32_t>(q);
}

// Half the inclusive width in blocks, rounded up: cells 10 to 12 are 3 blocks and give 4 / 2 = 2,
// and a single cell gives 1. Wider boxes stop at 255 to fit the byte.
std::uint8_t half_extent(std::int32_t lo, std::int32_t hi) {
    const std::int64_t d = static_cast<std::int64_t>(hi) - lo + 2;
    return static_cast<std::uint8_t>(std::min<std::int64_t>(255, d / 2));
}

// Leaves cx and cz of `into` alone, which is what lets a cluster keep the column it began with.
void widen(FireColumn& into, const FireColumn& c) {
    into.sx += c.sx;
    into.sy += c.sy;
    into.sz += c.sz;
    into.cells += c.cells;
    into.min = {std::min(into.min.x, c.min.x), std::min(into.min.y, c.min.y), std::min(into.min.z, c.min.z)};
    into.max = {std::max(into.max.x, c.max.x), std::max(into.max.y, c.max.y), std::max(into.max.z, c.max.z)};
}

// Touching columns (8-connected) as clusters, in column-key order; each cluster keeps its first key.
std::vector<FireColumn> cluster_columns(const FarFireScan& scan) {
    // These point into scan.fire_columns, so the map must not change while they are in use.
    // Sorting them makes the result independent of the hash map's order.
    std::vector<const FireColumn*> cols;
    for (const auto& [key, c] : scan.fire_columns) cols.push_back(&c);
    std::sort(cols.begin(), cols.end(),
              [](const FireColumn* a, const FireColumn* b) { return std::tie(a->cx, a->cz) < std::tie(b->cx, b->cz); });
    std::unordered_map<std::uint64_t, std::size_t> position;
    for (std::size_t i = 0; i < cols.size(); ++i) position[column_key(cols[i]->cx, cols[i]->cz)] = i;
    std::vector<std::size_t> parent(cols.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    // Finds the root, then points each entry on the way straight at it so that later lookups are
    // short.
    const auto find = [&](std::size_t i) {
        std::size_t r = i;
        while (parent[r] != r) r = parent[r];
        while (parent[i] != r) i = std::exchange(parent[i], r);
        return r;
    };
    // Four of the eight directions are enough: each leads to a column later in the sorted order,
    // so a touching pair is met from its earlier column.
    static constexpr std::int32_t NEIGHBOURS[4][2] = {{1, -1}, {1, 0}, {1, 1}, {0, 1}};
    for (std::size_t i = 0; i < cols.size(); ++i)
        for (const auto& d : NEIGHBOURS) {
            const auto it = position.find(column_key(cols[i]->cx + d[0], cols[i]->cz + d[1]));
            if (it == position.end()) continue;
            const std::size_t a = find(i), b = find(it->second);
            // The smaller index becomes the root, so a cluster's root is its earliest column.
            if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
    std::vector<FireColumn> clusters;
    std::unordered_map<std::size_t, std::size_t> of_root;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const std::size_t r = find(i);
        const auto [it, fresh] = of_root.emplace(r, clusters.size());
        if (fresh) {
            // The first column met is the root itself, and its cx and cz later give the area its
            // id.
            clusters.push_back(*cols[i]);
        } else {
            widen(clusters[it->second], *cols[i]);
        }
    }
    return clusters;
}

// The fire's burning cells: those on the schedule (lit, not yet visited ones too) and those it
// keeps a stage for, each once, in cell order.
std::vector<BlockPos> burning_cells(const engine::World& world) {
    std::vector<BlockPos> out;
    if (const auto* schedule = world.get_resource<world::Schedule>())
        for (const auto& [pos, chunk] : schedule->chunks)
            for (const auto& [key, due] : chunk.items)
                if (key.kind == static_cast<std::uint8_t>(voxel_core::schedule::DueItemKind::Fire))
                    out.push_back(voxel_core::block_pos_of(pos, voxel_core::local_pos_of_cell(key.cell)));
    if (const auto* fire = world.get_resource<fire::Fire>())
        for (const auto& [cell, stage] : fire->stages) out.push_back(cell);
    // A fire that has been visited can be both on the schedule and among the stages; without this
    // it would be summed twice.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

// The id depends on the column alone, so an area keeps it between cycles while its first column
// stays the same. Only 16 bits of the hash are kept, so two columns can share an id.
std::uint16_t far_fire_id(std::int32_t cx, std::int32_t cz) {
    const std::uint64_t h1 = base::splitmix64(static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) ^ 0xE220A8397B1DCDAFull);
    const std::uint64_t h2 =
        base::splitmix64(h1 ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cz)) | 0x0000FA2F00000000ull));
    return static_cast<std::uint16_t>(h2);
}

std::size_t scan_far_fires(FarFireScan& scan, std::uint32_t k, const std::vector<BlockPos>& burning,
                           const engine::World& world) {
    if (k != 0) {
        const auto& chunks = world.resource<world::World>();
        const std::size_t end = std::min(scan.snapshot.size(), scan.cursor + scan.step);
        const std::size_t taken = end - std::min(scan.cursor, end);
        for (std::size_t i = scan.cursor; i < end; ++i) {
            const BlockPos p = scan.snapshot[i];
            // The snapshot may be up to 63 ticks old, so a cell that no longer burns is left out
            // of the sums, though it still counts in `taken`.
            if (chunks.block_at(p) != voxel_core::blocks::FIRE) continue;
            const std::int32_t cx = voxel_core::chunk_coord_of(p.x), cz = voxel_core::chunk_coord_of(p.z);
            auto [it, fresh] = scan.fire_columns.try_emplace(column_key(cx, cz));
            FireColumn& c = it->second;
            if (fresh) {
                c.cx = cx;
                c.cz = cz;
                // The box has to start at the first cell, because widen compares against what is
                // already there.
                c.min = c.max = p;
            }
            widen(c, FireColumn{cx, cz, p.x, p.y, p.z, 1, p, p});
        }
        scan.cursor = std::max(scan.cursor, end);
        return taken;
    }
    std::vector<FireColumn> clusters = cluster_columns(scan);
    // Only above the cap are the areas put in order of size and the smallest cut; otherwise they
    // stay in column order.
    if (clusters.size() > FAR_FIRES_MAX) {
        std::stable_sort(clusters.begin(), clusters.end(), [](const FireColumn& a, const FireColumn& b) {
            if (a.cells != b.cells) return a.cells > b.cells;
            return std::tie(a.cx, a.cz) < std::tie(b.cx, b.cz);
        });
        clusters.resize(FAR_FIRES_MAX);
    }
    scan.far_fires.clear();
    for (const FireColumn& c : clusters) {
        FarFire f;
        f.tag = far_fire_id(c.cx, c.cz);
        f.pos = {floor_mean(c.sx, c.cells), floor_mean(c.sy, c.cells), floor_mean(c.sz, c.cells)};
        f.half_x = half_extent(c.min.x, c.max.x);
        f.half_y = half_extent(c.min.y, c.max.y);
        f.half_z = half_extent(c.min.z, c.max.z);
        f.cells = static_cast<std::uint16_t>(std::min<std::uint32_t>(c.cells, 65535));
        scan.far_fires.push_back(f);
    }
    scan.fire_columns.clear();
    scan.snapshot = burning;
    scan.cursor = 0;
    // Rounded up so that 63 slices cover the snapshot: 100 cells give 162 / 63 = 2 per tick, done
    // after 50 ticks. An empty snapshot gives 0.
    scan.step = (scan.snapshot.size() + 62) / 63;
    return 0;
}

void send_far_fires(engine::World& world) {
    auto& scan = world.resource_mut<FarFireScan>();
    // The first run has k = 0: it publishes an empty list and takes the first snapshot, so the
    // first areas appear 64 runs later.
    const auto k = static_cast<std::uint32_t>(scan.ticks++ & 63u);
    std::vector<BlockPos> burning;
    if (k == 0) burning = burning_cells(world);
    // The clock starts after burning_cells, so build_us_max does not include gathering the cells.
    const auto started = std::chrono::steady_clock::now();
    const std::size_t taken = scan_far_fires(scan, k, burning, world);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    scan.scanned = std::max<std::uint64_t>(scan.scanned, taken);
    scan.build_us_max = std::max<std::uint64_t>(scan.build_us_max, static_cast<std::uint64_t>(us.count()));

    struct Out {
        engine::Entity client;
        game::protocol::far_fires::FarFires message;
        bool sent_before;
    };
    // Messages are gathered here first, so that the marker components are added and removed only
    // after the query has finished.
    std::vector<Out> out;
    world.query<const players::ClientSession, const streaming::StreamSession>().each(
        [&](engine::Entity client, const players::ClientSession& s, const streaming::StreamSession& stream) {
            if ((client.index & 63u) != k) return;
            const auto* state = world.get<game::protocol::PlayerState>(s.player);
            if (state == nullptr) return;
            const auto picked = select_far_fires(scan.far_fires, stream.known_chunks, state->pos.x, state->pos.z);
            const bool sent_before = world.get<FarFireSent>(client) != nullptr;
            // An empty list is sent once after a non-empty one, to tell the client that nothing is
            // left; after that the client gets nothing until it has a fire again.
            if (picked.empty() && !sent_before) return;
            Out o{client, {}, sent_before};
            for (const std::size_t i : picked) o.message.fires.push_back(scan.far_fires[i]);
            out.push_back(std::move(o));
        });
    for (Out& o : out) {
        const std::size_t bytes = game::protocol::encode(o.message).size();
        // An oversized message is counted here but still sent.
        if (bytes > MESSAGE_BYTES_MAX || o.message.fires.size() > PER_CLIENT) ++scan.over_cap;
        if (o.message.fires.empty()) {
            (void)world.remove<FarFireSent>(o.client);
        } else if (!o.sent_before) {
            world.insert(o.client, FarFireSent{});
        }
        world.send(game::replication::ToClients<game::protocol::far_fires::FarFires>{
            game::replication::SendMode::direct(o.client), std::move(o.message)});
    }
}

// `scanned` is the largest number of cells taken in one tick, not a running total.
base::json::Value far_fires_section(const engine::World& world) {
    const auto& s = world.resource<FarFireScan>();
    base::json::Value v = base::json::Value::object();
    v.set("scanned", s.scanned);
    v.set("over_cap", s.over_cap);
    v.set("build_us_max", s.build_us_max);
    return v;
}

void FarFiresPlugin::build(engine::App& app) const {
    app.init_resource<FarFireScan>();
    app.add_systems(engine::FixedPostUpdate, engine::system(std::string(SEND_FAR_FIRES), send_far_fires));
    sections::add_report_section(app, "far_fires", far_fires_section);
}

}  // namespace server::far_fires
