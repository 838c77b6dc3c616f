/*
 * Follows the burning clusters nearest to the listener as tracks and turns them into keyed looping
 * beds and random crackle grains. Each frame drops stale tracks, rescans the clusters when due,
 * then requests beds and grains from the tracks. The scan leaves the tracks sorted by distance,
 * which is what gives the nearest fires the limited beds. A track keeps its random streams while
 * its cluster's key persists, so rescans don't disturb the crackle.
 */
#include "client/sound/source_fire.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/hash.hpp"
#include "client/sound/source_common.hpp"

namespace client::sound::sources {

namespace {

// The result stays below 1, so the logarithms of 1 - unit(s) used for the grain gaps are finite.
double unit(std::uint64_t s) { return static_cast<double>(s >> 40) * 0x1.0p-24; }

float range_of(const SoundBank& bank, SoundId id) { return usable(bank, id) ? bank.slot(id)->max_m : 96.0F; }

// Distance to the nearest point of the box, zero for a listener inside it.
float box_distance(const FireClusterIn& c, const Vec3& l) {
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        const double d = l[i] - std::clamp(l[i], c.lo[i], c.hi[i]);
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum));
}

float distance(const Vec3& a, const Vec3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Updates what a scan can change and leaves the streams alone. A long cluster gets two or three
// sound points, one in the middle of each equal segment. With length 20, p0 = 0 and the centre at
// 10, the points lie at -5 and +5 from the centre and the segments span 0 to 10 and 10 to 20.
// Positions are offsets from the centre, but segments are absolute projections on the axis, as the
// grain placement expects.
void refresh(FireTrack& t, const FireClusterIn& c, std::uint32_t index, float d, double now) {
    t.active = true;
    t.cluster = index;
    t.key = c.key;
    t.seen = now;
    t.cells = c.cells;
    t.intensity = c.intensity;
    t.leafy = c.leafy;
    t.distance = d;
    const float length = c.length;
    t.points = length < 16.0F ? 1 : length < 32.0F ? 2 : 3;
    const float p0 = c.axis_x * c.lo[0] + c.axis_z * c.lo[2];
    const float ac = c.axis_x * c.centre[0] + c.axis_z * c.centre[2];
    for (std::uint8_t k = 0; k < t.points; ++k) {
        const float along = t.points == 1 ? 0.0F : p0 + (static_cast<float>(k) + 0.5F) * length / t.points - ac;
        t.positions[k] = {c.centre[0] + c.axis_x * along, c.centre[1], c.centre[2] + c.axis_z * along};
        t.segments[k] = {c.axis_x, c.axis_z, p0 + static_cast<float>(k) * length / t.points,
                         p0 + static_cast<float>(k + 1) * length / t.points};
    }
}

// Streams depend on the cluster's key and the point index alone, so each point crackles on its own
// and a returning cluster starts the same pattern again. The first gap is drawn from an
// exponential distribution with mean 1.
void seed_streams(FireTrack& t) {
    for (std::uint64_t k = 0; k < 3; ++k) {
        const std::uint64_t s = fire_lcg(base::splitmix64(t.key ^ 0x677261696E73ULL ^ (k << 56)));
        t.streams[k] = {s, static_cast<float>(-std::log(1.0 - unit(s)))};
    }
}

}  // namespace

// One step of a linear congruential generator modulo 2^64. Its low bits are weak, which is why
// unit() reads the top ones.
std::uint64_t fire_lcg(std::uint64_t s) { return s * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL; }

void update_fire_sound(FireSound& f, double now, double step, const Vec3& listener, const std::vector<FireClusterIn>* clusters,
                       std::uint64_t generation, const SoundBank& bank, SoundRng& rng, SoundRequests& requests) {
    // Capping the step keeps a long stall from releasing a burst of grains: at 150 a second, 0.1 s
    // yields about 15 on average.
    const double dt = std::min(step, 0.1);
    const SoundId lap = *sound_id("fire.lap"), roar = *sound_id("fire.roar");
    const SoundId woody = *sound_id("fire.grain_woody"), leafy_id = *sound_id("fire.grain_leafy");
    // 1.
    std::erase_if(f.tracks, [&](const FireTrack& t) { return now - t.seen > 0.45; });
    // 2. The scan.
    if (clusters != nullptr && (generation != f.cluster_generation || now >= f.next_scan)) {
        f.cluster_generation = generation;
        f.next_scan = now + 0.25;
        const float range = range_of(bank, roar);
        f.candidates.clear();
        for (std::uint32_t i = 0; i < clusters->size(); ++i) {
            const float d = box_distance((*clusters)[i], listener);
            if (d <= range) f.candidates.emplace_back(d, i);
        }
        std::stable_sort(f.candidates.begin(), f.candidates.end(),
                         [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
        if (f.candidates.size() > FIRE_TRACKS) f.candidates.resize(FIRE_TRACKS);
        // Known keys are matched first and marked active, so the second pass can't hand their
        // tracks to newcomers. A newcomer takes a free slot, or else the farthest inactive track,
        // and starts with fresh streams.
        for (FireTrack& t : f.tracks) t.active = false;
        std::vector<bool> placed(f.candidates.size(), false);
        for (std::size_t c = 0; c < f.candidates.size(); ++c) {
            const FireClusterIn& cl = (*clusters)[f.candidates[c].second];
            for (FireTrack& t : f.tracks) {
                if (t.key != cl.key) continue;
                refresh(t, cl, f.candidates[c].second, f.candidates[c].first, now);
                placed[c] = true;
                break;
            }
        }
        for (std::size_t c = 0; c < f.candidates.size(); ++c) {
            if (placed[c]) continue;
            const FireClusterIn& cl = (*clusters)[f.candidates[c].second];
            FireTrack* into = nullptr;
            if (f.tracks.size() < FIRE_TRACKS) {
                into = &f.tracks.emplace_back();
            } else {
                for (FireTrack& t : f.tracks) {
                    if (!t.active && (into == nullptr || t.distance >= into->distance)) into = &t;
                }
            }
            if (into == nullptr) continue;
            *into = FireTrack{};
            refresh(*into, cl, f.candidates[c].second, f.candidates[c].first, now);
            seed_streams(*into);
        }
        std::stable_sort(f.tracks.begin(), f.tracks.end(),
                         [](const FireTrack& a, const FireTrack& b) { return std::strong_order(a.distance, b.distance) < 0; });
    }
    // 3. Beds.
    std::size_t beds = 0;
    // Inactive tracks are not skipped here, so their beds carry on until the track expires,
    // whereas grains stop at once.
    for (const FireTrack& t : f.tracks) {
        for (std::uint8_t k = 0; k < t.points && beds < FIRE_BEDS_A_FRAME; ++k) {
            // Crossfades from lap to roar between 32 and 128 cells. At 80 cells r is 0.5 and both
            // play at about 0.71, so their combined power stays constant. The guards on r below
            // also keep silent halves from using up beds.
            const double r = std::clamp((std::max<double>(t.cells, 1) - 32.0) / 96.0, 0.0, 1.0);
            // Level grows with the cells each point stands for: 100 cells on one point add 20 dB,
            // on two points 17 dB each.
            const double spread = 10.0 * std::log10(std::max<double>(t.cells, 1) / std::max<double>(t.points, 1));
            const auto bed = [&](SoundId id, double amplitude, std::uint64_t roar_bit) {
                if (beds >= FIRE_BEDS_A_FRAME || distance(t.positions[k], listener) > range_of(bank, id)) return;
                SoundRequest q = plain_request(bank, id, t.positions[k], static_cast<float>(20.0 * std::log10(amplitude) + spread), rng.next());
                // The key must be the same every frame for the same cluster, point and layer.
                // Multiplying by eight frees the low three bits for 2k + roar_bit, which runs from
                // 0 to 5.
                q.keyed = Keyed{0.25F, FIRE_KEY | ((t.key & 0x1FFFFFFFFFFFULL) * 8 + 2ULL * k + roar_bit)};
                q.cutoff_hz = static_cast<float>(400.0 + 1600.0 * std::min(t.cells / 300.0, 1.0));
                (void)requests.push(q);
                ++beds;
            };
            if (r < 1.0) bed(lap, std::cos(r * std::numbers::pi / 2.0), 0);
            if (r > 0.0) bed(roar, std::sin(r * std::numbers::pi / 2.0), 1);
        }
        if (beds >= FIRE_BEDS_A_FRAME) break;
    }
    // 4. Grains.
    const float grain_range = range_of(bank, woody);
    double sum = 0.0;
    // Grains a second for one cluster: 100 cells at intensity 1 give 40, and 90 is the ceiling.
    const auto rate_of = [](const FireTrack& t) {
        return std::min(4.0 * std::sqrt(static_cast<double>(t.cells)) * std::max(t.intensity, 0.0F), 90.0);
    };
    for (const FireTrack& t : f.tracks) {
        if (t.active && t.distance <= grain_range) sum += rate_of(t);
    }
    // Shares the total budget in proportion: three tracks at 90 sum to 270, so each is scaled to
    // 50.
    const double scale = sum > GRAINS_A_SECOND ? GRAINS_A_SECOND / sum : 1.0;
    for (FireTrack& t : f.tracks) {
        if (!t.active || !(t.distance <= grain_range)) continue;
        const double g = rate_of(t);
        const FireClusterIn* cl = clusters != nullptr && t.cluster < clusters->size() ? &(*clusters)[t.cluster] : nullptr;
        for (std::uint8_t k = 0; k < t.points; ++k) {
            FireTrack::Stream& st = t.streams[k];
            // The remainder counts expected grains, not seconds, so a change of rate applies at
            // once without redrawing the gap. At rate 40 with one point, a 0.025 s step takes off
            // 1, one grain on average. Several grains may fall due in one step, hence the loop.
            st.remaining -= static_cast<float>(std::max(g * scale / t.points, 0.0) * dt);
            while (st.remaining <= 0.0F) {
                st.state = fire_lcg(st.state);
                st.remaining += static_cast<float>(-std::log(1.0 - unit(st.state)));
                // Three draws settle the grain's kind, playback speed and gain; the stream then
                // continues from the last of them.
                const std::uint64_t s1 = fire_lcg(st.state), s2 = fire_lcg(s1), s3 = fire_lcg(s2);
                st.state = s3;
                const bool is_leafy = unit(s1) < t.leafy;
                const double u2 = unit(s2), u3 = unit(s3);
                Vec3 at = t.positions[k];
                if (cl != nullptr && !cl->burning.empty()) {
                    const auto& seg = t.segments[k];
                    // Picks random burning cells until one lies within this point's segment. After
                    // 16 misses, or when the cluster lists no cells, the grain sounds at the point
                    // itself, which bounds the work per grain.
                    for (int tries = 0; tries < 16; ++tries) {
                        st.state = fire_lcg(st.state);
                        const std::size_t n = cl->burning.size();
                        const auto i = static_cast<std::size_t>(std::floor(unit(st.state) * static_cast<double>(n))) % n;
                        const auto& cell = cl->burning[i];
                        const Vec3 c{cell[0] + 0.5F, cell[1] + 0.5F, cell[2] + 0.5F};
                        const float along = seg.axis_x * c[0] + seg.axis_z * c[2];
                        if (along >= seg.lo && along <= seg.hi) {
                            at = c;
                            break;
                        }
                    }
                }
                SoundRequest q = plain_request(bank, is_leafy ? leafy_id : woody, at, static_cast<float>(u3 * 6.0 - 6.0), rng.next());
                // Leafy grains play at 1.05 to 1.25 and woody ones at 0.85 to 1.0, so the two
                // ranges don't overlap.
                q.speed = static_cast<float>(is_leafy ? 1.05 + 0.2 * u2 : 0.85 + 0.15 * u2);
                (void)requests.push(q);
                // Counts grains requested, whatever the push returned.
                ++f.grains;
            }
        }
    }
}

}  // namespace client::sound::sources
