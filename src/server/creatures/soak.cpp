/*
 * Samples creature health into running totals and turns those totals into a JSON report. Calls are
 * counted, and one in SOAK_EVERY walks the creatures, testing each near enough one against the
 * terrain and advancing its per-entity track of travel and swimming. SoakSamples holds everything
 * kept between calls, so a track must be dropped once its entity leaves the query. The report only
 * reads the totals and can be taken at any moment, even before the first sample.
 */
#include "server/creatures/soak.hpp"

#include <algorithm>
#include <cmath>

#include "life/creature_table.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/terrain.hpp"
#include "server/players/client_session.hpp"
#include "voxel_core/blocks.hpp"

namespace server::creatures {

namespace {

std::int32_t ceil_block(float v) { return base::saturating_cast<std::int32_t>(std::ceil(double{v})); }

// A block of a loaded chunk of a solid kind (or of no known kind) inside the body's box; blocks
// of unloaded chunks count as free here.
bool body_in_solid(Ground& g, const CreatureBody& b, float hw, float h) {
    // The upper bounds are exclusive, so touching a block's face is not overlap: with x 2.5 and
    // half width 0.5 the edge is 3.0, and the last block tested is 2.
    for (std::int32_t y = block_of(b.pos[1]); y <= ceil_block(b.pos[1] + h) - 1; ++y)
        for (std::int32_t z = block_of(b.pos[2] - hw); z <= ceil_block(b.pos[2] + hw) - 1; ++z)
            for (std::int32_t x = block_of(b.pos[0] - hw); x <= ceil_block(b.pos[0] + hw) - 1; ++x) {
                const auto id = g.block(x, y, z);
                // The range test comes first, so block_is_solid is asked only about known kinds.
                if (id && (*id >= voxel_core::BLOCK_KIND_COUNT || voxel_core::block_is_solid(*id))) return true;
            }
    return false;
}

}  // namespace

void sample_soak(engine::World& world) {
    auto& s = world.resource_mut<SoakSamples>();
    if (++s.run_count < SOAK_EVERY) return;
    s.run_count = 0;
    std::erase_if(s.tracks, [&](const auto& entry) {
        const engine::Entity e = entry.first;
        return !world.is_alive(e) || !world.has<Creature>(e) || !world.has<CreatureBody>(e) || !world.has<MotorGoal>(e) ||
               !world.has<Tier>(e);
    });
    Ground g(world.resource<world::World>(), world.get_resource<fluids::FluidSim>());
    std::uint32_t count = 0, near = 0;
    world.query<const Creature, const CreatureBody, const MotorGoal, const Tier>().each(
        [&](engine::Entity e, const Creature& c, const CreatureBody& b, const MotorGoal& goal, const Tier& tier) {
            ++count;
            const life::Species* species = c.species <= 1 ? life::species_at(c.species) : nullptr;
            // Such a creature still counts as resident, but losing its track means a later return
            // starts with no half-finished window or swim.
            if (species == nullptr || tier.value == TierValue::Far) {
                s.tracks.erase(e);
                return;
            }
            if (tier.value == TierValue::Near) ++near;
            ++s.checked;
            if (body_in_solid(g, b, species->half_width, species->height)) ++s.in_solid;
            if (b.pos[1] < -64.0f) ++s.below_floor;
            auto [it, fresh] = s.tracks.try_emplace(e, SoakTrack{b.pos[0], b.pos[2], 0, 0});
            SoakTrack& t = it->second;
            t.water_run = b.swimming ? static_cast<std::uint16_t>(std::min<std::uint32_t>(t.water_run + 1u, 65535u)) : 0;
            s.water_s_max = std::max(s.water_s_max, t.water_run);
            // The first travelling sample sets the anchor and the 31st closes the window, so it
            // spans 30 sampling steps. The verdict uses net distance, so walking out and back also
            // counts as stuck. A sample without a travel goal discards the open window uncounted.
            if (!goal.travel) {
                t.window = 0;
            } else if (t.window == 0) {
                t.anchor_x = b.pos[0];
                t.anchor_z = b.pos[2];
                t.window = 1;
            } else if (++t.window == STUCK_WINDOW) {
                ++s.stuck_windows;
                if (life::length_of(b.pos[0] - t.anchor_x, b.pos[2] - t.anchor_z) < 0.5f) ++s.stuck;
                t.window = 0;
            }
        });
    bool client = false;
    world.query<const players::ClientSession>().each([&](const players::ClientSession&) { client = true; });
    if (client) {
        s.samples.push_back(static_cast<float>(count));
        s.near_peak = std::max(s.near_peak, near);
    }
}

base::json::Value soak_report(const SoakSamples& s) {
    base::json::Value out = base::json::Value::object();
    out.set("checked", s.checked);
    out.set("in_solid", s.in_solid);
    out.set("below_floor", s.below_floor);
    out.set("stuck_windows", s.stuck_windows);
    out.set("stuck_share", s.stuck_windows == 0 ? 0.0 : static_cast<double>(s.stuck) / static_cast<double>(s.stuck_windows));
    out.set("water_s_max", std::uint64_t{s.water_s_max});
    if (s.samples.empty()) {
        out.set("resident_p50", base::json::Value());
    } else {
        // The median covers the latest 300 samples at most and takes the lower middle one: 300
        // samples give index 149, 5 give index 2.
        std::vector<float> last(s.samples.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(s.samples.size(), 300)),
                                s.samples.end());
        std::sort(last.begin(), last.end());
        out.set("resident_p50", static_cast<double>(last[(last.size() + 1) / 2 - 1]));
    }
    out.set("resident_samples", static_cast<std::uint64_t>(s.samples.size()));
    out.set("near_peak", std::uint64_t{s.near_peak});
    return out;
}

}  // namespace server::creatures
