#pragma once
// Reach networks for the reach tests and benchmarks: the flat-river channels with tables, and a
// tick that takes forced flows and runs the network's flow step.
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

// The forced flows taken, then the network's own flow step.
inline void step(vf::ReachNet& net, const vf::ReachContext& ctx, std::uint64_t tick,
                 const std::vector<std::pair<vf::ReachId, std::int64_t>>& forced = {}) {
    net.take_forced(forced);
    std::vector<std::uint32_t> rested;
    vf::reach_flow_step(net, ctx, tick, rested);
}

}  // namespace reach_fixture
