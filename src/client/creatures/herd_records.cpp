/*
 * Turns each drawn creature into one herd watch record, appended to the caller's vector without
 * clearing it. A creature without an act or pose history still gets a record, with those fields at
 * their defaults.
 */
#include <algorithm>
#include <limits>

#include "client/creatures/creatures.hpp"
#include "game/mirror/remote.hpp"

namespace client::creatures {

void fill_herd_records(engine::World& w, std::vector<watch::herdwatch::HerdRecord>& records) {
    // The snap flag of the pose as drawn, 8 clock ticks behind the server; none without a clock.
    constexpr double DRAW_DELAY_TICKS = 8.0;
    const auto* clock = w.get_resource<game::mirror::ServerClock>();
    const bool timed = clock && clock->valid;
    const double at = timed ? clock->now_tick - DRAW_DELAY_TICKS : 0.0;
    w.query<const CreatureDraw>().each([&](engine::Entity e, const CreatureDraw& d) {
        watch::herdwatch::HerdRecord r;
        // Generation in the high half and index in the low half: generation 2, index 5 gives
        // 0x200000005.
        r.entity = (std::uint64_t{e.generation} << 32) | e.index;
        r.x = d.position.x;
        r.y = d.position.y;
        r.z = d.position.z;
        r.speed = d.speed;
        // Clamped, since a plain cast would wrap species 65536 to 0.
        r.kind = static_cast<std::uint16_t>(std::min<std::size_t>(d.species, std::numeric_limits<std::uint16_t>::max()));
        if (const auto* act = w.get<game::protocol::creature::CreatureAct>(e); act && act->act <= 7) r.act = act->act;
        if (const auto* h = w.get<game::protocol::creature::CreaturePoseHistory>(e); h && timed) {
            if (const auto pose = sample_creature_pose(*h, at)) r.snap = pose->grounded;
        }
        records.push_back(r);
    });
}

}  // namespace client::creatures
