/*
 * Moves the test threat by one fixed tick and logs how creatures react to it. A single pass over
 * the creatures finds the nearest one and whether any is alert or fleeing; the log is written from
 * that, then a chase sets the velocity, and last the position advances. The step runs in the Begin
 * set, ahead of thinking, so the activities it reads were left by earlier ticks.
 */
#include "server/creatures/dev_threat.hpp"

#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "engine/conditions.hpp"
#include "engine/stages.hpp"
#include "server/creatures/creatures_plugin.hpp"
#include "server/creatures/herds.hpp"

namespace server::creatures {

void step_dev_threat(engine::World& world) {
    auto* threat = world.get_resource_mut<DevThreat>();
    if (threat == nullptr) return;
    const std::uint64_t t = sim_now(world);
    bool found = false, any_alert = false, any_flee = false;
    float nearest = 0.0f;
    life::Vec2 at{};
    // -1: every species.
    const int kind = threat->chase && threat->chase->kind ? static_cast<int>(*threat->chase->kind) : -1;
    world.query<const Creature, const CreatureBody, const Mind>().each(
        [&](const Creature& c, const CreatureBody& b, const Mind& m) {
            if (kind >= 0 && c.species != kind) return;
            // Height is left out: a creature straight above the threat is at distance 0.
            const float d = life::length_of(b.pos[0] - threat->pos[0], b.pos[2] - threat->pos[2]);
            if (!found || d < nearest) {
                nearest = d;
                at = {b.pos[0], b.pos[2]};
            }
            found = true;
            any_alert = any_alert || m.activity == 4;
            any_flee = any_flee || m.activity == 6;
        });
    threat->nearest_m = found ? std::optional<float>(nearest) : std::nullopt;
    if (found) {
        // Set once and then kept. The distance is that of the nearest creature, which need not be
        // the one that went on alert or fled.
        if (!threat->first_alert && any_alert) threat->first_alert = {{t, nearest}};
        if (!threat->first_flee && any_flee) threat->first_flee = {{t, nearest}};
        if (t % 8 == 0) threat->distances.emplace_back(t, nearest);
    }
    if (auto& chase = threat->chase) {
        if (found && chase->stop_m >= nearest) chase->standing = true;
        // With 1.5 s, which is 96 ticks, and a first flight at tick 1000, the threat stands from
        // tick 1096. The sum is held at the largest tick rather than wrapping round to an early
        // one.
        if (chase->stand_after_flee_s && threat->first_flee) {
            const auto ticks = base::saturating_cast<std::uint64_t>(static_cast<double>(*chase->stand_after_flee_s) * 64.0);
            const std::uint64_t until = threat->first_flee->first > std::numeric_limits<std::uint64_t>::max() - ticks
                                            ? std::numeric_limits<std::uint64_t>::max()
                                            : threat->first_flee->first + ticks;
            if (t >= until) chase->standing = true;
        }
        // `standing` is not cleared in this step, so creatures moving off do not restart the
        // chase. With no creature found the direction stays zero and the threat halts for the
        // tick.
        life::Vec2 dir{};
        if (found) dir = life::normalise({at.x - threat->pos[0], at.z - threat->pos[2]});
        const float v = chase->standing ? 0.0f : chase->speed;
        threat->vel = {dir.x * v, 0.0f, dir.z * v};
    }
    // 0.015625 s is one tick at 64 per second.
    for (std::size_t i = 0; i < 3; ++i) threat->pos[i] += threat->vel[i] * 0.015625f;
}

void DevThreatPlugin::build(engine::App& app) const {
    app.add_systems(engine::FixedUpdate, engine::system("server::creatures::step_dev_threat", step_dev_threat)
                                             .in_set(BEGIN)
                                             .after("server::creatures::tick_span_start")
                                             .run_if(engine::resource_exists<DevThreat>()));
}

}  // namespace server::creatures
