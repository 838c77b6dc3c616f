#pragma once
// Reach networks for the reach tests and benchmarks: the flat-river channels with tables, and a
// tick that calls the network's operations in the flow step's order.
#include <cstdint>
#include <vector>

#include "voxel_core/fluid/reach_net.hpp"

namespace reach_fixture {

namespace vf = voxel_core::fluid;
namespace vw = voxel_core::worldgen;

inline vf::ReachContext flat_river() { return {1, vw::WorldgenKind::FlatRiver}; }

// A stage table falling from twice the natural volume, the natural volume at index 1.
inline std::vector<std::int64_t> stages(std::int64_t natural) {
    return {2 * natural, natural, natural / 2, natural / 4, natural / 8};
}

// A ready reach for every piece of the `channels` first flat-river channels.
inline vf::ReachNet flat_river_net(std::int32_t channels, std::int64_t natural) {
    const vf::ReachContext ctx = flat_river();
    vf::ReachNet net;
    for (std::int32_t x = 0; x < channels; ++x) {
        for (std::uint16_t p = 0; p < 32; ++p) {
            const vf::ReachId key{x, 0, p};
            vw::NewReachRecord g;
            g.own_flow = vw::reach_flow(ctx.seed, ctx.kind, key);
            for (const auto& up : vw::reach_upstream(ctx.seed, ctx.kind, key)) {
                g.inflows.push_back({up, vw::reach_flow(ctx.seed, ctx.kind, up)});
            }
            g.outflow = vw::reach_downstream(ctx.seed, ctx.kind, key).value_or(vw::ReachOutflow{});
            g.head_inflow = vw::reach_head_inflow(ctx.seed, ctx.kind, key);
            net.insert(key, vf::reach_record_from(g, 0));
            net.install_table(key, stages(natural), {});
        }
    }
    return net;
}

// What the surface solver would do before the step: rate each awake reach from its volume and
// clear its per-tick values.
inline void prepare(vf::ReachNet& net) {
    for (const std::uint32_t i : net.due) {
        vf::ReachRecord& r = net.records[i];
        const std::int64_t natural = r.stage_table.size() >= 2 ? r.stage_table[1] : 0;
        r.flow = std::max<std::int64_t>(0, r.base + (r.volume - natural) / 8);
        r.draw_limit = r.base;
        r.diverted.reset();
        r.drawn = 0;
        r.delivered = 0;
        r.delivered_flag = false;
        r.outside_change = false;
    }
}

// The flow step in its order; quiet reaches are put to rest.
inline void step(vf::ReachNet& net, const vf::ReachContext& ctx, std::uint64_t tick,
                 const std::vector<std::pair<vf::ReachId, std::int64_t>>& forced = {}) {
    net.take_forced(forced);
    for (const vf::ReachId& key : net.forced_changed) {
        const auto down = vw::reach_downstream(ctx.seed, ctx.kind, key);
        if (down && down->kind == vw::ReachOutflow::Kind::Next) {
            if (const auto i = net.index_of(down->next)) net.enqueue(*i);
        }
    }
    net.forced_changed.clear();
    net.refresh(ctx);
    net.stage_changes.clear();
    net.route(tick);
    net.merge_queue();
    net.book_resting();
    for (std::size_t d = 0; d < net.due.size(); ++d) net.balance(net.due[d]);
    for (const std::uint32_t i : net.touched_resting) {
        if (net.records[i].asleep) net.records[i].routed_inflow = 0;
    }
    net.touched_resting.clear();
    net.spill_overflow();
    for (const std::uint32_t i : net.quiet) {
        if (!net.records[i].asleep) net.rest(i);
    }
    std::erase_if(net.due, [&](std::uint32_t i) { return net.records[i].asleep; });
    net.quiet.clear();
}

}  // namespace reach_fixture
