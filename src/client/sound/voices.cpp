/*
 * Holds requested sounds in a fixed set of slots and decides each frame which of them the mixer
 * plays. `update_voices` takes in requests, ends old voices, measures loudness, ranks, and then
 * sends commands, each step reading what the earlier ones wrote. A held voice may be silent: it
 * keeps its slot and its place in time, and can start later partway through. Tier 0 voices skip
 * the ranking but still use up its limit. Mixer settings are sent again only when they differ
 * enough from the last ones sent.
 */
#include "client/sound/voices.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/hash.hpp"

namespace client::sound {

namespace {

constexpr float NEG_INF = -std::numeric_limits<float>::infinity();

// The part before the first dot, or the whole name when it has none: `fire.roar` gives `fire`.
std::string_view family_of(std::string_view name) {
    const auto dot = name.find('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// A total order of f32 as an integer key (negative values below positive, NaN at the ends).
std::int32_t total_key(float f) {
    // As integers, negative floats order backwards, so their lower 31 bits are flipped: -2.0 then
    // gets a smaller key than -1.0. Unlike a float comparison this also places NaN, which sorting
    // needs.
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

// A level offset from -1.5 dB to just under +1.5 dB. It depends on the seed alone, so one request
// always gets the same offset.
float jitter_of(std::uint32_t seed) {
    const std::uint64_t z = base::splitmix64_mix(static_cast<std::uint64_t>(seed) + 2 * base::SPLITMIX64_GAMMA);
    const double u = static_cast<double>(z >> 40) / 16777216.0;
    return static_cast<float>((2.0 * u - 1.0) * 1.5);
}

float distance(const Vec3& a, const Vec3& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

bool same_position(const std::optional<Vec3>& a, const std::optional<Vec3>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    for (int i = 0; i < 3; ++i) {
        if (!((*a)[i] == (*b)[i])) return false;  // NaN never matches
    }
    return true;
}

bool in_water(const CellClass* cells, const Vec3& p) {
    if (cells == nullptr) return false;
    const auto c = (*cells)(static_cast<std::int32_t>(std::floor(p[0])), static_cast<std::int32_t>(std::floor(p[1])),
                            static_cast<std::int32_t>(std::floor(p[2])));
    // Class 255 is water. A cell without a class counts as dry.
    return c && *c == 255;
}

}  // namespace

// Derives a sound's treatment from its name alone. The constructor runs it once for each sound id,
// so the string tests cost nothing per frame.
SoundTraits sound_traits(std::string_view name) {
    SoundTraits t;
    const std::string_view f = family_of(name);
    // The order of the branches matters: the exact `fire.` names and the `fire.grain_` prefix come
    // before the general `fire.` prefix, which would otherwise take them. Names that match nothing
    // get category 5.
    if (one_of(f, {"step", "land", "swim"}) || name == "boat.paddle") {
        t.voice_category = 0;
    } else if (one_of(f, {"tool", "break", "crack", "place"})) {
        t.voice_category = 1;
    } else if (f == "impact") {
        t.voice_category = 2;
    } else if (one_of(f, {"fuse", "blast", "wreck", "muzzle"})) {
        t.voice_category = 3;
    } else if (f == "bed") {
        t.voice_category = 4;
    } else if (one_of(f, {"wind", "forest", "meadow", "coast", "night", "cold", "cave", "bird", "gull"})) {
        t.voice_category = 6;
    } else if (f == "ui") {
        t.voice_category = 7;
    } else if (name == "fire.roar" || name == "fire.lap") {
        t.voice_category = 8;
    } else if (name.starts_with("fire.grain_")) {
        t.voice_category = 9;
    } else if (name.starts_with("fire.")) {
        t.voice_category = 10;
    } else {
        t.voice_category = 5;
    }
    t.unranked_boost = one_of(f, {"break", "place", "tool"});
    t.own_foley = one_of(f, {"step", "land", "swim"}) || name == "boat.paddle";
    t.far_rolloff = one_of(f, {"break", "crack", "place", "tool", "muzzle", "wreck"}) ||
                    (f == "impact" && name.ends_with(".small"));
    t.near_dip = f == "bed" || name == "blast.far" || (f == "impact" && name.ends_with(".large"));
    // Onset 1 counts as a transient for its first 0.3 s, onset 2 whenever its level rises.
    t.onset = f == "bed" ? 2 : one_of(f, {"blast", "muzzle", "wreck"}) ? 1 : 0;
    // Kind 1 compares repeats by sound, kind 2 by the request's group.
    t.dedupe = one_of(f, {"break", "crack", "impact"}) ? 1 : one_of(f, {"step", "land"}) ? 2 : 0;
    return t;
}

SoundRng SoundRng::from(std::uint64_t s) {
    // The lowest bit is set because the xorshift in `next` would stay at zero forever from a zero
    // state.
    return SoundRng{base::splitmix64(s) | 1U};
}

SoundRng SoundRng::seeded(bool reproducible) {
    if (reproducible) return from(REPRODUCIBLE_SEED);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock before the epoch falls back to the fixed seed.
    return from(ns < 0 ? REPRODUCIBLE_SEED : static_cast<std::uint64_t>(ns));
}

// A 64-bit xorshift step, of which the low 32 bits are returned. The state must not be zero.
std::uint32_t SoundRng::next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>(state);
}

// Gives the plain loss over `d` metres and the frequency above which air takes clearly more. Zero,
// negative and NaN distances give the default `Air`, as do distances so small that their square
// underflows.
Air air_absorption(double d) {
    if (!(d > 0.0) || !(d * d > 0.0)) return {};
    Air air;
    air.db = static_cast<float>(-0.001737178 * d);
    // The absorption per metre at which the loss over `d` is 6 dB more than the plain loss above;
    // 8.68589 turns nepers into dB, and 0.0002 times that is the factor in `air.db`.
    const double a = 6.0 / (8.68589 * d) + 0.0002;
    // Finds the frequency with that absorption by a power law between two known points, using the
    // upper pair above 0.0017. At 100 m `a` is about 0.0071, which gives roughly 6100 Hz.
    double a0 = 0.0002, f0 = 400.0, a1 = 0.0017, f1 = 2500.0;
    if (a > 0.0017) {
        a0 = 0.0017;
        f0 = 2500.0;
        a1 = 0.0182;
        f1 = 11000.0;
    }
    const double f = f0 * std::pow(a / a0, std::log(f1 / f0) / std::log(a1 / a0));
    air.cutoff_hz = static_cast<float>(std::clamp(f, 200.0, 20000.0));
    return air;
}

// Walks the grid cell by cell from the listener to the source and adds up the dB that the material
// takes over the length of path inside each cell. A wall one metre thick crossed head-on adds one
// metre of its figure. Without cells, with coordinates that are not finite, or with both points
// equal, nothing is occluded.
float trace_occlusion(const CellClass* cells, const Vec3& source, const Vec3& listener, double range) {
    if (cells == nullptr) return 0.0F;
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(source[i]) || !std::isfinite(listener[i])) return 0.0F;
    }
    std::array<double, 3> d{};
    for (int i = 0; i < 3; ++i) d[i] = static_cast<double>(source[i]) - listener[i];
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 0.0) || !std::isfinite(len)) return 0.0F;
    // A line of length L crosses at most about 1.73 L cell faces, so 1.75 with two spare steps
    // covers the whole range: 674 steps for 384 m. The walk stays bounded for any distance.
    const auto max_steps = static_cast<std::uint64_t>(std::ceil(std::min(range, 100000.0) * 1.75)) + 2;
    std::array<std::int64_t, 3> cell{}, src{}, step{};
    std::array<double, 3> t_max{}, t_delta{};
    for (int i = 0; i < 3; ++i) {
        cell[i] = static_cast<std::int64_t>(std::floor(listener[i]));
        src[i] = static_cast<std::int64_t>(std::floor(source[i]));
        const double u = d[i] / len;
        // `t_max` is the distance along the ray to the next cell face on this axis, `t_delta` the
        // distance between faces. From x = 2.25 with u = 0.5 the first face is at 1.5 m and the
        // others follow every 2 m.
        if (u > 0.0) {
            step[i] = 1;
            t_delta[i] = 1.0 / u;
            t_max[i] = (static_cast<double>(cell[i] + 1) - listener[i]) / u;
        } else if (u < 0.0) {
            step[i] = -1;
            t_delta[i] = -1.0 / u;
            t_max[i] = (static_cast<double>(cell[i]) - listener[i]) / u;
        } else {
            step[i] = 0;
            // An axis the ray does not move along never offers the nearest face.
            t_delta[i] = t_max[i] = std::numeric_limits<double>::infinity();
        }
    }
    const std::array<std::int64_t, 3> start = cell;
    double sum = 0.0;
    double t_enter = 0.0;
    for (std::uint64_t n = 0; n < max_steps; ++n) {
        // The axis whose face comes first; ties go to the lower axis.
        const int axis = t_max[0] <= t_max[1] ? (t_max[0] <= t_max[2] ? 0 : 2) : (t_max[1] <= t_max[2] ? 1 : 2);
        const double t_exit = t_max[axis];
        // The last cell counts only as far as the source.
        const double cut = std::min(t_exit, len);
        // The cells of the listener and the source are left out, so a sound placed inside its own
        // block is not muffled by it.
        if (cell != start && cell != src) {
            const auto c = (*cells)(static_cast<std::int32_t>(cell[0]), static_cast<std::int32_t>(cell[1]),
                                    static_cast<std::int32_t>(cell[2]));
            // Class 254 and cells without a class add nothing, nor do classes beyond the material
            // table.
            if (c && *c != 254) {
                const float per_m = *c == 255 ? WATER_DB_PER_M : *c < MATERIAL_DB_PER_M.size() ? MATERIAL_DB_PER_M[*c] : 0.0F;
                sum += (cut - t_enter) * per_m;
                // The sum only grows, so the walk can end at the cap.
                if (sum >= OCCLUSION_MAX_DB) return OCCLUSION_MAX_DB;
            }
        }
        if (t_exit >= len) break;
        cell[axis] += step[axis];
        t_max[axis] += t_delta[axis];
        t_enter = t_exit;
    }
    return static_cast<float>(sum);
}

VoiceSlots::VoiceSlots(bool headphones) : level_hold_(NEG_INF), transient_hold_(NEG_INF) {
    free_.reserve(SLOT_COUNT);
    // Filled from the top down, so that slot 0 is handed out first.
    for (std::size_t i = SLOT_COUNT; i-- > 0;) free_.push_back(static_cast<std::uint16_t>(i));
    for (std::size_t i = 0; i < SOUND_ID_COUNT; ++i) traits_[i] = sound_traits(SOUND_NAMES[i]);
    // Minus infinity keeps a sound's first start from looking like a repeat.
    last_start_.fill(-std::numeric_limits<double>::infinity());
    by_key_.reserve(896);
    recent_.reserve(448);
    candidates_.reserve(SLOT_COUNT);
    for (auto& p : picked_) p.reserve(SLOT_COUNT);
    crowd_.reserve(SLOT_COUNT);
    (void)headphones;
}

std::size_t VoiceSlots::held() const {
    return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.held; }));
}

std::size_t VoiceSlots::playing() const {
    return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.held && s.playing; }));
}

// Estimates how loud the voice is at the listener: its gains and jitter, less distance, air and
// occlusion, then corrections by kind. Minus infinity means out of range. Ranking chooses by this
// value.
float VoiceSlots::voice_loudness(const Slot& s) {
    const bool pos = s.request.position.has_value();
    const bool ranked = s.request.tier != 0;
    // Ranked footsteps and the like follow their own distance curve and feel only 40% of the
    // occlusion. The same sounds in tier 0 take the ordinary path.
    const bool close = ranked && s.traits.own_foley && pos;
    const double d = s.distance_m;
    double db = static_cast<double>(s.bank_gain_db) + s.request.gain_db + s.jitter_db;
    if (pos) {
        if (close) {
            // Full level to 10 m, then 1 dB a metre to 16 m, then 0.75 dB a metre, so 9 dB down at
            // 20 m and 18 dB at 32 m, where it stops.
            if (d <= 10.0) {
            } else if (d <= 16.0) {
                db -= d - 10.0;
            } else if (d <= 32.0) {
                db -= 6.0 + 0.75 * (d - 16.0);
            } else {
                return NEG_INF;
            }
        } else {
            if (d > s.max_m) return NEG_INF;
            // Level stays flat inside the reference distance and falls 6 dB per doubling beyond
            // it. The lower bound keeps a zero reference from dividing by zero.
            const double ref = std::max(static_cast<double>(s.ref_m), 1e-6);
            db -= 20.0 * std::log10(std::max(d, ref) / ref);
        }
    }
    db += s.air_db;
    db -= s.occlusion_db * (close ? 0.4 : 1.0);
    if (!ranked) {
        if (s.traits.own_foley) db -= 6.0;
        if (s.traits.unranked_boost) db += 3.0;
    }
    // An extra 4.5 dB for each doubling past 16 m: -4.5 dB at 32 m, and -9 dB from 64 m on.
    if (s.traits.far_rolloff) db += std::max(-4.5 * std::log2(std::max(d, 16.0) / 16.0), -9.0);
    // Takes 6 dB off up to 12 m, 3 dB at 24 m and nothing from 48 m on. A voice without a position
    // gets the full 6 dB.
    if (s.traits.near_dip) db += std::min(3.0 * std::log2(std::max(pos ? d : 0.0, 12.0) / 12.0) - 6.0, 0.0);
    return static_cast<float>(db);
}

// The reverb is lowered by only half of the occlusion, so a muffled sound keeps more of its echo
// than of its direct part. Voices without a position get -120 dB.
float VoiceSlots::reverb_send_db(const Slot& s, float reverb_db) {
    if (!s.request.position) return -120.0F;
    const bool close = s.request.tier != 0 && s.traits.own_foley;
    float send = reverb_db - 0.5F * s.occlusion_db * (close ? 0.4F : 1.0F);
    if (s.request.tier == 0 && s.traits.unranked_boost) send -= 3.0F;
    return send;
}

float VoiceSlots::cutoff_hz(const Slot& s) {
    const bool close = s.request.tier != 0 && s.traits.own_foley && s.request.position.has_value();
    const double k = close ? 0.4 : 1.0;
    // Every 30 dB of occlusion divides the cutoff by ten: 30 dB gives 2000 Hz. The 400 Hz floor is
    // reached near 51 dB.
    float c = static_cast<float>(std::clamp(20000.0 * std::pow(10.0, -s.occlusion_db * k / 30.0), 400.0, 20000.0));
    // NaN in either limit means there is none.
    if (!std::isnan(s.air_cutoff_hz)) c = std::min(c, s.air_cutoff_hz);
    if (!std::isnan(s.request.cutoff_hz)) c = std::min(c, s.request.cutoff_hz);
    return c;
}

// Only bank categories 0 to 2 duck under transients, and own-foley sounds among them do not. The
// ceiling applies to every voice.
float VoiceSlots::volume_db(const Slot& s, const Compressor& c) const {
    const bool ducked = s.request.bank_category <= 2 && !s.traits.own_foley;
    return std::min(s.ranked_db + (ducked ? duck_db_ : 0.0F), c.ceiling_db);
}

void VoiceSlots::log_request(const SoundRequest& r, LogKind kind, SoundLog& log, const FrameParams& p) const {
    if (!log.enabled()) return;
    SoundLogRecord rec;
    rec.kind = kind;
    rec.t_audio = p.now;
    rec.frame = p.frame;
    rec.pos = r.position;
    rec.slot = r.sound;
    rec.category = r.bank_category;
    rec.tier = r.tier;
    rec.gain_db = r.gain_db;
    log.append(rec);
}

void VoiceSlots::log_unplayed(const Slot& s, LogKind kind, SoundLog& log, const FrameParams& p) const {
    log_request(s.request, kind, log, p);
}

// Frees a slot; releasing a free one does nothing. A playing voice is stopped through the mixer,
// while a silent one has no mixer voice and is logged here instead.
void VoiceSlots::release(std::size_t i, StopReason reason, float fade_s, AudioCommands& commands, SoundLog& log,
                         const FrameParams& p) {
    Slot& s = slots_[i];
    if (!s.held) return;
    if (s.playing) {
        AudioCommand c;
        c.kind = CommandKind::Stop;
        c.handle = s.handle;
        c.fade_s = fade_s;
        c.reason = reason;
        commands.queue.push_back(c);
    } else {
        // The cast relies on `LogKind` and `StopReason` sharing their numbers for the reasons
        // passed here.
        log_unplayed(s, static_cast<LogKind>(reason), log, p);
    }
    if (s.request.keyed) {
        // Erases the key only while it still points to this slot.
        if (auto it = by_key_.find(s.request.keyed->key); it != by_key_.end() && it->second == i) by_key_.erase(it);
    }
    s = Slot{};
    free_.push_back(static_cast<std::uint16_t>(i));
}

// Refreshes distance and air, and traces occlusion only when `probe` is set. Otherwise the last
// traced value stays, since `place_voices` spreads the traces over frames.
void VoiceSlots::spatial(Slot& s, const FrameParams& p, bool probe) {
    if (!s.request.position) {
        s.distance_m = 0.0F;
        s.air_db = 0.0F;
        s.air_cutoff_hz = 20000.0F;
        s.occlusion_db = 0.0F;
        return;
    }
    const Vec3& pos = *s.request.position;
    s.distance_m = distance(pos, p.listener);
    // Air takes nothing when both ends are under water.
    const Air air = in_water(p.cells, p.listener) && in_water(p.cells, pos) ? Air{} : air_absorption(s.distance_m);
    s.air_db = air.db;
    s.air_cutoff_hz = air.cutoff_hz;
    if (probe) {
        const double range = s.traits.voice_category == 3 ? 384.0 : s.max_m;
        s.occlusion_db = trace_occlusion(p.cells, pos, p.listener, range);
    }
}

// Sets `chosen`, `live` and `ranked_db` for each held voice, and the duck level for all. It needs
// the loudness that `place_voices` has just written.
void VoiceSlots::rank(const FrameParams& p, double dt) {
    // 1. Level hold.
    float highest = NEG_INF;
    for (const Slot& s : slots_) {
        if (s.held && s.created <= p.now && std::isfinite(s.loudness_db)) highest = std::max(highest, s.loudness_db);
    }
    // The hold jumps up at once and falls 6 dB a second. The floor follows 60 dB below it but not
    // under -60 dB: a hold of +10 dB puts it at -50 dB, a hold of -10 dB leaves it at -60 dB.
    level_hold_ = std::max(highest, level_hold_ - static_cast<float>(6.0 * dt));
    audible_floor_ = std::max(level_hold_ - 60.0F, -60.0F);
    // 2. Candidates.
    std::size_t unranked = 0;
    for (auto& list : picked_) list.clear();
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        Slot& s = slots_[i];
        s.chosen = false;
        s.live = false;
        if (!s.held) continue;
        if (s.request.tier == 0) {
            s.chosen = true;
            ++unranked;
            continue;
        }
        // A silent voice must be 3 dB above the floor to start, a playing one may sink to it. The
        // gap keeps a voice near the floor from starting and stopping over and over.
        const float margin = s.playing ? 0.0F : 3.0F;
        if (s.loudness_db >= audible_floor_ + margin) {
            picked_[s.traits.voice_category].push_back(
                {s.loudness_db, static_cast<std::uint16_t>(i), s.traits.voice_category, s.playing});
        }
    }
    // Louder first, then the voice already playing, then the lower slot. No two candidates compare
    // equal, so the choice does not depend on their order in the list.
    const auto better = [](const Candidate& a, const Candidate& b) {
        const auto ka = total_key(a.loudness), kb = total_key(b.loudness);
        if (ka != kb) return ka > kb;
        if (a.playing != b.playing) return a.playing;
        return a.slot < b.slot;
    };
    const auto select_top = [&](std::vector<Candidate>& list, std::size_t k) {
        if (k < list.size()) {
            // Leaves the best k in front in no particular order, which is enough here and cheaper
            // than sorting.
            std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k), list.end(), better);
            list.resize(k);
        }
    };
    // 3. Per category, then 4. the global limit.
    candidates_.clear();
    for (std::size_t c = 0; c < picked_.size(); ++c) {
        select_top(picked_[c], CATEGORY_LIMITS[c]);
        candidates_.insert(candidates_.end(), picked_[c].begin(), picked_[c].end());
    }
    // Tier 0 voices use up part of the global limit. The test comes first because the unsigned
    // subtraction would wrap.
    select_top(candidates_, unranked > CHOSEN_MAX ? 0 : CHOSEN_MAX - unranked);
    // 5. Live budget.
    const bool shift = p.load && ((live_budget_ == 16 && *p.load > 0.25F) || (live_budget_ == 8 && *p.load < 0.2F));
    // The budget drops from 16 to 8 after the load has stayed above 0.25 for 2 s, and returns
    // after 5 s below 0.2. One frame outside the condition restarts the wait, and between the two
    // limits nothing changes.
    if (shift) {
        if (!budget_pending_) {
            budget_pending_ = true;
            budget_since_ = p.now;
        }
        if (p.now - budget_since_ >= (live_budget_ == 16 ? 2.0 : 5.0)) {
            live_budget_ = live_budget_ == 16 ? 8 : 16;
            budget_pending_ = false;
        }
    } else {
        budget_pending_ = false;
    }
    // 6. Chosen and live.
    for (const Candidate& c : candidates_) slots_[c.slot].chosen = true;
    std::vector<Candidate>& live = picked_[0];  // scratch again: the per-category lists are spent
    // Drawn from the ranked candidates, so a tier 0 voice is never live.
    live.assign(candidates_.begin(), candidates_.end());
    select_top(live, live_budget_);
    for (const Candidate& c : live) slots_[c.slot].live = true;
    // 7. Crowd penalty.
    crowd_.clear();
    for (const Slot& s : slots_) {
        if (s.held && s.chosen && s.request.tier != 0 && s.traits.own_foley) crowd_.push_back(s.request.group);
    }
    std::sort(crowd_.begin(), crowd_.end());
    crowd_.erase(std::unique(crowd_.begin(), crowd_.end()), crowd_.end());
    // Lowers ranked foley by the number of distinct groups heard, so that a crowd does not grow
    // louder with each member: four groups give about -6 dB each, one group 0 dB.
    const float crowd_db = -10.0F * std::log10(static_cast<float>(std::max<std::size_t>(crowd_.size(), 1)));
    // 8. Mix level and transients.
    float transient = NEG_INF;
    for (Slot& s : slots_) {
        if (!s.held) continue;
        // Saved before it is overwritten, as onset 2 compares the two to see a rise.
        s.prev_ranked_db = s.ranked_db;
        const float trim = s.request.bank_category < CATEGORY_TRIMS.size() ? CATEGORY_TRIMS[s.request.bank_category] : 0.0F;
        const float crowd = s.request.tier != 0 && s.traits.own_foley ? crowd_db : 0.0F;
        // Trim and crowd change the level that is sent but not the choice above, which used the
        // bare loudness.
        s.ranked_db = s.loudness_db + trim + crowd;
        const bool is_transient =
            s.chosen && ((s.traits.onset == 1 && p.now >= s.created && p.now - s.created <= 0.3) ||
                         (s.traits.onset == 2 && std::isfinite(s.prev_ranked_db) && s.prev_ranked_db < s.ranked_db));
        if (is_transient) transient = std::max(transient, s.ranked_db);
    }
    // 9. Transient hold and compressor.
    transient_hold_ = std::max(transient, transient_hold_ - static_cast<float>(6.0 * dt));
    // Nothing transient has sounded yet, and the arithmetic below would not be finite.
    if (!std::isfinite(transient_hold_)) {
        duck_db_ = 0.0F;
    } else {
        const Compressor& c = p.compressor;
        const float excess = std::max(transient_hold_ - c.threshold_db, 0.0F);
        // Takes the larger of two reductions: the compressor's, and what brings the held transient
        // down to the ceiling. With a threshold of -10 dB, a ratio of 4 and a hold of -2 dB, the
        // excess is 8 dB and the compressor takes off 6 dB.
        duck_db_ = std::min(-(1.0F - 1.0F / c.ratio) * excess, c.ceiling_db - transient_hold_);
    }
}

// One request: refreshes its keyed voice, is dropped as a repeat, or takes a slot with its
// sound prepared.
void VoiceSlots::take_request(const SoundRequest& r, SoundBank& bank, AudioCommands& commands, SoundLog& log,
                              const FrameParams& p) {
    if (r.sound >= SOUND_ID_COUNT) return;
    const SoundTraits& traits = traits_[r.sound];
    if (r.keyed) {
        if (auto it = by_key_.find(r.keyed->key); it != by_key_.end()) {
            Slot& s = slots_[it->second];
            if (s.request.sound == r.sound) {
                // Marks the move so that the new position is sent even when the levels barely
                // change.
                if (!same_position(s.request.position, r.position)) s.dirty = true;
                // The first request's key and hold time stay in force, while gain, position and
                // the rest follow the newest request.
                const Keyed key = *s.request.keyed;
                s.request = r;
                s.request.keyed = key;
                s.refreshed = p.now;
                return;
            }
            // The key now asks for another sound: the old voice fades out, and the request goes on
            // below to take a slot of its own.
            release(it->second, StopReason::End, 0.25F, commands, log, p);
        }
    } else if (traits.dedupe == 2) {
        // Repeats in one group are dropped within 0.12 s in any tier: after a step at 5.00 s one
        // at 5.08 s goes, one at 5.15 s plays. Repeats of one sound are dropped within 0.03 s, and
        // only for ranked requests.
        if (auto it = recent_.find(r.group); it != recent_.end() && std::fabs(r.time - it->second) < 0.12) {
            log_request(r, LogKind::Drop, log, p);
            return;
        }
    } else if (traits.dedupe == 1 && r.tier != 0 && std::fabs(r.time - last_start_[r.sound]) < 0.03) {
        log_request(r, LogKind::Drop, log, p);
        return;
    }
    // Bank check.
    if (!bank.loaded()) return;
    const auto& entry = bank.slot(r.sound);
    if (!entry || entry->files.empty()) {
        std::string warning;
        (void)bank.voice_from_bank(r.sound, r.seed, {}, &warning);  // counts the miss, warns once
        if (!warning.empty()) warnings_.push_back(std::move(warning));
        return;
    }
    Slot img;
    img.held = true;
    img.request = r;
    img.bank_gain_db = entry->gain_db;
    img.ref_m = entry->ref_m;
    img.max_m = entry->max_m;
    img.category = entry->category;
    img.looping = entry->looping;
    // Serials only grow, so the smallest one marks the oldest voice.
    img.serial = ++serial_;
    img.created = p.now;
    img.scheduled = p.now;
    img.duration = std::numeric_limits<double>::infinity();
    img.refreshed = p.now;
    img.traits = traits;
    img.jitter_db = jitter_of(r.seed);
    img.ranked_db = img.prev_ranked_db = NEG_INF;
    // NaN marks that nothing has been sent; the negated comparisons in `send_commands` take it as
    // a change.
    img.sent_volume_db = img.sent_send_db = img.sent_cutoff_hz = std::numeric_limits<float>::quiet_NaN();
    img.fresh = true;
    spatial(img, p, true);
    img.loudness_db = voice_loudness(img);
    // A one-shot out of range is refused now, while a keyed voice keeps its slot because it may
    // come into range later.
    if (!r.keyed && !std::isfinite(img.loudness_db)) {
        ++stats_.voices_dropped;
        log_request(r, LogKind::Drop, log, p);
        return;
    }
    // Slot.
    if (r.tier == 0) {
        std::size_t tier0 = 0;
        std::size_t oldest = SLOT_COUNT;
        for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
            if (slots_[i].held && slots_[i].request.tier == 0) {
                ++tier0;
                if (oldest == SLOT_COUNT || slots_[i].serial < slots_[oldest].serial) oldest = i;
            }
        }
        // At the tier 0 limit the oldest tier 0 voice makes way.
        if (tier0 >= TIER0_MAX) release(oldest, StopReason::End, 0.02F, commands, log, p);
        if (free_.empty()) {
            // In a full pool the quietest ranked voice that is not playing gives up its slot.
            // Playing voices are never evicted here, so the request can still fail below.
            std::size_t victim = SLOT_COUNT;
            for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
                const Slot& s = slots_[i];
                if (!s.held || s.request.tier == 0 || s.playing) continue;
                if (victim == SLOT_COUNT || total_key(s.loudness_db) < total_key(slots_[victim].loudness_db)) victim = i;
            }
            if (victim != SLOT_COUNT) release(victim, StopReason::End, 0.0F, commands, log, p);
        }
        if (free_.empty()) {
            ++stats_.voices_dropped;
            ++stats_.tier0_stolen;
            log_request(r, LogKind::Drop, log, p);
            return;
        }
    } else if (free_.empty()) {
        ++stats_.voices_dropped;
        log_request(r, LogKind::Drop, log, p);
        return;
    }
    const std::uint16_t index = free_.back();
    free_.pop_back();
    if (r.keyed) {
        // A keyed voice is prepared only once it is chosen, in `start_voice`.
        by_key_[r.keyed->key] = index;
    } else {
        StartRequest start;
        start.position = r.position;
        start.speed = r.speed;
        start.handle = 0;
        start.time_s = r.time;
        // The sound arrives after its travel time, but no sooner than one mixer block from now.
        start.delay_s = std::max(p.block_s, static_cast<double>(img.distance_m) / SPEED_OF_SOUND);
        auto prepared = bank.voice_from_bank(r.sound, r.seed, start);
        if (!prepared) {
            // Only the free list was touched so far, so returning the index undoes the intake.
            free_.push_back(index);
            return;
        }
        img.frames = prepared->start.sample->frame_count;
        img.frames_per_s = std::max(1.0, bank.output_rate() * prepared->start.rate);
        img.duration = static_cast<double>(img.frames) / img.frames_per_s;
        img.scheduled = prepared->start.at_s;
        img.prepared = prepared;
    }
    // Noted only for requests that got a slot, so a refused one does not block the next.
    if (traits.dedupe == 1) last_start_[r.sound] = r.time;
    if (traits.dedupe == 2) recent_[r.group] = r.time;
    slots_[index] = std::move(img);
}

// Ends the voices past their time. A one-shot's life counts from when it is scheduled to sound,
// so a far sound is not cut short by its travel time.
void VoiceSlots::expire(AudioCommands& commands, SoundLog& log, const FrameParams& p) {
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        const Slot& s = slots_[i];
        if (!s.held) continue;
        if (s.request.keyed) {
            // Compares with the last refresh, not the start, so a keyed voice lives as long as it
            // is requested, plus its hold.
            if (s.refreshed < p.now - s.request.keyed->hold_s) release(i, StopReason::End, 0.25F, commands, log, p);
        } else if (p.now >= s.scheduled + s.duration) {
            release(i, StopReason::End, 0.0F, commands, log, p);
        }
    }
}

// Occlusion refreshed on a budget, then the distance and loudness of every voice.
void VoiceSlots::place_voices(const FrameParams& p, double dt) {
    // Allows about ten traces a second for each playing voice with a position, and at most one for
    // each in a frame. The fraction is carried over: nine voices at 60 frames a second give 1.5,
    // so one trace now and two in the next frame.
    std::size_t positional_playing = 0;
    for (const Slot& s : slots_) positional_playing += s.held && s.playing && s.request.position ? 1 : 0;
    const double budget = std::min<double>(static_cast<double>(positional_playing),
                                           10.0 * static_cast<double>(positional_playing) * dt + probe_carry_);
    auto units = static_cast<std::size_t>(std::floor(budget));
    probe_carry_ = budget - static_cast<double>(units);
    // The cursor stays where it stopped, so the voices take turns across frames. Counting the
    // visited slots ends the loop after one full round.
    for (std::size_t visited = 0; visited < SLOT_COUNT && units > 0; ++visited) {
        Slot& s = slots_[probe_cursor_ % SLOT_COUNT];
        probe_cursor_ = (probe_cursor_ + 1) % SLOT_COUNT;
        if (s.held && s.playing && s.request.position) {
            const double range = s.traits.voice_category == 3 ? 384.0 : s.max_m;
            s.occlusion_db = trace_occlusion(p.cells, *s.request.position, p.listener, range);
            --units;
        }
    }
    // Silent voices are measured too, so that `rank` can bring them back.
    for (Slot& s : slots_) {
        if (!s.held) continue;
        spatial(s, p, false);
        s.loudness_db = voice_loudness(s);
    }
}

// Starts a chosen voice that is not playing: its prepared sound (or a fresh one), skipped past
// what it would already have played, on the head-related path while the budget lasts.
void VoiceSlots::start_voice(Slot& s, SoundBank& bank, AudioCommands& commands, const FrameParams& p,
                             std::uint64_t& hrtf_in_use) {
    std::optional<PreparedVoice> prepared = std::move(s.prepared);
    s.prepared.reset();
    if (!prepared) {
        StartRequest start;
        start.position = s.request.position;
        start.speed = s.request.speed;
        start.time_s = p.now;
        prepared = bank.voice_from_bank(s.request.sound, s.request.seed, start);
        if (!prepared) return;
        // Zero frames means that intake prepared nothing, as with a keyed voice.
        if (s.frames == 0) {
            s.frames = prepared->start.sample->frame_count;
            s.frames_per_s = std::max(1.0, bank.output_rate() * prepared->start.rate);
        }
        // Only a first start moves the schedule. A voice that resumes keeps its old timeline,
        // which the skip below is measured from.
        if (s.scheduled == s.created && !s.started_once) s.scheduled = prepared->start.at_s;
    }
    // Skip what it would already have played.
    const double age = p.now - s.scheduled;
    // A first start less than a block late plays from the beginning, while a resumed voice skips
    // any age. One-shots past their end are already gone through `expire`.
    if (age > p.block_s || (age > 0.0 && s.started_once)) {
        auto from = static_cast<std::uint64_t>(age * s.frames_per_s);
        // A loop wraps: an age of 5 s at 48000 frames a second is frame 240000, which in a loop of
        // 96000 frames is frame 48000.
        if (prepared->start.looping && s.frames > 0) from %= s.frames;
        prepared->start.from = from;
        prepared->start.at_s = p.now;
    }
    s.handle = next_handle_;
    next_handle_ = next_handle_ >= 0xEFFFFFFFU ? 0 : next_handle_ + 1;
    const float speed = std::sqrt(s.request.velocity[0] * s.request.velocity[0] +
                                  s.request.velocity[1] * s.request.velocity[1] +
                                  s.request.velocity[2] * s.request.velocity[2]);
    // Decided at the start and kept until the voice stops; losing `live` later does not switch a
    // playing voice.
    s.hrtf = p.headphones && !p.mono && s.request.tier != 0 && s.request.position && speed <= 20.0F && s.live &&
             hrtf_in_use < live_budget_;
    if (s.hrtf) ++hrtf_in_use;
    // Remembered as sent, so that the next frame updates only what has really moved.
    s.sent_volume_db = volume_db(s, p.compressor);
    s.sent_send_db = reverb_send_db(s, p.reverb_db);
    s.sent_cutoff_hz = cutoff_hz(s);
    s.playing = true;
    s.started_once = true;
    s.dirty = false;
    AudioCommand c;
    c.kind = s.request.position ? CommandKind::StartAt : CommandKind::Start;
    c.handle = s.handle;
    c.start = prepared->start;
    c.volume_db = s.sent_volume_db;
    c.gain_db = s.request.gain_db;
    c.distance = s.distance_m;
    c.cutoff_hz = s.sent_cutoff_hz;
    c.send_db = s.sent_send_db;
    c.position = s.request.position;
    c.hrtf = s.hrtf;
    // Set after `start` is copied in, which would overwrite it.
    c.start.category = s.request.bank_category;
    c.tier = s.request.tier;
    c.resume = prepared->start.from > 0;
    commands.queue.push_back(c);
}

// The mixer's commands: updates of the playing voices that changed, stops of the unchosen,
// starts of the chosen, and drops of fresh short voices nobody will hear.
void VoiceSlots::send_commands(SoundBank& bank, AudioCommands& commands, SoundLog& log, const FrameParams& p) {
    std::uint64_t hrtf_in_use = 0;
    // Counted before the loop, so a start cannot exceed the budget even when a voice in a later
    // slot is about to stop.
    for (const Slot& s : slots_) hrtf_in_use += s.held && s.playing && s.hrtf ? 1 : 0;
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        Slot& s = slots_[i];
        if (!s.held) continue;
        const bool fresh = s.fresh;
        // A voice is fresh for one pass only, so the early drop below can happen just in its first
        // frame.
        s.fresh = false;
        if (s.playing && s.chosen) {
            const float vol = volume_db(s, p.compressor);
            const float send = reverb_send_db(s, p.reverb_db);
            const float cut = cutoff_hz(s);
            // Differences are taken from the last values sent, not from the last frame, so a slow
            // drift adds up until it passes 0.5 dB or 5% of the cutoff. From 10000 Hz the cutoff
            // is sent again below 9500 or above 10500.
            const bool changed = !(std::fabs(vol - s.sent_volume_db) < 0.5F) || !(std::fabs(send - s.sent_send_db) < 0.5F) ||
                                 s.dirty || !(std::fabs(cut / s.sent_cutoff_hz - 1.0F) <= 0.05F);
            if (changed) {
                AudioCommand c;
                c.kind = CommandKind::Update;
                c.handle = s.handle;
                c.volume_db = vol;
                c.cutoff_hz = cut;
                c.send_db = send;
                c.position = s.request.position;
                commands.queue.push_back(c);
                s.sent_volume_db = vol;
                s.sent_send_db = send;
                s.sent_cutoff_hz = cut;
                s.dirty = false;
            }
        } else if (s.playing) {
            AudioCommand c;
            c.kind = CommandKind::Stop;
            c.handle = s.handle;
            c.fade_s = 0.02F;
            // A voice still above the floor lost its place to others; one below it merely became
            // inaudible. Either way it keeps its slot and can resume.
            c.reason = s.loudness_db >= audible_floor_ ? StopReason::Steal : StopReason::Virtual;
            commands.queue.push_back(c);
            s.playing = false;
            if (s.hrtf) --hrtf_in_use;
            s.hrtf = false;
        } else if (s.chosen) {
            start_voice(s, bank, commands, p, hrtf_in_use);
        } else if (fresh) {
            // A one-shot this short would be over before it could win a place. Keyed voices have
            // an infinite duration and are never dropped here.
            if (s.duration < 0.3) {
                ++stats_.voices_dropped;
                // Forgets the start that was never heard, so that it does not make the next
                // request look like a repeat.
                if (last_start_[s.request.sound] == s.request.time) last_start_[s.request.sound] = -std::numeric_limits<double>::infinity();
                if (auto it = recent_.find(s.request.group); it != recent_.end() && it->second == s.request.time) recent_.erase(it);
                release(i, StopReason::Drop, 0.0F, commands, log, p);
            } else {
                log_unplayed(s, LogKind::Virtual, log, p);
            }
        }
    }
}

// The peaks of playing, silent and head-related voices.
void VoiceSlots::count_peaks(std::uint64_t requests_dropped) {
    std::uint64_t playing = 0, held_silent = 0, hrtf = 0;
    for (const Slot& s : slots_) {
        if (!s.held) continue;
        if (s.playing) {
            ++playing;
            hrtf += s.hrtf ? 1 : 0;
        } else {
            ++held_silent;
        }
    }
    stats_.voices_peak = std::max(stats_.voices_peak, playing);
    stats_.virtual_peak = std::max(stats_.virtual_peak, held_silent);
    stats_.hrtf_peak = std::max(stats_.hrtf_peak, hrtf);
    stats_.requests_dropped = requests_dropped;
}

// Runs once a frame. Expiry follows intake so that a keyed voice requested again in this frame
// survives, and the peaks come last so that they count what the commands left playing. The elapsed
// time is zero on the first run and when the clock steps back.
void VoiceSlots::update_voices(SoundRequests& requests, SoundBank& bank, AudioCommands& commands, SoundLog& log,
                               const FrameParams& p) {
    // 1. Clock.
    const double dt = last_run_ ? std::max(p.now - *last_run_, 0.0) : 0.0;
    last_run_ = p.now;
    // 2. Forget old groups.
    std::erase_if(recent_, [&](const auto& kv) { return kv.second <= p.now - 0.12; });

    // 3. Intake.
    for (const SoundRequest& r : requests.requests) take_request(r, bank, commands, log, p);
    requests.requests.clear();
    // 4. Expiry.
    expire(commands, log, p);
    // 5. Occlusion, distance and loudness.
    place_voices(p, dt);
    // 6. Ranking.
    rank(p, dt);
    // 7. Commands.
    send_commands(bank, commands, log, p);
    // 8. Statistics.
    count_peaks(requests.dropped);
}

}  // namespace client::sound
