/*
 * Makes looping water beds from the listen grid and one-shot splashes for things that fall into
 * water. fold_water_grid sorts the wet cells by quadrant around the listener and by kind of water,
 * and turns each non-empty group into a bed with a centre and a gain. request_water_beds then
 * ranks the beds by estimated loudness at the listener and requests the strongest. Folding happens
 * only when the grid was rebuilt, but requests are made on every update, since the listener moves
 * in between.
 */
#include "client/sound/source_water.hpp"

#include <algorithm>
#include <cmath>

#include "client/sound/plugin.hpp"
#include "client/sound/source_common.hpp"
#include "engine/time.hpp"
#include "voxel_core/blocks.hpp"

namespace client::sound::sources {

namespace {

// The bed sounds have consecutive ids from here, in the order of the water kinds;
// request_water_beds adds the kind to this number.
constexpr SoundId FIRST_BED_SOUND = 72;

float distance(const Vec3& a, const Vec3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

struct Sum {
    std::uint32_t n = 0;
    float wx = 0.0F, wy = 0.0F, wz = 0.0F, w = 0.0F;
};

// In water by the mirror: a wet cell with the point at or below its surface.
bool in_water(const game::mirror::ClientWorld& world, const Vec3& p) {
    const float fy = std::floor(p[1]);
    const voxel_core::BlockPos b{static_cast<std::int32_t>(std::floor(p[0])), static_cast<std::int32_t>(fy),
                                 static_cast<std::int32_t>(std::floor(p[2]))};
    const std::uint8_t level = world.fluid_level(b);
    // The surface lies at (level + 1) / 16 of the cell. At level 7 that is 0.5, so a point at
    // height 10.4 is in the water and one at 10.6 is above it.
    return level >= 1 && static_cast<float>(level + 1) / 16.0F >= p[1] - fy;
}

}  // namespace

void fold_water_grid(WaterBeds& w, const ListenGrid& grid, double now) {
    // The same build count means the same cells, so the beds stand as they are.
    if (grid.builds == w.grid_generation) return;
    w.grid_generation = grid.builds;
    std::array<Sum, WATER_BEDS> sums{};
    const Vec3 l = grid.listener;
    for (const ListenCell& c : grid.cells()) {
        if (c.water == 0) continue;
        const Vec3 p{static_cast<float>(c.x) + 0.5F, c.surface_height, static_cast<float>(c.z) + 0.5F};
        const float dx = p[0] - l[0], dy = p[1] - l[1], dz = p[2] - l[2];
        // Near cells pull the centre towards them. The floor of 1 avoids a division by zero at the
        // listener and stops one very close cell from outweighing all the others.
        const float weight = 1.0F / std::max(dx * dx + dy * dy + dz * dz, 1.0F);
        // Bit 0 is set for dx at or above zero and bit 1 for dz, so dx = -3 and dz = 5 give
        // quadrant 2.
        const std::size_t quadrant = (dx >= 0.0F ? 1U : 0U) | (dz >= 0.0F ? 2U : 0U);
        const auto add = [&](std::size_t kind) {
            Sum& s = sums[quadrant * WATER_KINDS + kind];
            ++s.n;
            s.wx += weight * p[0];
            s.wy += weight * p[1];
            s.wz += weight * p[2];
            s.w += weight;
        };
        const float speed = c.current;
        // The tests from here on are independent, so one cell can count towards a river, a fall, a
        // shore and a pour at once. Still water adds no river.
        if (speed > 0.0F) add(speed < 0.5F ? RIVER_CALM : speed <= 1.5F ? RIVER_FAST : RIVER_RAPIDS);
        if (c.fall >= 2) add(c.fall < 5 ? FALL_SMALL : FALL_LARGE);
        if (c.shore == 1) {
            // Surf needs a grid that is at least half water, or a sand shore at sea level. Other
            // shores lap, and only where the current is slow, so a fast river isn't given lapping
            // banks.
            if (grid.water_fraction >= 0.5F || (c.shore_block == voxel_core::blocks::SAND && c.surface_y == SEA_LEVEL)) {
                add(SHORE_SURF);
            } else if (speed < 0.5F) {
                add(SHORE_LAP);
            }
        }
        if (c.rising == 1) add(POUR);
    }
    for (std::size_t i = 0; i < WATER_BEDS; ++i) {
        const Sum& s = sums[i];
        WaterBeds::Bed& bed = w.beds[i];
        const std::size_t kind = i % WATER_KINDS;
        if (s.n > 0) {
            // The gain grows with the number of cells: 1 gives 0 dB, 10 give 10 dB and 100 give 20
            // dB. The distance weights affect only the centre.
            bed = {1, {s.wx / s.w, s.wy / s.w, s.wz / s.w}, static_cast<float>(10.0 * std::log10(static_cast<double>(s.n)))};
            if (kind == POUR) w.last_pour[i / WATER_KINDS] = now;
        } else if (kind != POUR || now - w.last_pour[i / WATER_KINDS] > 1.0) {
            bed.active = 0;
        }
    }
}

void request_water_beds(WaterBeds& w, const Vec3& listener, const SoundBank& bank, SoundRng& rng, SoundRequests& requests) {
    w.candidates.clear();
    if (!bank.loaded()) return;
    for (std::size_t i = 0; i < WATER_BEDS; ++i) {
        const WaterBeds::Bed& bed = w.beds[i];
        if (bed.active == 0) continue;
        const auto id = static_cast<SoundId>(FIRST_BED_SOUND + i % WATER_KINDS);
        if (!usable(bank, id)) continue;
        const BankSlot& slot = *bank.slot(id);
        const float d = distance(bed.centre, listener);
        const float ref = slot.ref_m;
        // Past the sound's range the result is minus infinity, which the finite test below drops.
        // Within the reference distance there is no loss; with a reference of 2 m, a bed 20 m away
        // loses 20 dB.
        const float att = d > slot.max_m ? -std::numeric_limits<float>::infinity()
                                         : static_cast<float>(-20.0 * std::log10(std::max(d, ref) / ref));
        // Used only for sorting. The request carries the bed's own gain, without the distance
        // loss.
        const float ranking = bed.gain_db + slot.gain_db + att;
        if (!std::isfinite(ranking)) continue;
        w.candidates.push_back({WATER_KEY | i, bed.centre, bed.gain_db, ranking, d, id, false});
    }
    // Stable, so that equal gains keep their bed order and two runs request the same beds.
    std::stable_sort(w.candidates.begin(), w.candidates.end(),
                     [](const WaterBeds::Candidate& a, const WaterBeds::Candidate& b) { return std::strong_order(b.ranking_db, a.ranking_db) < 0; });
    const std::size_t l = w.candidates.size();
    // At most 6 beds are kept: 10 candidates give min(10, 8 - 2) = 6, and a single one gives 1.
    const std::size_t n = std::min(l, 8 - std::min<std::size_t>(l, 2));
    // Beds and doubles together stay within 8 requests: 5 beds allow 3 doubles and 6 allow 2,
    // while a lone bed gets one.
    const std::size_t pairs = std::min({n, 8 - n, std::size_t{3}});
    for (std::size_t p = 0; p < pairs; ++p) {
        std::optional<std::size_t> nearest;
        for (std::size_t i = 0; i < n; ++i) {
            if (w.candidates[i].doubled) continue;
            // Doubles go to the nearest of the kept beds, not the loudest. The strict comparison
            // leaves ties to the higher-ranked bed.
            if (!nearest || w.candidates[i].distance < w.candidates[*nearest].distance) nearest = i;
        }
        if (nearest) w.candidates[*nearest].doubled = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const WaterBeds::Candidate& c = w.candidates[i];
        const auto push = [&](std::uint64_t key, float gain) {
            SoundRequest r = plain_request(bank, c.sound, c.centre, gain, rng.next());
            r.keyed = Keyed{WATER_HOLD_S, key};
            (void)requests.push(r);  // a full list counts it
        };
        if (c.doubled) {
            push(c.key, c.gain_db + DOUBLED_DB);
            // The extra bit gives the second request its own key, so it doesn't stand for the same
            // voice as the first. Each of the two draws its own seed.
            push(c.key | DOUBLED_BIT, c.gain_db + DOUBLED_DB);
        } else {
            push(c.key, c.gain_db);
        }
    }
}

// Call it once per step for an entity. The first call only stores the position, as a crossing
// needs two.
void splash_step(Splashes& s, engine::Entity e, const Vec3& position, bool small, double dt, const game::mirror::ClientWorld* world,
                 const Vec3& listener, const SoundBank& bank, SoundRng& rng, SoundRequests& requests) {
    const auto it = s.last.find(e);
    if (it == s.last.end()) {
        s.last.emplace(e, position);
        return;
    }
    const Vec3 old = it->second;
    // Stored before the checks below, so a step that makes no splash still becomes the starting
    // point of the next.
    it->second = position;
    if (!(old[1] > position[1]) || world == nullptr || !(dt > 0.0)) return;
    // A splash needs the new point in water and the old one out of it. Both are tested against the
    // water as it is now.
    if (!in_water(*world, position) || in_water(*world, old)) return;
    const double speed = distance(old, position) / dt;
    // A fall of 0.3 m in 0.02 s is 15 m/s, so even a small entity makes the large splash.
    const SoundId id = *sound_id(small && speed <= 8.0 ? "splash.small" : "splash.large");
    // The sound must be usable before its slot is read for the range.
    if (!usable(bank, id) || distance(listener, position) > bank.slot(id)->max_m) return;
    (void)requests.push(plain_request(bank, id, position, 0.0F, rng.next()));
}

namespace {

void update_water_sound(engine::World& w) {
    const auto* t = w.get_resource<engine::Time>();
    WaterBeds& beds = w.resource_mut<WaterBeds>();
    // Folding comes first so that a new grid is heard in the same update.
    fold_water_grid(beds, w.resource<ListenGrid>(), t != nullptr ? t->elapsed_secs() : 0.0);
    request_water_beds(beds, w.resource<Listener>().position, w.resource<SoundBank>(), w.resource_mut<SoundRng>(),
                       w.resource_mut<SoundRequests>());
}

}  // namespace

void water_block(engine::App& app) {
    if (!app.world().has_resource<WaterBeds>()) app.insert_resource(WaterBeds{});
    if (!app.world().has_resource<Splashes>()) app.insert_resource(Splashes{});
    // Running after refresh_listen_grid lets the fold see a grid built in this frame.
    app.add_systems(engine::Update, engine::system("client::sound::update_water_sound", update_water_sound)
                                        .after("client::sound::refresh_listen_grid")
                                        .in_set(SOUND_SOURCES));
}

}  // namespace client::sound::sources
