/*
 * Turns the replayed pose track of each debris body into crack, impact and landing events for the
 * aggregator. A shape is admitted first, which fixes its cell count, mass, centre and main
 * material; chunk changes naming the body may come before or after that and are matched either
 * way. Each frame then steps a body through the keyframes the drawing time has passed, derives a
 * velocity from each pair and sounds a sharp change of it. Once the body is gone, the step waits
 * briefly for a chunk change, then puts the id on the removal list. Ticks are compared in wrapping
 * order, while spacing and waits use the sound clock.
 */
#include "client/sound/source_debris.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"

namespace client::sound::sources {

namespace {

namespace pd = game::protocol::debris;

// Seconds per tick, 32 ticks to the second; it turns keyframe tick gaps into the time that
// velocities are divided by.
constexpr double TICK_S = 0.03125;
// Bed class of each sound material: hard, soft or wood.
constexpr std::array<std::uint8_t, 8> BED_OF_MATERIAL{0, 0, 0, 2, 1, 1, 0, 1};

// The quaternion must have unit length, otherwise the result is scaled as well as turned.
Vec3 rotate(const pd::Quat& q, const Vec3& v) {
    // v + 2w(u x v) + 2u x (u x v)
    const float ux = q.x, uy = q.y, uz = q.z, w = q.w;
    const float tx = 2.0F * (uy * v[2] - uz * v[1]);
    const float ty = 2.0F * (uz * v[0] - ux * v[2]);
    const float tz = 2.0F * (ux * v[1] - uy * v[0]);
    return {v[0] + w * tx + (uy * tz - uz * ty), v[1] + w * ty + (uz * tx - ux * tz), v[2] + w * tz + (ux * ty - uy * tx)};
}

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

// Cells run x fastest, then y, then z, and hold 1-based palette indices with 0 as empty. A block
// without a definition still counts as a cell but adds no mass and no material vote. Material
// values index the eight counters directly, so they must stay below 8.
DebrisBodyProps debris_body_props(const pd::DebrisShape& shape) {
    DebrisBodyProps p;
    std::array<std::uint32_t, 8> by_material{};
    double wx = 0.0, wy = 0.0, wz = 0.0;
    std::size_t i = 0;
    for (std::uint32_t z = 0; z < shape.sz; ++z) {
        for (std::uint32_t y = 0; y < shape.sy; ++y) {
            for (std::uint32_t x = 0; x < shape.sx; ++x, ++i) {
                if (i >= shape.cells.size()) break;
                const std::uint8_t n = shape.cells[i];
                if (n == 0 || n > shape.palette.size()) continue;
                ++p.cells;
                const voxel_core::BlockDef* def = voxel_core::block_def(shape.palette[n - 1U]);
                const double m = def != nullptr ? def->density : 0.0;
                p.mass += static_cast<float>(m);
                wx += m * (x + 0.5);
                wy += m * (y + 0.5);
                wz += m * (z + 0.5);
                if (def != nullptr && def->material != voxel_core::Material::None) {
                    ++by_material[static_cast<std::size_t>(def->material)];
                }
            }
        }
    }
    // For these kinds the centre offset is zero, so the tracked position is the pose's translation
    // itself. Otherwise it is the mean of the cell middles weighted by density: densities 1 and 3
    // side by side along x give (0.5 + 4.5) / 4 = 1.25. Without mass the middle of the box stands
    // in, which avoids dividing by zero.
    if (shape.kind == 1 || shape.kind == 2) {
        p.centre = {};
    } else if (p.mass > 0.0F) {
        p.centre = {static_cast<float>(wx / p.mass), static_cast<float>(wy / p.mass), static_cast<float>(wz / p.mass)};
    } else {
        p.centre = {shape.sx * 0.5F, shape.sy * 0.5F, shape.sz * 0.5F};
    }
    // The most frequent material wins and a tie keeps the lower index. With no vote the material
    // stays empty, and admission refuses such a body.
    for (std::uint8_t m = 0; m < by_material.size(); ++m) {
        if (by_material[m] > 0 && (!p.material || by_material[m] > by_material[*p.material])) p.material = m;
    }
    return p;
}

// Each material owns two neighbouring ids, small then large: material 3 with 9 cells gives 8 + 6 +
// 1 = 15.
SoundId impact_sound(std::uint8_t material, std::uint32_t cells) {
    return static_cast<SoundId>(8 + 2 * material + (cells > 8 ? 1 : 0));
}

SoundId crack_sound(std::uint8_t material) {
    return static_cast<SoundId>(24 + BED_OF_MATERIAL[material & 7U]);
}

// Loudness follows kinetic energy: mass 2000 at speed 10 gives e = 0.1 and so -10 dB, held within
// -30 to 0. Speed also opens the filter, from 2000 Hz at rest to 20000 Hz at 10 and above.
// Playback slows as the body grows, and the large sound starts from a higher factor: 8 cells play
// at about 0.71, 64 cells at sqrt(4 / 4) = 1.
SoundEvent impact_event(const TrackedBody& b, double u) {
    const std::uint8_t material = b.props.material.value_or(0);
    const double e = 0.5 * b.props.mass * u * u / 1000000.0;
    SoundEvent ev;
    ev.position = b.position;
    ev.gain_db = e > 0.0 ? static_cast<float>(std::clamp(10.0 * std::log10(e), -30.0, 0.0)) : -30.0F;
    ev.sound = impact_sound(material, b.props.cells);
    ev.cutoff_hz = static_cast<float>(std::min(1.0, u / 10.0) * 18000.0 + 2000.0);
    const double k = b.props.cells > 8 ? 4.0 : 1.0;
    ev.speed = static_cast<float>(
        std::clamp(std::sqrt(k / std::cbrt(static_cast<double>(std::max<std::uint32_t>(b.props.cells, 1)))), 0.6674199, 1.4983071));
    ev.bed = BED_OF_MATERIAL[material & 7U];
    return ev;
}

// The first velocity only sets the baseline. Later ones are stored even when the spacing mutes the
// sound, so a muted change is not made up for afterwards.
void debris_impact(TrackedBody& b, const Vec3& v, double now, Aggregator& agg) {
    if (b.has_velocity) {
        const float dv = length({v[0] - b.velocity[0], v[1] - b.velocity[1], v[2] - b.velocity[2]});
        if (dv >= 2.0F && now - b.last_impact >= IMPACT_SPACING_S) {
            b.last_impact = now;
            agg.aggregate_event(impact_event(b, dv));
        }
    }
    b.velocity = v;
    b.has_velocity = true;
}

// A change for a body not yet admitted is parked by id until admission collects it. When the
// parking map is full, entries older than a second are purged, and if that frees nothing the new
// change is dropped.
void debris_chunk_change(DebrisSounds& d, std::uint32_t id, double tick, double now) {
    if (const auto it = d.bodies.find(id); it != d.bodies.end()) {
        it->second.change_seen = true;
        it->second.change_tick = tick;
        it->second.change_clock = now;
        return;
    }
    if (d.early.size() >= DEBRIS_EARLY_MAX && !d.early.contains(id)) {
        std::erase_if(d.early, [&](const auto& kv) { return kv.second.clock < now - 1.0; });
        if (d.early.size() >= DEBRIS_EARLY_MAX) return;
    }
    d.early[id] = {tick, now};
}

// Admitting an id again replaces its tracking from scratch, and does so even at the body limit. A
// parked change is moved into the body and erased, so it cannot serve a second one.
bool admit_debris_body(DebrisSounds& d, const pd::DebrisShape& shape, engine::Entity e) {
    if (!pd::debris_shape_acceptable(shape)) return false;
    const DebrisBodyProps props = debris_body_props(shape);
    if (!props.material) return false;
    if (d.bodies.size() >= DEBRIS_BODIES_MAX && !d.bodies.contains(shape.id)) return false;
    TrackedBody b;
    b.id = shape.id;
    b.props = props;
    b.entity = e;
    if (const auto it = d.early.find(shape.id); it != d.early.end()) {
        b.change_seen = true;
        b.change_tick = it->second.tick;
        b.change_clock = it->second.clock;
        d.early.erase(it);
    }
    d.bodies[shape.id] = b;
    return true;
}

namespace {

// Ticks from `key` to the clock reading `at` in wrapping 32-bit order, so that keys stamped before
// the server's counter went round still read as past; an unknown clock (+infinity) is after all.
double ticks_after(double at, std::uint32_t key) { return std::isfinite(at) ? base::wrapped_gap(at, key) : at; }

}  // namespace

void step_debris_body(TrackedBody& b, const DebrisBodyView& view, double tick, double sample_tick, double now, Aggregator& agg,
                      std::vector<std::uint32_t>& removals) {
    // Being gone is latched: the clock of the first dead frame is kept for the wait below. A live
    // body without a track is left untouched until it has one.
    if (!b.gone) {
        if (!view.alive) {
            b.gone = true;
            b.gone_clock = now;
        } else if (view.track == nullptr) {
            return;
        }
    }
    if (!b.gone) {
        const pd::DebrisPoseHistory& track = *view.track;
        if (view.sample) {
            b.position = add(view.sample->translation, rotate(view.sample->rotation, b.props.centre));
            if (!b.first_seen && track.size() > 0) {
                b.first_seen = true;
                b.first_tick = track[0].tick;
            }
            for (std::size_t i = 0; i < track.size(); ++i) {
                const auto& k = track[i];
                // Keyframes after the drawing time wait for a later frame, so sounds keep step
                // with the drawn motion. Those already consumed are skipped by signed difference,
                // which also makes the gap below positive: from 0xFFFFFFFF to 1 is 2 ticks, or
                // 0.0625 s.
                if (ticks_after(sample_tick, k.tick) < 0.0) break;
                if (b.has_keyframe && static_cast<std::int32_t>(k.tick - b.last_tick) <= 0) continue;
                const pd::Quat q = pd::unpack_rotation(k.pose.rot);
                const game::protocol::Vec3 at = pd::debris_pose_position(k.pose);
                const Vec3 p = add({at.x, at.y, at.z}, rotate(q, b.props.centre));
                if (b.has_keyframe) {
                    const double dt = static_cast<double>(k.tick - b.last_tick) * TICK_S;
                    const Vec3 v{static_cast<float>((p[0] - b.last_position[0]) / dt), static_cast<float>((p[1] - b.last_position[1]) / dt),
                                 static_cast<float>((p[2] - b.last_position[2]) / dt)};
                    debris_impact(b, v, now, agg);
                }
                b.has_keyframe = true;
                b.last_tick = k.tick;
                b.last_position = p;
                b.settled = false;
            }
            // A track that has ended gives no further velocities, so a tick past its last keyframe
            // the body is taken to have stopped. The zero velocity yields a thud if it was moving
            // at 2 or more, and the flag keeps this to once until a new keyframe arrives.
            if (track.size() > 0 && b.has_keyframe && track[track.size() - 1].tick == b.last_tick && !b.settled &&
                ticks_after(sample_tick, b.last_tick) >= 1.0) {
                debris_impact(b, {}, now, agg);
                b.settled = true;
            }
        }
        // The crack needs a chunk change within two ticks of the track's first keyframe, on either
        // side. Once the server clock is more than two ticks past that keyframe without a match,
        // the crack is given up for good.
        if (b.first_seen && b.crack_pending) {
            if (b.change_seen && std::abs(ticks_after(b.change_tick, b.first_tick)) <= 2.0) {
                SoundEvent crack;
                crack.position = b.position;
                crack.gain_db = static_cast<float>(10.0 * std::log10(std::max<std::uint32_t>(b.props.cells, 1)));
                crack.sound = crack_sound(b.props.material.value_or(0));
                crack.bed = BED_OF_MATERIAL[b.props.material.value_or(0) & 7U];
                agg.aggregate_event(crack);
                b.crack_pending = false;
            } else if (ticks_after(tick, b.first_tick) > 2.0) {
                b.crack_pending = false;
            }
        }
        return;
    }
    // The landing sounds with the last known velocity when a chunk change came no earlier than
    // GONE_WAIT_S before the body vanished. Failing that, the body lingers for the same time in
    // case the change is still on its way, then leaves silently.
    if (b.has_keyframe && b.change_seen && b.change_clock >= b.gone_clock - GONE_WAIT_S) {
        agg.aggregate_event(impact_event(b, b.has_velocity ? length(b.velocity) : 0.0));
        removals.push_back(b.id);
    } else if (now - b.gone_clock >= GONE_WAIT_S) {
        removals.push_back(b.id);
    }
}

}  // namespace client::sound::sources
