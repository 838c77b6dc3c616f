/*
 * Makes the background sound around the listener: looping beds (forest, meadow, coast, cold, cave,
 * wind) and single calls (birds, night calls, gulls, drips). When the listen grid has been
 * rebuilt, its cells are boiled down to cover shares and directions kept in the Ambience resource.
 * Each frame these are combined with sun, sky light, wind and glider into a gain per bed, and the
 * loudest beds are requested again under fixed keys. The calls run on clocks of their own, which
 * gain time at a rate set by the place and the time of day. The system has to run after the grid
 * refresh, and it does nothing without a client world or before the first grid.
 */
#include "client/sound/source_ambience.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/hash.hpp"
#include "client/sound/acoustics.hpp"
#include "client/sound/glider.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/source_common.hpp"
#include "client/sound/surroundings.hpp"
#include "client/visuals/sun.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::sound::sources {

namespace {

namespace blocks = voxel_core::blocks;

// Minus infinity stays minus infinity under any finite offset, so the trims added to gains below
// can't make a silent bed audible.
constexpr float SILENT = -std::numeric_limits<float>::infinity();
// One over the square root of two: the x and z parts of a unit vector that points along the middle
// of a quadrant.
constexpr float DIAGONAL = 0.70710677F;

// The optional is dereferenced unchecked, so a name passed here must be in SOUND_NAMES.
SoundId id_of(std::string_view name) { return *sound_id(name); }

enum class Cover : std::uint8_t { None, Forest, Meadow, Sand, Cold, Water };

bool meadow_top(std::uint16_t b) {
    return b == blocks::GRASS || b == blocks::MOSS || b == blocks::GRASS_LUSH || b == blocks::GRASS_DRY;
}

// Water is tested first, so a flooded cell counts as water whatever its floor is made of.
Cover cover_of(const ListenCell& c) {
    if (c.water != 0) return Cover::Water;
    if (c.floor == 0) return Cover::None;
    const std::uint16_t b = c.floor_block;
    if (b == blocks::LEAVES) return Cover::Forest;
    if (meadow_top(b)) return Cover::Meadow;
    if (b == blocks::SAND || b == blocks::RED_SAND) return Cover::Sand;
    if (b == blocks::SNOW || b == blocks::ICE) return Cover::Cold;
    return Cover::None;
}


// db10 is for power shares and db20 for amplitudes: a half gives about -3 dB in the first and -6
// dB in the second. Zero, negative and NaN inputs all fail the test and come out silent.
float db10(double x) { return x > 0.0 ? static_cast<float>(10.0 * std::log10(x)) : SILENT; }
float db20(double x) { return x > 0.0 ? static_cast<float>(20.0 * std::log10(x)) : SILENT; }

// Either sign of open air is enough. An unknown sky level counts as 15, so without one the
// listener is outdoors however closed in the place is.
bool outdoors(const AmbienceInputs& in) { return in.enclosure < 0.8F || in.sky_level.value_or(15) >= 3; }

// Runs from 0 with the sun at -6 degrees through 0.5 at the horizon to 1 at +6. An unknown sun
// counts as 30 degrees, which is full day.
double day_factor(const AmbienceInputs& in) {
    return std::clamp((static_cast<double>(in.sun_elevation_deg.value_or(30.0F)) + 6.0) / 12.0, 0.0, 1.0);
}

double length3(const Vec3& v) { return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]); }

}  // namespace

// Gains, seeds and request keys use the same index as this table, so its order has to follow the
// bed constants, with the three winds last.
const std::array<SoundId, AMBIENCE_BEDS> AMBIENCE_BED_SOUNDS{
    id_of("forest.day"), id_of("forest.night"), id_of("meadow.day"), id_of("meadow.night"), id_of("coast.day"),
    id_of("cold"),       id_of("cave"),         id_of("wind.low"),   id_of("wind.mid"),     id_of("wind.high")};
// Same order as the rates and the switch on kind in update_ambience: bird, night call, gull, drip.
const std::array<SoundId, AMBIENCE_KINDS> AMBIENCE_KIND_SOUNDS{id_of("bird"), id_of("night"), id_of("gull"), id_of("drip")};

// The same seed gives the same speed, between 4 and 7. The shift keeps the top 24 bits of the
// hash, and the scale by 2^-24 turns them into a fraction below 1.
float wind_base_speed(std::uint32_t seed) {
    const std::uint64_t h1 = base::splitmix64(seed);
    const std::uint64_t h2 = base::splitmix64(h1);
    const double u = static_cast<double>(base::splitmix64(h2 ^ (1ULL << 32)) >> 40) * 0x1.0p-24;
    return static_cast<float>(4.0 + 3.0 * u);
}

void ambience_cover(Ambience& a, const ListenGrid& grid) {
    std::uint32_t filled = 0;
    std::array<std::uint32_t, 6> classes{};
    std::array<std::array<std::uint32_t, 4>, 5> quadrants{};
    for (const ListenCell& c : grid.cells()) {
        if (c.valid == 0) continue;
        ++filled;
        const Cover k = cover_of(c);
        ++classes[static_cast<std::size_t>(k)];
        // Bit 0 is set on the +x side of the listener and bit 1 on the +z side, measured from the
        // cell's centre, so quadrants 1 and 3 lie toward +x and 2 and 3 toward +z.
        const unsigned q = (static_cast<float>(c.x) + 0.5F - grid.listener[0] >= 0.0F ? 1U : 0U) |
                           (static_cast<float>(c.z) + 0.5F - grid.listener[2] >= 0.0F ? 2U : 0U);
        switch (k) {
            case Cover::Forest: ++quadrants[ROW_FOREST][q]; break;
            case Cover::Meadow: ++quadrants[ROW_MEADOW][q]; break;
            case Cover::Sand:
            case Cover::Water: ++quadrants[ROW_COAST][q]; break;
            case Cover::Cold: ++quadrants[ROW_COLD][q]; break;
            case Cover::None: break;
        }
        // Counted on top of the cover, so one roofed cell can add to two rows.
        if (c.roofed != 0) ++quadrants[ROW_CEILING][q];
    }
    // At least 1, so a grid without valid cells gives shares of zero instead of a division by
    // zero.
    const float n = static_cast<float>(std::max(filled, 1U));
    a.forest = static_cast<float>(classes[static_cast<std::size_t>(Cover::Forest)]) / n;
    a.meadow = static_cast<float>(classes[static_cast<std::size_t>(Cover::Meadow)]) / n;
    a.sand = static_cast<float>(classes[static_cast<std::size_t>(Cover::Sand)]) / n;
    a.cold = static_cast<float>(classes[static_cast<std::size_t>(Cover::Cold)]) / n;
    a.water = static_cast<float>(classes[static_cast<std::size_t>(Cover::Water)]) / n;
    for (std::size_t row = 0; row < quadrants.size(); ++row) {
        const auto& q = quadrants[row];
        const float total = static_cast<float>(std::max(q[0] + q[1] + q[2] + q[3], 1U));
        // The cast to a signed type comes before the subtraction, as unsigned counts would wrap
        // when the -x side has more cells. With 30 cells in quadrant 1 and 10 in quadrant 0, x is
        // 20 * 0.707 / 40 = 0.35 and z is -0.71. Cover spread evenly all round cancels to a zero
        // vector, which means no direction.
        const float x = static_cast<float>(static_cast<std::int64_t>(q[1] + q[3]) - q[0] - q[2]) * DIAGONAL / total;
        const float z = static_cast<float>(static_cast<std::int64_t>(q[2] + q[3]) - q[0] - q[1]) * DIAGONAL / total;
        a.directions[row] = {x, 0.0F, z};
    }
    a.ground_clearance = grid.ground_height;
}

// Gains are in dB, and beds that don't apply stay SILENT. Day and night beds split the power
// between them: at the horizon both are 3 dB down before their trims.
std::array<float, AMBIENCE_BEDS> ambience_bed_gains(const Ambience& a, const AmbienceInputs& in) {
    std::array<float, AMBIENCE_BEDS> g{};
    g.fill(SILENT);
    const bool out = outdoors(in);
    const double t = day_factor(in);
    const float day = db10(t);
    const float night = db10(1.0 - t);
    if (out && a.forest >= 0.3F) {
        g[FOREST_DAY] = day;
        g[FOREST_NIGHT] = night - 6.0F;
    }
    if (out && a.meadow >= 0.3F) {
        g[MEADOW_DAY] = day - 3.0F;
        g[MEADOW_NIGHT] = night - 8.0F;
    }
    if (out && a.sand + a.water >= 0.2F) g[COAST_DAY] = day;
    // Not tied to being outdoors, unlike the cover beds above, so it can sound together with the
    // cave bed.
    if (a.cold >= 0.3F) g[COLD] = -10.0F;
    if (!out) g[CAVE] = -4.0F;

    const double s = static_cast<double>(std::min<std::uint8_t>(in.sky_level.value_or(15), 15));
    // Exposure from 0 to 1: the share of full sky light times the height share, which never drops
    // below 0.2. Full sky light with a clearance of 15 gives 0.5.
    const double x = s / 15.0 * std::clamp(static_cast<double>(a.ground_clearance) / 30.0, 0.2, 1.0);
    double low = 0.0, mid = 0.0, high = 0.0;
    constexpr double HALF_PI = std::numbers::pi / 2.0;
    // The winds cross-fade with exposure: low alone up to 0.2, low into mid up to 0.6, then mid
    // into high. Cosine and sine keep the summed power constant. An exposure of 0.5 gives u =
    // 0.75, so low is 0.38 and mid 0.92.
    if (x <= 0.2) {
        low = std::max(x / 0.2, 0.0);
    } else if (x <= 0.6) {
        const double u = (x - 0.2) / 0.4;
        low = std::max(std::cos(u * HALF_PI), 0.0);
        mid = std::sin(u * HALF_PI);
    } else {
        const double u = std::min((x - 0.6) / 0.4, 1.0);
        mid = std::max(std::cos(u * HALF_PI), 0.0);
        high = std::sin(u * HALF_PI);
    }
    double ratio = 1.0;
    if (in.wind) {
        const double b = wind_base_speed(in.wind->seed);
        ratio = length3(in.wind->velocity) / std::max(b, 0.001);
    }
    // Wind at its base speed, or no wind data, adds 0 dB and twice the base speed adds 6. The
    // floor of 0.001 stops a dead calm at -60 dB instead of minus infinity.
    const float w = db20(std::max(ratio, 0.001));
    g[WIND_LOW] = db20(low) - 6.0F + w;
    g[WIND_MID] = db20(mid) - 2.0F + w;
    g[WIND_HIGH] = db20(high) + 2.0F + w;

    // Keeps open air from falling fully silent, as over bare rock with no sky light, by falling
    // back on the meadow pair at its usual levels.
    if (out && std::none_of(g.begin(), g.end(), [](float v) { return audible(v); })) {
        g[MEADOW_DAY] = day - 3.0F;
        g[MEADOW_NIGHT] = night - 8.0F;
    }

    // Gliding lifts all three winds by up to 3 dB, reached at an airspeed of 18, and gives the low
    // wind a floor so that it is heard even where exposure left it silent. At 9 the lift is 1.5 dB
    // and the floor -12.5 dB.
    if (in.glider && in.glider->gliding && std::isfinite(in.glider->airspeed)) {
        const float k = std::clamp(in.glider->airspeed / 18.0F, 0.0F, 1.0F);
        for (std::size_t b = WIND_LOW; b <= WIND_HIGH; ++b) g[b] += 3.0F * k;
        g[WIND_LOW] = std::max(g[WIND_LOW], 7.0F * k - 16.0F);
    }
    return g;
}

void update_ambience(Ambience& a, const ListenGrid& grid, const AmbienceInputs& in, const SoundBank& bank, SoundRng& rng,
                     SoundRequests& requests) {
    // Returning here also leaves the call clocks standing, so no calls pile up while there is no
    // world.
    if (!in.world || grid.builds == 0) return;
    // Cover changes only with a new grid, so the cells are counted once per build, while the gains
    // below follow sun and wind each frame.
    if (grid.builds != a.grid_generation) {
        a.grid_generation = grid.builds;
        ambience_cover(a, grid);
    }

    // Beds: the six loudest audible ones, loudest first, ties by index.
    const std::array<float, AMBIENCE_BEDS> gains = ambience_bed_gains(a, in);
    std::array<std::uint8_t, AMBIENCE_BEDS> order{};
    for (std::uint8_t i = 0; i < AMBIENCE_BEDS; ++i) order[i] = i;
    // A plain less-than is no valid ordering once a NaN is among the gains, and the sort needs
    // one; strong_order ranks NaN too. Stability keeps equal gains in index order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint8_t l, std::uint8_t r) {
        return std::strong_order(gains[r], gains[l]) < 0;  // loudest first, in total order
    });
    a.bed_gain.fill(SILENT);
    Vec3 wind_dir{};
    if (in.wind) {
        const double wx = in.wind->velocity[0], wz = in.wind->velocity[2];
        const double len = std::sqrt(wx * wx + wz * wz);
        // Negated, so the wind beds sit on the side the wind blows from. Still or non-finite wind
        // leaves the zero vector.
        if (len > 0.0 && std::isfinite(len)) wind_dir = {static_cast<float>(-wx / len), 0.0F, static_cast<float>(-wz / len)};
    }
    static constexpr std::array<AmbienceRow, 7> ROW_OF_BED{ROW_FOREST, ROW_FOREST, ROW_MEADOW, ROW_MEADOW,
                                                          ROW_COAST,  ROW_COLD,   ROW_CEILING};
    for (std::size_t k = 0; k < AMBIENCE_VOICED; ++k) {
        const std::uint8_t bed = order[k];
        // The order is by loudness, so everything after the first inaudible bed is inaudible too.
        // A bed the bank can't play is only skipped, but it still uses up one of the voiced
        // places.
        if (!audible(gains[bed])) break;
        const SoundId sound = AMBIENCE_BED_SOUNDS[bed];
        if (!usable(bank, sound)) continue;
        Ambience::Seed& seed = a.bed_seed[bed];
        // Drawn once when the bed starts and then repeated in each frame's request, until the loop
        // below clears it.
        if (!seed.present) seed = {true, rng.next()};
        const Vec3 d = bed < WIND_LOW ? a.directions[ROW_OF_BED[bed]] : wind_dir;
        // Without a clear direction the source would sit right on the listener, so it is raised by
        // up to one block. The lift is gone once the direction is 0.125 long, where the sideways
        // offset itself reaches one block.
        const float lift = std::max(0.0F, 1.0F - 8.0F * static_cast<float>(length3(d)));
        const Vec3 at{in.listener[0] + 8.0F * d[0], in.listener[1] + lift, in.listener[2] + 8.0F * d[2]};
        SoundRequest r = plain_request(bank, sound, at, gains[bed], seed.seed);
        r.keyed = Keyed{0.0F, AMBIENCE_KEY | bed};
        (void)requests.push(r);  // a full list counts it
        a.bed_gain[bed] = gains[bed];
    }
    // A bed that wasn't requested this frame loses its seed, so it gets a new one when it returns.
    for (std::size_t b = 0; b < AMBIENCE_BEDS; ++b) {
        if (!audible(a.bed_gain[b])) a.bed_seed[b] = {};
    }

    // Calls.
    if (!a.primed) {
        // Random first thresholds, drawn only once, keep the kinds from all calling at the same
        // clock value.
        for (double& next : a.next_event) next = uniform(rng);
        a.primed = true;
    }
    const bool out = outdoors(in);
    const double t = day_factor(in);
    const bool forest_mode = out && a.forest >= 0.3F;
    const bool meadow_mode = !forest_mode && out && a.meadow >= 0.3F;
    // Calls per minute, in the order of the kinds. Forest takes precedence over meadow; in a
    // forest at full day birds call 12 times a minute, about every five seconds. Drips are heard
    // only when not outdoors.
    const std::array<double, AMBIENCE_KINDS> rates{
        forest_mode ? 12.0 * t : meadow_mode ? 3.0 * t : 0.0,
        forest_mode ? 2.0 * (1.0 - t) : meadow_mode ? 1.0 * (1.0 - t) : 0.0,
        out && a.sand + a.water >= 0.2F ? 4.0 * t : 0.0,
        out ? 0.0 : 8.0,
    };
    // Gives the place where a call of this kind could sound in this cell, or nothing. It changes
    // no state, which the two passes below rely on to see the same cells.
    const auto spot = [&](std::size_t kind, const ListenCell& c) -> std::optional<Vec3> {
        if (c.valid == 0) return std::nullopt;
        const float cx = static_cast<float>(c.x) + 0.5F, cz = static_cast<float>(c.z) + 0.5F;
        std::optional<float> y;
        const bool dry_ground = c.water == 0 && c.floor != 0;
        switch (kind) {
            case BIRD:
            case NIGHT_CALL:
                if (dry_ground && (forest_mode ? c.floor_block == blocks::LEAVES : meadow_top(c.floor_block))) {
                    y = static_cast<float>(c.end_y) + 2.0F;
                }
                break;
            case GULL:
                if (c.water != 0) {
                    y = c.surface_height + 6.0F;
                } else if (dry_ground && c.floor_block == blocks::SAND) {
                    y = static_cast<float>(c.end_y) + 7.0F;
                }
                break;
            default:
                if (c.roofed != 0) y = static_cast<float>(c.cover_y);
                break;
        }
        if (!y) return std::nullopt;
        const Vec3 p{cx, *y, cz};
        const double radius = kind == DRIP ? 16.0 : 48.0;
        const Vec3 d{p[0] - in.listener[0], p[1] - in.listener[1], p[2] - in.listener[2]};
        // Written as a negation so that a NaN distance is refused as well.
        if (!(length3(d) <= radius)) return std::nullopt;
        return p;
    };
    for (std::size_t kind = 0; kind < AMBIENCE_KINDS; ++kind) {
        // The clock counts calls, not seconds: calls per minute over 60, times the frame's
        // seconds.
        a.event_clock[kind] += rates[kind] / 60.0 * in.dt;
        if (!(a.event_clock[kind] >= a.next_event[kind])) continue;
        // The next threshold lies past the next whole number: a clock at 3.4 and a draw of 0.7
        // give 4.7. It is set before a place is looked for, so a call that finds none is dropped,
        // not put off, and a long frame yields one call per kind at most.
        a.next_event[kind] = std::floor(a.event_clock[kind]) + 1.0 + uniform(rng);
        std::uint32_t count = 0;
        for (const ListenCell& c : grid.cells()) count += spot(kind, c) ? 1U : 0U;
        if (count == 0) continue;
        // The first pass counts the fitting cells and the second walks to the picked one, so no
        // list is stored. The count can't be zero in the modulo, because that case has already
        // moved on.
        std::uint32_t pick = rng.next() % count;
        for (const ListenCell& c : grid.cells()) {
            const auto p = spot(kind, c);
            if (!p) continue;
            // Counts down over fitting cells only: a pick of 2 passes over two of them and takes
            // the third.
            if (pick-- != 0) continue;
            (void)requests.push(plain_request(bank, AMBIENCE_KIND_SOUNDS[kind], *p, 0.0F, rng.next()));
            // Goes up even when the request list had no room for the call.
            ++a.event_count[kind];
            break;
        }
    }
}

namespace {

// Gathers the frame's inputs from the world. Time, client world, sun and glider may be absent, and
// their fields then keep their defaults; the resources read without a null check have to be
// present before this runs.
void update_ambience_system(engine::World& w) {
    AmbienceInputs in;
    if (const auto* t = w.get_resource<engine::Time>()) in.dt = std::chrono::duration<double>(t->delta).count();
    in.listener = w.resource<Listener>().position;
    in.world = w.get_resource<game::mirror::ClientWorld>() != nullptr;
    in.enclosure = w.resource<Probe>().enclosure;
    const Surroundings& around = w.resource<Surroundings>();
    in.sky_level = around.sky_level;
    in.wind = around.wind;
    if (const auto* sun = w.get_resource<visuals::SunAngles>()) in.sun_elevation_deg = sun->elevation_deg;
    if (const auto* g = w.get_resource<glider::GliderSound>()) in.glider = AmbienceInputs::GliderIn{g->gliding, g->airspeed};
    update_ambience(w.resource_mut<Ambience>(), w.resource<ListenGrid>(), in, w.resource<SoundBank>(),
                    w.resource_mut<SoundRng>(), w.resource_mut<SoundRequests>());
}

}  // namespace

void ambience_block(engine::App& app) {
    // A resource that is already there is kept, so values inserted earlier are not overwritten.
    if (!app.world().has_resource<Surroundings>()) app.insert_resource(Surroundings{});
    if (!app.world().has_resource<Ambience>()) app.insert_resource(Ambience{});
    // Running after the grid refresh lets a grid rebuilt this frame shape the beds in the same
    // frame.
    app.add_systems(engine::Update,
                    engine::system("client::sound::update_ambience", update_ambience_system).after("client::sound::refresh_listen_grid").in_set(SOUND_SOURCES));
}

}  // namespace client::sound::sources
