/*
 * Cuts a key list into batches, times each one, and merges the results into a map after all of
 * them have ended. Batches go through a caller-supplied builder, on the pool or in turn on the
 * calling thread. The generator side turns volume totals and column curves into signed, bounded
 * tables, and its load task has the builder's result type once seed and kind are bound.
 */
#include "server/fluids/state/reach_tables.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "voxel_core/worldgen/hydro.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

// `us` spans the whole batch, while each piece carries its own build time.
struct BatchResult {
    base::Result<std::vector<PieceTable>> pieces = std::vector<PieceTable>{};
    float us = 0;
};

BatchResult run_batch(const PieceTableBuilder& build, std::span<const vf::ReachId> batch) {
    const auto started = std::chrono::steady_clock::now();
    BatchResult r;
    r.pieces = build(batch);
    r.us = std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - started).count();
    return r;
}

// A figure that is not a number never replaces one already held.
void keep_max(float& held, float next) {
    if (std::isnan(held) || next > held) held = next;
}

}  // namespace

base::Result<std::map<vf::ReachId, vf::ReachTable>> build_reach_tables(ReachTableStats& stats, engine::TaskPool* pool,
                                                                     std::span<const vf::ReachId> keys,
                                                                     const PieceTableBuilder& build) {
    // Rounds up: 33 keys give 3 batches of 16, 16 and 1, and no keys give none, hence an empty
    // map.
    const std::size_t batches = (keys.size() + REACH_TABLE_BATCH - 1) / REACH_TABLE_BATCH;
    // Sized before any job starts and written one slot per batch, so slots never move and jobs
    // need no lock.
    std::vector<BatchResult> results(batches);
    const auto batch_of = [&](std::size_t i) {
        return keys.subspan(i * REACH_TABLE_BATCH, std::min(REACH_TABLE_BATCH, keys.size() - i * REACH_TABLE_BATCH));
    };
    if (pool == nullptr) {
        for (std::size_t i = 0; i < batches; ++i) results[i] = run_batch(build, batch_of(i));
    } else {
        std::string why;
        const bool joined = pool->scope([&](engine::Scope& scope) {
            for (std::size_t i = 0; i < batches; ++i) {
                // `i` is copied because the loop moves on; the rest is held by reference, which
                // works because the scope is joined before these locals end.
                scope.spawn([&, i] { results[i] = run_batch(build, batch_of(i)); });
            }
            const bool ok = scope.join();
            if (!ok) why = scope.failure();
            return ok;
        });
        if (!joined) return base::fail(base::ErrorKind::Internal, "a reach table batch failed: " + why);
    }
    // A builder's error is an ordinary return value stored in its slot, so it is looked for here,
    // before the merge touches `stats`. With several failures, the earliest batch in key order
    // gives the error.
    for (const BatchResult& r : results) {
        if (!r.pieces) return std::unexpected(r.pieces.error());
    }
    std::map<vf::ReachId, vf::ReachTable> out;
    for (BatchResult& r : results) {
        stats.tables += r.pieces->size();
        keep_max(stats.batch_us_max, r.us);
        for (PieceTable& p : *r.pieces) {
            stats.table_us_total += static_cast<double>(p.us);
            keep_max(stats.table_us_max, p.us);
            // Batches are read in key order, whatever order they finished in, so the later
            // duplicate wins.
            out.insert_or_assign(p.key, std::move(p.table));
        }
    }
    return out;
}

std::vector<PieceTable> reach_piece_tables(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                           std::span<const vf::ReachId> keys) {
    // Amounts beyond what a save stores are cut to it, as the restore would.
    const auto bounded = [](std::uint64_t v) {
        // The cut comes before the cast, so the cast never sees a value above the limit.
        return static_cast<std::int64_t>(std::min<std::uint64_t>(v, vf::STORED_AMOUNT_LIMIT));
    };
    std::vector<PieceTable> out;
    out.reserve(keys.size());
    for (voxel_core::worldgen::ReachVolume& v :
         voxel_core::worldgen::reach_volume_tables(seed, kind, std::vector<vf::ReachId>(keys.begin(), keys.end()))) {
        PieceTable p{v.reach, {}, v.micros};
        std::vector<std::int64_t> stages;
        stages.reserve(v.totals.size());
        for (const std::uint64_t t : v.totals) stages.push_back(bounded(t));
        p.table.stage_table = std::move(stages);
        for (const voxel_core::worldgen::ReachVolumeColumn& c : v.columns) {
            vf::ReachColumn col{c.cx, c.cz, {}};
            col.profile.reserve(c.curve.size());
            for (const std::uint64_t t : c.curve) col.profile.push_back(bounded(t));
            p.table.columns.push_back(std::move(col));
        }
        out.push_back(std::move(p));
    }
    return out;
}

base::Result<std::vector<PieceTable>> reach_tables_load_task(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                                             std::span<const vf::ReachId> keys) {
    try {
        return reach_piece_tables(seed, kind, keys);
    } catch (const std::exception& e) {
        return base::fail(base::ErrorKind::Internal, std::string("reach table build: ") + e.what());
    } catch (...) {
        // Takes thrown values not derived from std::exception, which the handler above lets
        // through.
        return base::fail(base::ErrorKind::Internal, "reach table build: an unknown fault");
    }
}

}  // namespace server::fluids
