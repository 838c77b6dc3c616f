/*
 * Searches a running weather survey for a place and time that suits each role. init_role_search
 * fixes the window and its grid cells once; evaluate_roles then takes one step at a time, looks
 * two steps behind it and sends each open role to a search over cells or over storms. A search
 * proposes a point, finds a ground spot near it, tests conditions at that spot and closes the hit.
 * The hits in RoleSearch carry over between steps, so a closed role is not searched again.
 */
#include "server/weather/survey/roles.hpp"

#include <algorithm>
#include <cmath>

#include "weather/sample.hpp"
#include "weather/storms.hpp"

namespace server::world_weather::survey {

namespace {

namespace ws = weather::survey;
using weather::PackedStorm;
using weather::TICKS_PER_STEP;

constexpr double WORLD_EDGE_M = 14520.0;

// These values index the hits array, and evaluate_roles searches the roles in this order.
enum Role : std::size_t { RAIN = 0, SHOWER = 1, FIRERAIN = 2, GLIDE = 3, STORM = 4, UNDER = 5 };

// What one step's searches share: X is the step being judged, o its first tick, and k the later
// step passed to evaluate_roles.
struct Eval {
    RoleSearch& search;
    const ws::SnapshotRing& ring;
    const ground::Generator& gen;
    std::uint32_t X;
    std::uint32_t k;
    std::uint64_t o;
};

// The lower bounds are inside and the upper ones outside, for the window and the world edge alike;
// a NaN coordinate fails.
bool in_window(const RoleSearch& s, double x, double z) {
    return x >= s.min_x && z >= s.min_z && x < s.max_x && z < s.max_z && x >= -WORLD_EDGE_M && x < WORLD_EDGE_M &&
           z >= -WORLD_EDGE_M && z < WORLD_EDGE_M;
}

// Floor, not truncation, keeps negative positions in the right block: -0.5 is block -1. The clamp
// comes before the cast because casting an out-of-range double is undefined.
std::int32_t block_of(double v) { return static_cast<std::int32_t>(std::clamp(std::floor(v), -2147483648.0, 2147483647.0)); }

bool dry(const ground::Generator& gen, double x, double z) { return !ground::surface_at(gen, block_of(x), block_of(z)).wet; }

float rain_at(const ws::SnapshotRing& ring, double x, double z, std::uint64_t tick) {
    return ws::sample_survey_w_at(ring, x, z, tick).rain;
}

// Reads one cell of a stored step without sampling; empty when the ring lacks the step or the cell
// is past its end.
std::optional<float> slot_rain(const ws::SnapshotRing& ring, std::size_t cell, std::uint32_t K) {
    const ws::Snapshot* s = ring.at(K);
    if (!s || cell >= s->rain.size()) return std::nullopt;
    return s->rain[cell];
}

// State 2 means still searching. A role that has used up its tries keeps state 2 but is not
// searched further.
bool open(const RoleHit& h) { return h.state == 2 && h.tries < ROLE_TRIES; }

// Any state other than 2 closes the role. The time is in seconds, 30 to a step, so step 7 gives
// 210; the position is the block column, not its centre.
void close_hit(RoleHit& h, std::uint32_t X, std::pair<std::int32_t, std::int32_t> spot, std::uint8_t state = 0) {
    h.state = state;
    h.s = 30ull * X;
    h.x = spot.first;
    h.z = spot.second;
}

// Samples a 500 m grid within 2 km of the point, 49 places in all, and fails on the first with
// rain of 0.5 or more.
bool dry_disc_check(const ws::SnapshotRing& ring, double x, double z, std::uint64_t o) {
    for (int dx = -4; dx <= 4; ++dx)
        for (int dz = -4; dz <= 4; ++dz)
            if (dx * dx + dz * dz <= 16 && rain_at(ring, x + 500.0 * dx, z + 500.0 * dz, o) >= 0.5f) return false;
    return true;
}

bool role_weather_check(const Eval& e, std::size_t role, double x, double z) {
    const std::uint64_t o = e.o;
    // Step 0 has no step before it, so tick 0 is used and the subtraction cannot wrap.
    const std::uint64_t before = e.X == 0 ? 0 : o - TICKS_PER_STEP;
    const auto r = [&](std::uint64_t t) { return rain_at(e.ring, x, z, t); };
    switch (role) {
        case RAIN:
            // Ticks run at 64 to the second, so 640 is 10 s. The place must be dry now and one
            // step earlier, raining after 30 s, and reach 2.0 at one of the samples 10 to 40 s
            // ahead.
            return r(o) < 0.5f && r(o + 1920) >= 0.5f &&
                   (r(o + 640) >= 2.0f || r(o + 1280) >= 2.0f || r(o + 1920) >= 2.0f || r(o + 2560) >= 2.0f) &&
                   r(before) < 0.5f;
        case FIRERAIN:
            return r(before) < 2.0f && r(o) < 2.0f && (r(o + 640) >= 2.0f || r(o + 1280) >= 2.0f || r(o + 1920) >= 2.0f);
        case GLIDE: {
            const float y = ground::surface_at(e.gen, block_of(x), block_of(z)).height;
            const ws::Wind3 w = ws::survey_wind_at(e.ring, x, z, y + 60.0f, o);
            // Horizontal wind 60 above the surface must reach 6; the negated test also refuses
            // NaN.
            if (!(std::sqrt(w.x * w.x + w.z * w.z) >= 6.0f)) return false;
            return dry_disc_check(e.ring, x, z, o);
        }
        default:
            return false;
    }
}

// Filters cells by their stored rain first, then samples the weather at the centre, and searches
// for ground last, as that is the costly part.
void cell_roles(Eval& e, std::size_t role) {
    RoleHit& hit = e.search.hits[role];
    const auto kind = role == FIRERAIN ? ground::SpotKind::NearTree : ground::SpotKind::Open;
    const std::int32_t radius = role == FIRERAIN ? 12 : 4;
    const float threshold = role == FIRERAIN ? 2.0f : 0.5f;
    for (const WindowCell& c : e.search.window_cells) {
        if (!open(hit)) return;
        const auto now = slot_rain(e.ring, c.index, e.X);
        // A missing value now lets the cell through to the full check, while a missing value for
        // the next step below rejects it.
        if (now && *now >= threshold) continue;
        if (role != GLIDE) {
            const auto next = slot_rain(e.ring, c.index, e.X + 1);
            if (!next || *next < threshold) continue;
        }
        if (!in_window(e.search, c.x, c.z) || !dry(e.gen, c.x, c.z)) continue;
        if (!role_weather_check(e, role, c.x, c.z)) continue;
        // Counted before the ground search, so failed searches use up tries too; cells refused
        // earlier cost none.
        ++hit.tries;
        const auto spot = ground::ground_spot_search(e.gen, block_of(c.x), block_of(c.z), kind, radius);
        if (!spot) continue;
        // The spot may lie elsewhere in the chunk, so window, ground and weather are tested again
        // at the block's centre.
        const double gx = spot->first + 0.5, gz = spot->second + 0.5;
        if (in_window(e.search, gx, gz) && dry(e.gen, gx, gz) && role_weather_check(e, role, gx, gz))
            close_hit(hit, e.X, *spot);
    }
}

struct Velocity {
    double x, z;
};
// Packed velocity is in quarter units per second: 12 becomes 3.
Velocity velocity_of(const PackedStorm& s) { return {s.vx * 0.25, s.vz * 0.25}; }
// The low two bits hold the phase and bit 2 the thunder flag, so a packed 5 is phase 1 with
// thunder.
std::uint8_t phase_of(const PackedStorm& s) { return s.phase & 3u; }
bool thunder_of(const PackedStorm& s) { return (s.phase & 4u) != 0; }

// A candidate point's ground spot, counted as a try; none unless it and its spot are usable.
std::optional<std::pair<std::int32_t, std::int32_t>> spot_near(Eval& e, RoleHit& hit, double qx, double qz,
                                                               ground::SpotKind kind, std::int32_t radius) {
    if (!in_window(e.search, qx, qz) || !dry(e.gen, qx, qz)) return std::nullopt;
    ++hit.tries;
    const auto spot = ground::ground_spot_search(e.gen, block_of(qx), block_of(qz), kind, radius);
    if (!spot) return std::nullopt;
    const double gx = spot->first + 0.5, gz = spot->second + 0.5;
    if (!in_window(e.search, gx, gz) || !dry(e.gen, gx, gz)) return std::nullopt;
    return spot;
}

// Wants a spot about 8 km ahead of a tall phase 1 thunderstorm that is moving towards it, with no
// ground blocking the view.
void storm_role(Eval& e, const ws::Snapshot& slot) {
    RoleHit& hit = e.search.hits[STORM];
    for (const PackedStorm& st : slot.storms) {
        if (!open(hit)) return;
        // A packed top of 50 gives 600 and just passes; 49 gives 592 and is skipped.
        const float top = 200.0f + 8.0f * st.top;
        if (st.phase != 5 || top < 600.0f) continue;
        const Velocity v = velocity_of(st);
        const double speed = std::hypot(v.x, v.z);
        // A storm at rest has no direction, and the next line divides by the speed.
        if (!(speed > 0.0) || !std::isfinite(speed)) continue;
        const double qx = st.x + 8000.0 * v.x / speed, qz = st.z + 8000.0 * v.z / speed;
        const auto spot = spot_near(e, hit, qx, qz, ground::SpotKind::Open, 4);
        if (!spot) continue;
        const double gx = spot->first + 0.5, gz = spot->second + 0.5;
        const float dx = static_cast<float>(st.x - gx), dz = static_cast<float>(st.z - gz);
        const float d = std::sqrt(dx * dx + dz * dz);
        if (!(d >= 7000.0f && d <= 9000.0f)) continue;
        // The part of the storm's velocity that points at the spot; dx and dz run from the spot to
        // the storm, hence the minus sign.
        const float toward = -static_cast<float>(v.x * dx + v.z * dz) / d;
        if (!(toward >= 3.0f)) continue;
        const float h0 = ground::surface_at(e.gen, spot->first, spot->second).height;
        // The view is aimed halfway between height 225 and the storm top, measured from the spot's
        // ground: top 600 over ground 62 gives 412.5 - 62 = 350.5.
        const float target = (top + 225.0f) / 2.0f - h0;
        const auto n = static_cast<std::uint32_t>(std::min(std::floor(d / 250.0f), 4294967295.0f));
        bool clear = true;
        // Checks the ground every 250 m against the straight line to the target. At d = 8000 that
        // is 32 samples; with the 350.5 above, the first must stay under about 11 above the spot,
        // and the last lies at the storm's centre.
        for (std::uint32_t i = 1; i <= n && clear; ++i) {
            const float along = 250.0f * static_cast<float>(i) / d;
            const float h = ground::surface_at(e.gen, block_of(gx + dx * along), block_of(gz + dz * along)).height;
            clear = h < h0 + target * along;
        }
        if (clear) close_hit(hit, e.X, *spot);
    }
}

void under_role(Eval& e, const ws::Snapshot& slot) {
    RoleHit& hit = e.search.hits[UNDER];
    const auto sun_deg = [&](std::uint32_t step) {
        return ws::survey_sun_elevation_deg(ws::survey_day_fraction(e.search.clock, 30.0 * step));
    };
    // The sun must stand at 5 degrees or more at both ends of the two steps the visit spans.
    if (!(sun_deg(e.X) >= 5.0f) || !(sun_deg(e.k) >= 5.0f)) return;
    for (const PackedStorm& st : slot.storms) {
        if (!open(hit)) return;
        if (!thunder_of(st) || phase_of(st) > 2) continue;
        const Velocity v = velocity_of(st);
        // Aims at where the storm's centre will be after 30 s, the middle of the minute checked
        // below.
        const auto spot = spot_near(e, hit, st.x + v.x * 30.0, st.z + v.z * 30.0, ground::SpotKind::AnyDry, 0);
        if (!spot) continue;
        const double gx = spot->first + 0.5, gz = spot->second + 0.5;
        bool thick = true;
        // Seven samples, 10 s apart, must all reach tau 300; the last lies 3840 ticks ahead, so
        // the ring must reach that far.
        for (std::uint64_t s = 0; s <= 60 && thick; s += 10)
            thick = ws::sample_survey_w_at(e.ring, gx, gz, e.o + 64 * s).tau >= 300.0f;
        if (thick) close_hit(hit, e.X, *spot);
    }
}

const PackedStorm* same_id(const ws::Snapshot* slot, std::uint16_t id) {
    return slot ? weather::find_storm_by_id(slot->storms, id) : nullptr;
}

// Looks for a spot on the trailing side of a shower, just inside its rain edge, from which
// walk-out timing can be worked out.
void shower_role(Eval& e, const ws::Snapshot& slot) {
    RoleHit& hit = e.search.hits[SHOWER];
    const ws::Snapshot* next = e.ring.at(e.X + 1);
    const ws::Snapshot* prev = e.X == 0 ? nullptr : e.ring.at(e.X - 1);
    for (const PackedStorm& st : slot.storms) {
        if (!open(hit)) return;
        if (thunder_of(st) || phase_of(st) > 2) continue;
        const PackedStorm* twin = same_id(next, st.id);
        const float R = 16.0f * st.radius;
        const float u = rain_edge_radius(R);
        const Velocity v = velocity_of(st);
        const double speed = std::hypot(v.x, v.z);
        Velocity dir{-1.0, 0.0};
        // At zero speed the division gives NaN, and the fallback direction stays in place.
        if (std::isfinite(v.x / speed) && std::isfinite(v.z / speed)) dir = {v.x / speed, v.z / speed};
        // Stands 150 inside the edge, so an edge at 500 gives 350 behind the centre; a smaller
        // shower than 150 gives the centre itself.
        const double back = std::max(u - 150.0f, 0.0f);
        const auto spot = spot_near(e, hit, st.x - back * dir.x, st.z - back * dir.z, ground::SpotKind::AnyDry, 0);
        if (!spot) continue;
        const double gx = spot->first + 0.5, gz = spot->second + 0.5;
        const auto A = storm_disc_at(st, twin, 0);
        const PackedStorm* earlier = same_id(prev, st.id);
        // The earlier record moved on by 1600 of 1920 ticks is the shower 320 ticks, or 5 s,
        // before this step, matching the sample time below. Step 0 has no earlier record and so
        // never gives a hit.
        const auto B = earlier ? storm_disc_at(*earlier, &st, 1600) : std::nullopt;
        if (!A || !B) continue;
        const std::uint64_t before = e.o >= 320 ? e.o - 320 : 0;
        // Tests the shower's own disc as well as the sampled weather, so rain from another source
        // cannot satisfy the check.
        if (!(disc_rain_at(*B, gx, gz) >= 1.0f && rain_at(e.ring, gx, gz, before) >= 1.0f &&
              disc_rain_at(*A, gx, gz) >= 1.0f && rain_at(e.ring, gx, gz, e.o) >= 1.0f))
            continue;
        const float edge = rain_edge_radius(A->radius);
        const auto from_centre = static_cast<float>(std::hypot(gx - st.x, gz - st.z));
        if (!(from_centre < edge && edge - from_centre <= 300.0f)) continue;
        const auto walk = shower_walk_out(st, twin, 0, gx, gz);
        if (!walk) continue;
        close_hit(hit, e.X, *spot, 1);
        hit.heading = walk->heading;
        hit.exit_s = walk->exit_s;
    }
}

}  // namespace

RoleSearch init_role_search(const ws::SurveyWorld& world) {
    RoleSearch s;
    s.min_x = world.area.window_min_x;
    s.min_z = world.area.window_min_z;
    s.max_x = world.area.window_max_x;
    s.max_z = world.area.window_max_z;
    s.clock = world.params;
    const std::size_t cells = world.area.tiles.size() * weather::TILE_CELLS;
    // The index is kept with each centre because snapshots store rain by the same cell number.
    for (std::size_t i = 0; i < cells; ++i) {
        const auto [x, z] = ws::area_cell_centre(world.area, i);
        if (x >= s.min_x && z >= s.min_z && x < s.max_x && z < s.max_z) s.window_cells.push_back({i, x, z});
    }
    return s;
}

bool any_role_open(const RoleSearch& search) {
    return std::any_of(search.hits.begin(), search.hits.end(), [](const RoleHit& h) { return open(h); });
}

void evaluate_roles(RoleSearch& search, const ws::SnapshotRing& ring, const ground::Generator& gen, std::uint32_t k) {
    // Returns before k - 2 could wrap below zero.
    if (k < 2) return;
    Eval e{search, ring, gen, k - 2, k, TICKS_PER_STEP * (k - 2)};
    const ws::Snapshot* slot = ring.at(e.X);
    for (std::size_t role = 0; role < ROLE_COUNT; ++role) {
        if (!open(search.hits[role])) continue;
        switch (role) {
            case RAIN:
            case FIRERAIN:
            case GLIDE: cell_roles(e, role); break;
            case SHOWER:
                // Without a stored step there is no storm list to search; the cell roles above
                // still run, as they query the ring themselves.
                if (slot) shower_role(e, *slot);
                break;
            case STORM:
                if (slot) storm_role(e, *slot);
                break;
            default:
                if (slot) under_role(e, *slot);
                break;
        }
    }
}

// Halves the interval 32 times to find where the rain falloff drops to 0.1. The falloff runs from
// 1 at three quarters of R to 0 at R, so for R = 400 the edge lies between 300 and 400. A zero,
// negative or non-finite R gives 0.
float rain_edge_radius(float R) {
    if (!(R > 0.0f) || !std::isfinite(R)) return 0.0f;
    float lo = 0.0f, hi = R;
    for (int i = 0; i < 32; ++i) {
        const float mid = 0.5f * (lo + hi);
        if (weather::smoothstep_unit(std::clamp((R - mid) / (0.25f * R), 0.0f, 1.0f)) > 0.1f) lo = mid;
        else hi = mid;
    }
    return 0.5f * (lo + hi);
}

// Moves a storm on by a ticks along its own velocity. Given its next record, radius, strength and
// factor are blended linearly: from phase 1 to 2, at a = 960, the factor is 0.75. A next record in
// phase 3 is ignored, and a storm itself in phase 3 gives nothing.
std::optional<StormDisc> storm_disc_at(const PackedStorm& st, const PackedStorm* next, std::uint32_t a) {
    if (phase_of(st) > 2) return std::nullopt;
    const Velocity v = velocity_of(st);
    StormDisc d;
    d.x = st.x + v.x * a / 64.0;
    d.z = st.z + v.z * a / 64.0;
    d.radius = 16.0f * st.radius;
    d.strength = st.strength / 255.0f;
    d.factor = phase_of(st) == 2 ? 0.5f : 1.0f;
    d.mature = phase_of(st) == 1;
    d.thunder = thunder_of(st);
    if (next && phase_of(*next) <= 2) {
        const float f = static_cast<float>(a) / 1920.0f;
        d.radius += (16.0f * next->radius - d.radius) * f;
        d.strength += (next->strength / 255.0f - d.strength) * f;
        d.factor += ((phase_of(*next) == 2 ? 0.5f : 1.0f) - d.factor) * f;
    }
    return d;
}

// In the core, strength 1 gives 40 and strength 0 still gives 6, halved at factor 0.5; the outer
// quarter of the radius fades to 0.
float disc_rain_at(const StormDisc& d, double x, double z) {
    if (!(d.radius > 0.0f) || !std::isfinite(d.radius)) return 0.0f;
    const auto dist = static_cast<float>(std::hypot(d.x - x, d.z - z));
    return weather::smoothstep_unit(std::clamp((d.radius - dist) / (0.25f * d.radius), 0.0f, 1.0f)) *
           (34.0f * d.strength + 6.0f) * d.factor;
}

// Finds the earliest time a walker at speed 6 can reach the moving rain edge, and the direction to
// take; empty if already outside or not out within 80 s.
std::optional<WalkOut> shower_walk_out(const PackedStorm& st, const PackedStorm* twin, std::uint32_t a, double gx,
                                       double gz) {
    const Velocity m = velocity_of(st);
    const auto px = static_cast<float>(gx - (st.x + m.x * a / 64.0));
    const auto pz = static_cast<float>(gz - (st.z + m.z * a / 64.0));
    const float r = rain_edge_radius(16.0f * st.radius);
    if (std::sqrt(px * px + pz * pz) >= r) return std::nullopt;
    const float u = twin ? (rain_edge_radius(16.0f * twin->radius) - r) / 30.0f : 0.0f;
    const auto mx = static_cast<float>(m.x), mz = static_cast<float>(m.z);
    // Distance from the moving centre plus what the walker covers, less the edge, which grows or
    // shrinks by u a second. Zero or more means the walker can be out by t.
    const auto gap = [&](float t) {
        const float ex = px - t * mx, ez = pz - t * mz;
        return 6.0f * t + std::sqrt(ex * ex + ez * ez) - (u * t + r);
    };
    std::optional<float> found;
    // Steps of half a second find the first crossing, which the halving below then narrows; the
    // loop ends at 79.5, so 80 is tried apart.
    for (int i = 0; i < 160 && !found; ++i)
        if (gap(0.5f * i) >= 0.0f) found = 0.5f * i;
    if (!found && gap(80.0f) >= 0.0f) found = 80.0f;
    if (!found) return std::nullopt;
    float lo = std::max(*found - 0.5f, 0.0f), hi = *found;
    for (int i = 0; i < 20; ++i) {
        const float mid = 0.5f * (lo + hi);
        if (gap(mid) >= 0.0f) hi = mid;
        else lo = mid;
    }
    // The upper bound is used because the gap was tested as non-negative there.
    const float t = hi;
    float F = px - mx * t, E = pz - mz * t;
    float len = std::sqrt(F * F + E * E);
    // With the centre exactly over the start point there is no outward direction, so the walk goes
    // against the shower's motion, or along +x if it stands still.
    if (!(len > 0.0f) || !std::isfinite(len)) {
        const float speed = std::sqrt(mx * mx + mz * mz);
        if (speed > 0.0f) {
            F = -mx;
            E = -mz;
            len = speed;
        } else {
            F = 1.0f;
            E = 0.0f;
            len = 1.0f;
        }
    }
    // Heading 0 points towards negative z and a quarter turn, positive, towards negative x.
    return WalkOut{std::atan2(-F / len, -E / len), t};
}

}  // namespace server::world_weather::survey
