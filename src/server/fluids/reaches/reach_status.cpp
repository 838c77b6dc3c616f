/*
 * Reports the river water under one map column as JSON. The column's generated water table names
 * the piece there, and a binary search of the network's keys looks for that piece's record. A step
 * that finds nothing ends the answer early, so only a held record goes on to volumes, stage and
 * chunk list.
 */
#include "server/fluids/reaches/reach_status.hpp"

#include <algorithm>

#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/worldgen/reach.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace server::fluids {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;
using base::json::Value;

Value reach_status(std::uint64_t seed, wg::WorldgenKind kind, const ReachWorld& reaches, std::uint64_t tick,
                   std::int32_t x, std::int32_t z) {
    const std::int32_t cx = voxel_core::chunk_coord_of(x);
    const std::int32_t cz = voxel_core::chunk_coord_of(z);
    const std::size_t col = voxel_core::column_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(x)),
                                                     static_cast<std::uint32_t>(voxel_core::local_coord_of(z)));
    const auto table = wg::generated_water_table(seed, kind, cx, cz, wg::chunk_column_heights(seed, kind, cx, cz));
    const std::optional<wg::ReachId> piece = table ? table->piece_at(col) : std::nullopt;
    Value v = Value::object();
    if (!piece) {
        v.set("none", true);
        return v;
    }
    Value id = Value::array();
    id.push_back(std::int64_t{piece->ax});
    id.push_back(std::int64_t{piece->az});
    id.push_back(std::int64_t{piece->piece});
    v.set("id", std::move(id));
    const vf::ReachNet& net = reaches.state.net;
    // The search relies on net.keys being sorted, and the index found is used for net.records as
    // well. lower_bound may stop at the next larger key, hence the equality test.
    const auto at = std::lower_bound(net.keys.begin(), net.keys.end(), *piece);
    if (at == net.keys.end() || *at != *piece) {
        v.set("natural", true);
        return v;
    }
    const auto i = static_cast<std::size_t>(at - net.keys.begin());
    vf::fluid_check(i < net.records.size(), "a reach index");
    const vf::ReachRecord& r = net.records[i];
    vf::fluid_check(r.k < 128, "K < 127");
    const std::int64_t q = r.base;
    v.set("s", r.volume);
    // Entry 1 of the stage table counts only when positive; otherwise, or with fewer than two
    // entries, the base stands in.
    v.set("c0", r.stage_table.size() >= 2 && r.stage_table[1] > 0 ? r.stage_table[1] : q);
    v.set("q", q);
    // The record's k is one above the reported stage: 0 reads as -1, and 5 as 4.
    v.set("stage", std::int64_t{static_cast<std::int8_t>(r.k - 1)});
    v.set("out", r.out);
    v.set("coupled", r.awake_until > tick);
    v.set("pending", r.ready ? Value(nullptr) : Value(r.pending_mass));
    v.set("ema", r.delivered_avg);
    Value chunks = Value::array();
    for (const auto& [ccx, ccz] : wg::reach_chunk_columns(seed, kind, *piece)) {
        const bool listed = std::any_of(r.columns.begin(), r.columns.end(),
                                        [&](const vf::ReachColumn& c) { return c.x == ccx && c.z == ccz; });
        Value c = Value::array();
        c.push_back(std::int64_t{ccx});
        c.push_back(std::int64_t{ccz});
        // True once the column is no longer in the record's list; a record that is not ready gives
        // false for every chunk.
        c.push_back(r.ready && !listed);
        chunks.push_back(std::move(c));
    }
    v.set("chunks", std::move(chunks));
    return v;
}

}  // namespace server::fluids
