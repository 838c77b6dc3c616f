#include "server/destruction/blasts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/tasks.hpp"
#include "server/destruction/breaks.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/fx/fx.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/columns.hpp"
#include "server/world/world_rules.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/blocks.hpp"

namespace server::destruction {

namespace {

namespace st = voxel_core::structure;

class BlastView final : public st::BlastWorld {
public:
    BlastView(const fluids::FluidSim* fluid, const world::World& world) : fluid_(fluid), world_(world) {}
    std::optional<voxel_core::BlockId> loaded_block_at(voxel_core::BlockPos p) const override {
        return world_.block_at(p);
    }
    // The simulated cells' water, and lake and sea water not yet turned into cells.
    std::uint32_t fluid_mass_at(voxel_core::BlockPos p) const override {
        return fluids::fluid_mass_in(fluid_, world_, p);
    }

private:
    const fluids::FluidSim* fluid_;
    const world::World& world_;
};

// The cells of the blast that water will fill: those joined through the cleared cells to a cell
// that holds water, up to that water's height. The checked write only sees water in a cell and
// the one above it, so without this a crater opened under a lake burns below its first layer
// until the water comes in.
std::set<voxel_core::BlockPos> drowned_cells(const engine::World& world, const std::vector<voxel_core::BlockPos>& breaks) {
    const std::set<voxel_core::BlockPos> cleared(breaks.begin(), breaks.end());
    constexpr std::array<std::array<std::int32_t, 3>, 6> FACES{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    const auto beside = [&](voxel_core::BlockPos c, const std::array<std::int32_t, 3>& d) {
        return voxel_core::BlockPos{c.x + d[0], c.y + d[1], c.z + d[2]};
    };
    std::vector<voxel_core::BlockPos> open;
    std::int32_t top = std::numeric_limits<std::int32_t>::min();
    for (const voxel_core::BlockPos& c : breaks)
        for (const auto& d : FACES) {
            const voxel_core::BlockPos n = beside(c, d);
            if (cleared.contains(n) || fluids::fluid_water_level(world, n) == 0) continue;
            top = std::max(top, n.y);
            open.push_back(c);
        }
    std::set<voxel_core::BlockPos> drowned;
    while (!open.empty()) {
        const voxel_core::BlockPos c = open.back();
        open.pop_back();
        if (c.y > top || !drowned.insert(c).second) continue;
        for (const auto& d : FACES)
            if (const voxel_core::BlockPos n = beside(c, d); cleared.contains(n)) open.push_back(n);
    }
    return drowned;
}

}  // namespace

std::uint64_t blast_push_bodies(sim::PhysicsWorld& physics, sim::Vec3 centre, float radius, float speed) {
    std::vector<std::pair<sim::UserValue, sim::BodyHandle>> near;
    for (const sim::BodyHandle& h : physics.bodies_near(centre, radius)) near.emplace_back(*physics.user_value(h), h);
    std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) {
        return std::tuple{a.first.hi, a.first.lo} < std::tuple{b.first.hi, b.first.lo};
    });
    near.erase(std::unique(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               near.end());
    std::uint64_t pushed = 0;
    for (const auto& [user, h] : near) {
        // Held and fixed bodies are never pushed.
        if (physics.kind(h) != sim::BodyKind::Dynamic) continue;
        const sim::Vec3 com = *physics.position(h);
        const float dx = com.x - centre.x, dy = com.y - centre.y, dz = com.z - centre.z;
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d > radius) continue;
        ++pushed;
        const sim::Vec3 dir = d <= 1e-6f ? sim::Vec3{0.0f, 1.0f, 0.0f} : sim::Vec3{dx / d, dy / d, dz / d};
        const float impulse = *physics.mass(h) * speed * (1.0f - d / radius);
        if (impulse > 0.0f) (void)physics.apply_impulse(h, {dir.x * impulse, dir.y * impulse, dir.z * impulse});
    }
    return pushed;
}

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
    const BlastView view(world.get_resource<fluids::FluidSim>(), chunks);
    st::BlastOutcome out = st::compute_blast(view, centre, count, chunks.seed, now, run);
    const auto* rules = world.get_resource<Rules>();
    const bool fire_spread = rules == nullptr || rules->fire_spread;
    auto& queue = world.resource_mut<BreakQueue>();
    std::set<voxel_core::BlockPos> fires(out.fires.begin(), out.fires.end());
    if (!fires.empty())
        for (const voxel_core::BlockPos& c : drowned_cells(world, out.breaks)) fires.erase(c);
    for (const voxel_core::BlockPos& c : out.breaks) {
        const bool burns = fire_spread && fires.contains(c);
        (void)queue.break_block(c, burns ? voxel_core::blocks::FIRE : voxel_core::blocks::AIR, EDIT_BLAST, queue.clock,
                                break_level_at(world, voxel_core::chunk_pos_of(c)));
    }
    for (const voxel_core::BlockPos& c : out.ignites)
        (void)queue.break_block(c, voxel_core::blocks::TNT_LIT, EDIT_BLAST, queue.clock,
                                break_level_at(world, voxel_core::chunk_pos_of(c)));
    const float radius = std::min(7.0f * static_cast<float>(count), 14.0f);
    if (auto* physics = world.get_resource_mut<sim::PhysicsWorld>()) {
        const sim::Vec3 at{static_cast<float>(centre.x) + 0.5f, static_cast<float>(centre.y) + 0.5f,
                           static_cast<float>(centre.z) + 0.5f};
        (void)blast_push_bodies(*physics, at, 2.0f * radius, 8.0f);
    }
    if (auto* fx_queue = world.get_resource_mut<fx::FxQueue>()) {
        fx::touch_chunk(*fx_queue, fx::FX_BLAST, static_cast<std::uint8_t>(radius), centre);
    }
    return out;
}

}  // namespace server::destruction
