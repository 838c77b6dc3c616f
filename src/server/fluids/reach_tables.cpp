/*
 * Splits the keys into runs of at most REACH_TABLE_BATCH, times the builder on each run and merges
 * the tables into one map. A batch writes its own slot of a vector sized beforehand, so pool tasks
 * share no output and the merge goes in key order, whichever task ended first. The figures in
 * `stats` are touched after the error checks, during the merge.
 */
#include "server/fluids/reach_tables.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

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
    // A held NaN gives way to whatever comes next, because no comparison with it could succeed.
    if (std::isnan(held) || next > held) held = next;
}

}  // namespace

base::Result<std::map<vf::ReachId, vf::ReachTable>> build_reach_tables(ReachTableStats& stats, engine::TaskPool* pool,
                                                                     std::span<const vf::ReachId> keys,
                                                                     const PieceTableBuilder& build) {
    // Rounded up: 33 keys make 3 batches, the last of 1 key, and no keys make 0 batches and an
    // empty map.
    const std::size_t batches = (keys.size() + REACH_TABLE_BATCH - 1) / REACH_TABLE_BATCH;
    std::vector<BatchResult> results(batches);
    const auto batch_of = [&](std::size_t i) {
        return keys.subspan(i * REACH_TABLE_BATCH, std::min(REACH_TABLE_BATCH, keys.size() - i * REACH_TABLE_BATCH));
    };
    if (pool == nullptr) {
        for (std::size_t i = 0; i < batches; ++i) results[i] = run_batch(build, batch_of(i));
    } else {
        const bool joined = pool->scope([&](engine::Scope& scope) {
            for (std::size_t i = 0; i < batches; ++i) {
                // `i` is copied because the loop moves on before the task may run; what is
                // captured by reference outlives the tasks, which are joined inside the scope.
                scope.spawn([&, i] { results[i] = run_batch(build, batch_of(i)); });
            }
            return scope.join();
        });
        if (!joined) return base::fail(base::ErrorKind::Internal, "a reach table batch failed");
    }
    // The failed batch earliest in key order supplies the error, so the one reported does not
    // depend on thread timing.
    for (const BatchResult& r : results) {
        if (!r.pieces) return std::unexpected(r.pieces.error());
    }
    std::map<vf::ReachId, vf::ReachTable> out;
    for (BatchResult& r : results) {
        // A key listed twice counts twice here, though the map keeps one table for it.
        stats.tables += r.pieces->size();
        keep_max(stats.batch_us_max, r.us);
        for (PieceTable& p : *r.pieces) {
            stats.table_us_total += static_cast<double>(p.us);
            keep_max(stats.table_us_max, p.us);
            out.insert_or_assign(p.key, std::move(p.table));
        }
    }
    return out;
}

}  // namespace server::fluids
