#include "server/destruction/blasts.hpp"

#include <algorithm>
#include <set>

#include "engine/tasks.hpp"
#include "server/destruction/breaks.hpp"
#include "server/fx/fx.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"
#include "server/world/world_rules.hpp"
#include "voxel_core/blocks.hpp"

namespace server::destruction {

namespace {

namespace st = voxel_core::structure;

class BlastView final : public st::BlastWorld {
public:
    explicit BlastView(const world::World& world) : world_(world) {}
    std::optional<voxel_core::BlockId> loaded_block_at(voxel_core::BlockPos p) const override {
        return world_.block_at(p);
    }
    // No fluids are simulated in this server: no cell holds water.
    std::uint32_t fluid_mass_at(voxel_core::BlockPos) const override { return 0; }

private:
    const world::World& world_;
};

}  // namespace

st::BlastOutcome queue_blast(engine::World& world, voxel_core::BlockPos centre, std::uint32_t count) {
    const auto& chunks = world.resource<world::World>();
    const std::uint64_t now = world.resource<runtime::SimTick>().value;
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    const st::JobRunner run = [pools](std::size_t n, const std::function<void(std::size_t)>& job) {
        if (pools == nullptr) {
            for (std::size_t k = 0; k < n; ++k) job(k);
            return;
        }
        // Each job writes only its own work slot.
        pools->compute.scope([&](engine::Scope& scope) {
            for (std::size_t k = 0; k < n; ++k) scope.spawn([&job, k] { job(k); });
        });
    };
    const BlastView view(chunks);
    st::BlastOutcome out = st::compute_blast(view, centre, count, chunks.seed, now, run);
    const auto* rules = world.get_resource<Rules>();
    const bool fire_spread = rules == nullptr || rules->fire_spread;
    auto& queue = world.resource_mut<BreakQueue>();
    const std::set<voxel_core::BlockPos> fires(out.fires.begin(), out.fires.end());
    for (const voxel_core::BlockPos& c : out.breaks) {
        const bool burns = fire_spread && fires.contains(c);
        (void)queue.break_block(c, burns ? voxel_core::blocks::FIRE : voxel_core::blocks::AIR, EDIT_BLAST, queue.clock,
                                break_level_at(world, voxel_core::chunk_pos_of(c)));
    }
    for (const voxel_core::BlockPos& c : out.ignites)
        (void)queue.break_block(c, voxel_core::blocks::TNT_LIT, EDIT_BLAST, queue.clock,
                                break_level_at(world, voxel_core::chunk_pos_of(c)));
    if (auto* fx_queue = world.get_resource_mut<fx::FxQueue>()) {
        const float radius = std::min(7.0f * static_cast<float>(count), 14.0f);
        fx::touch_chunk(*fx_queue, fx::FX_BLAST, static_cast<std::uint8_t>(radius), centre);
    }
    return out;
}

}  // namespace server::destruction
