/*
 * Runs the weather watch on top of an autopilot script: it picks the script's heading, samples
 * weather, light, sound and motion, and writes a JSON report when the app exits. Systems in the
 * fixed step write the heading and the rain onset into ScriptState before the scripts read them.
 * Systems in the frame update gather values from the world and pass them to weatherwatch_observe
 * and time_thunder, which fold them into the shared Counters. At the end weatherwatch_report turns
 * Counters and the script's state into the fields of one role, and a failure it names turns into
 * an error exit.
 */
#include "client/watch/weatherwatch.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>

#include "client/autopilot/runner.hpp"
#include "client/clouds/cover.hpp"
#include "client/fire/fire_state.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/sun.hpp"
#include "client/watch/storm_contrast.hpp"
#include "client/watch/report_out.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/rain.hpp"
#include "client/weather/sound.hpp"
#include "client/weather/weather.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/mirror/weather_rain.hpp"
#include "game/mirror/weather_view.hpp"
#include "game/protocol/chat.hpp"
#include "voxel_core/blocks.hpp"
#include "weather/sample.hpp"

namespace client::watch::weatherwatch {
namespace {

namespace ap = autopilot;
using base::json::Value;

// Seconds of the script's clock that are watched; later samples are dropped and later thunder is
// not counted.
constexpr float WINDOW_S = 120.0f;
constexpr std::string_view CHECK_THUNDER_TIMING = "client::watch::weatherwatch::check_thunder_timing";
constexpr std::string_view CAPTURE_STORM_CONTRAST = "client::watch::weatherwatch::capture_storm_contrast";
// Length of the stand under the clouds, counted from window_start_s.
constexpr float STAND_S = 60.0f;
// Floor for the divisors in the report's ratios, so a zero reading does not divide by zero.
constexpr float SMALLEST_NORMAL = std::numeric_limits<float>::min();
// At 64 ticks a second one step lasts 30 seconds.
constexpr std::uint64_t STEP_TICKS = 1920;  // weather ticks of one weather step
constexpr std::uint32_t SHOWER_CHOOSE_TICK = 639;  // the shower script walks from the tick after
constexpr std::uint8_t MATURE_THUNDERSTORM = 5;  // phase byte: mature (1) + 4 for thunder

// The smaller of two, where a missing or NaN side yields the other.
std::optional<float> lower(std::optional<float> a, float b) {
    // When both sides are missing or NaN, `a` comes back as it was, so a missing minimum does not
    // become NaN.
    if (!a || std::isnan(*a)) return std::isnan(b) ? a : std::optional(b);
    if (std::isnan(b)) return a;
    return std::min(*a, b);
}

Value num(double v) { return finite_or_null(v); }
Value num(const std::optional<float>& v) { return v ? num(static_cast<double>(*v)) : Value(nullptr); }

// Objects built as maps so their keys come out in ascending byte order.
using Keys = std::map<std::string, Value>;
Value object_of(Keys keys) {
    base::json::Object o;
    for (auto& [k, v] : keys) o.emplace_back(k, std::move(v));
    return Value(std::move(o));
}

// Bytes above 1 read as Leaves, as the sampler also treats shelters from 2 up as one bed.
std::string_view bed_name(std::uint8_t bed) {
    switch (bed) {
        case 0: return "Open";
        case 1: return "Roof";
        default: return "Leaves";
    }
}

// `head` is the sampler's code: 0 for free air, 2 for a block the mirror does not hold, otherwise
// `block` names what is overhead. An id outside the block table gives a question mark.
std::string over_name(std::int16_t head, std::uint16_t block) {
    if (head == 0) return "air";
    if (head == 2) return "unheld";
    const voxel_core::BlockDef* def = block < voxel_core::BLOCK_KIND_COUNT ? voxel_core::block_def(block) : nullptr;
    if (!def) return "?";
    std::string name(def->name);
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

Value climb_value(const Climb& c) {
    Keys k;
    k["start_s"] = num(static_cast<double>(c.start_s));
    k["start_y"] = num(static_cast<double>(c.start_y));
    k["top_y"] = num(static_cast<double>(c.top_y));
    if (c.stall) {
        Keys s;
        s["after_s"] = num(static_cast<double>(c.stall->after_s));
        s["y"] = num(static_cast<double>(c.stall->y));
        s["over"] = over_name(c.stall->head, c.stall->head_block);
        k["stall"] = object_of(std::move(s));
    } else {
        // The key is kept with null, so a climb without a stall has the same fields as one with
        // it.
        k["stall"] = nullptr;
    }
    return object_of(std::move(k));
}

// The best mean over three neighbouring one-second wind bins that all hold a sample.
std::optional<float> best_gust(const Counters& c) {
    if (c.wind_bins.size() < 3) return std::nullopt;
    std::optional<float> best;
    // The three-second windows overlap, moving on by one second at a time. Writing the bound as `i
    // + 2` avoids an unsigned underflow.
    for (std::size_t i = 0; i + 2 < c.wind_bins.size(); ++i) {
        const WindBin& a = c.wind_bins[i];
        const WindBin& b = c.wind_bins[i + 1];
        const WindBin& d = c.wind_bins[i + 2];
        if (a.count == 0 || b.count == 0 || d.count == 0) continue;
        // Sums are pooled, so a second with more frames weighs more: sums of 10, 12 and 9 over 2,
        // 2 and 1 samples give 31 / 5 = 6.2.
        const float mean = (a.sum + b.sum + d.sum) / static_cast<float>(a.count + b.count + d.count);
        if (!best || std::strong_order(mean, *best) > 0) best = mean;
    }
    return best;
}

// The route's facts the report reads, from the weather watch script's state.
struct Route {
    std::optional<std::uint64_t> onset;
    std::optional<float> face;
    std::optional<float> heading;
    std::optional<std::uint32_t> walk_start, walk_end;
    std::optional<std::string_view> failure;
};

// Without a weather watch script the route stays empty, and the report shows null for what it
// would have supplied.
Route route_of(const ap::ScriptState* s) {
    Route r;
    if (!s || s->kind != ap::ScriptKind::Weatherwatch) return r;
    if (s->onset_seen) r.onset = s->onset_tick;
    r.face = s->face_yaw;
    r.heading = s->watch_yaw;
    if (s->shower_walk_started) {
        r.walk_start = s->shower_walk_tick;
        // The end tick is read only once the script has moved on to its watch step, so a walk
        // still under way reports no duration.
        if (s->watch_step == ap::WATCH_STEP_WATCH) r.walk_end = s->rain_end_tick;
    }
    r.failure = s->failure;
    return r;
}

}  // namespace

// Folds one frame's sample into the running totals. Samples must come in time order, because many
// fields keep the first value that meets a condition and others compare with the sample before.
void weatherwatch_observe(Counters& c, const WatchSample& s) {
    if (s.t > WINDOW_S) return;
    if (!c.first) c.first = s;
    // 0.5 mm/h counts as rain, the same threshold weatherwatch_onset uses. The onset sample stays
    // fixed even if the rain stops again.
    if (s.rain >= 0.5f) {
        if (!c.onset) c.onset = s;
        c.cover_min_raining = lower(c.cover_min_raining, s.cover);
    }
    if (c.onset) {
        // Takes the first sample at or after the mark: with onset at 12.5 s, the light is read
        // from 32.5 s and the wetness from 52.5 s.
        if (s.t >= c.onset->t + 20.0f && !c.lux_20) c.lux_20 = s.lux;
        if (s.t >= c.onset->t + 40.0f && !c.wet_40) c.wet_40 = s.wet;
    }
    // The share of drops drawn is averaged over proper rain only, so the thin start and end of a
    // shower do not pull it down.
    if (s.rain >= 2.0f) {
        c.drops_sum += s.drops;
        ++c.drops_count;
    }
    // Keeps the loudest bed heard. A silent bed has a level of minus infinity and is left out by
    // the finite test.
    if (std::isfinite(s.rain_db) && (!c.bed_db || s.rain_db > *c.bed_db)) {
        c.bed_db = s.rain_db;
        c.bed = s.rain_bed;
    }
    if (s.walking_out) {
        // The rain on the first walking frame is the base for both marks. Starting in 5 mm/h, the
        // spots are taken at 4 and at 0.5 mm/h, and the report gives the distance between them as
        // the shower's edge. A base of zero sets both at once.
        if (!c.walk_rain0) c.walk_rain0 = s.rain;
        if (!c.at_80 && s.rain <= 0.8f * *c.walk_rain0) c.at_80 = Counters::Spot{s.x, s.z};
        if (!c.at_10 && s.rain <= 0.1f * *c.walk_rain0) c.at_10 = Counters::Spot{s.x, s.z};
    }
    if (!c.rain_sample) {
        if (s.rain >= 2.0f) c.rain_sample = s;
    } else if (!c.open_out_s && s.fire_open == 0) {
        c.open_out_s = s.t - c.rain_sample->t;
    }
    if (s.head != -1) {
        // A head reading after a frame without one starts a climb, which takes the first unused
        // slot.
        if (!c.prev_head) {
            for (Climb& climb : c.climbs) {
                if (climb.started) continue;
                climb = Climb{true, s.t, s.y, s.y, std::nullopt};
                break;
            }
        }
        // The later climb is the one being updated once it has started.
        Climb* current = c.climbs[1].started ? &c.climbs[1] : (c.climbs[0].started ? &c.climbs[0] : nullptr);
        if (current) {
            current->top_y = std::max(current->top_y, s.y);
            // The first second is skipped so that a start from rest does not read as a stall. Only
            // the first stall of a climb is kept, with what was overhead then.
            if (!current->stall && s.vy <= 0.0f && s.t - current->start_s > 1.0f) {
                current->stall = Climb::Stall{s.t - current->start_s, s.head, s.head_block, s.y, s.vy};
            }
        }
    }
    c.prev_head = s.head != -1;
    // 0 is the downwind leg and 1 the upwind leg; higher values mean the glider is not flying a
    // leg.
    if (s.glide <= 1) {
        c.gs_sum[s.glide] += s.speed;
        ++c.gs_count[s.glide];
        c.wind_sum += s.wind;
        ++c.wind_count;
        // The bins are made on the first gliding sample, so for other roles the list stays empty
        // and best_gust returns nothing.
        if (c.wind_bins.empty()) c.wind_bins.assign(WIND_BINS, WindBin{});
        const float second = std::floor(s.t);
        // A second outside the bins is left out of the gust search but still counts in the mean
        // wind.
        if (second >= 0.0f && second < static_cast<float>(WIND_BINS)) {
            WindBin& bin = c.wind_bins[static_cast<std::size_t>(second)];
            bin.sum += s.wind;
            ++bin.count;
        }
        if (c.prev_flying) {
            // The correction count is a running total, so the rise since the last flying sample is
            // added. A total that dropped adds nothing instead of wrapping.
            c.corrections_sum += s.corrections > c.prev_flying->corrections ? s.corrections - c.prev_flying->corrections : 0;
            c.flying_s += s.t - c.prev_flying->t;
        }
        c.prev_flying = Counters::Flying{s.t, s.corrections};
    } else {
        // Forgetting the last flying sample keeps the time and corrections between two legs out of
        // the flight totals.
        c.prev_flying.reset();
    }
    // Until the start of the window is known it is taken as 0.
    const float t0 = c.window_start_s.value_or(0.0f);
    if (t0 <= s.t && s.t <= t0 + STAND_S) {
        c.land_sum += s.lux;
        c.clear_sum += s.clear_lux;
        ++c.stand_frames;
        c.tau_min = lower(c.tau_min, s.tau);
        // The number of rows is also the offset in seconds at which the next one is due. With a
        // start of 12 s and three rows stored, the fourth is taken from 15 s on; after a long
        // frame the following frames catch up one row at a time.
        if (s.t - t0 >= static_cast<float>(c.stand.size())) {
            Keys e;
            e["s"] = num(static_cast<double>(s.t));
            e["wtick"] = s.wtick;
            e["x"] = num(static_cast<double>(s.x));
            e["z"] = num(static_cast<double>(s.z));
            e["w_tau"] = num(static_cast<double>(s.tau));
            e["w_cover"] = num(static_cast<double>(s.weather_cover));
            e["tau"] = num(static_cast<double>(s.cloud_tau));
            e["cover"] = num(static_cast<double>(s.cover));
            // Stops of light lost to the clouds: 8000 lux under a clear sky against 1000 measured
            // gives 3.
            e["ev"] = num(static_cast<double>(std::log2(s.clear_lux / std::max(s.lux, SMALLEST_NORMAL))));
            c.stand.push_back(object_of(std::move(e)));
        }
    }
    c.last = s;
}

// Builds the fields of a single role. A value that was not observed is written as null, so a
// reader can tell it from a measured zero, and `fail` explains why the role could not be judged.
base::json::Value weatherwatch_report(const Counters& c, std::uint8_t role, const ap::ScriptState* state) {
    const Route route = route_of(state);
    Keys k;
    std::optional<std::string_view> fail;
    const auto ratio = [](float sum, std::uint32_t count) {
        return count ? num(static_cast<double>(sum / static_cast<float>(count))) : Value(nullptr);
    };
    switch (role) {
        case ap::WATCH_RAIN: {
            k["rain_onset_s"] = c.onset ? num(static_cast<double>(c.onset->t)) : Value(nullptr);
            // Both samples must exist; the rise is measured from the first sample of the run to
            // the one at onset.
            k["cover_rise"] = c.onset && c.first ? num(static_cast<double>(c.onset->cover - c.first->cover)) : Value(nullptr);
            k["cover_min_raining"] = num(c.cover_min_raining);
            // Stops between the first sample and the one 20 s after onset: 2000 lux falling to 500
            // gives 2.
            k["land_ev_drop"] = c.first && c.lux_20
                                    ? num(static_cast<double>(std::log2(c.first->lux / std::max(*c.lux_20, SMALLEST_NORMAL))))
                                    : Value(nullptr);
            k["drops_frac"] = ratio(c.drops_sum, c.drops_count);
            k["wet_40"] = num(c.wet_40);
            if (c.bed_db) {
                Keys bed;
                bed["bed"] = bed_name(c.bed.value_or(0));
                bed["db"] = num(static_cast<double>(*c.bed_db));
                k["rain_bed"] = object_of(std::move(bed));
            } else {
                k["rain_bed"] = nullptr;
            }
            k["onset_wtick"] = c.onset ? Value(c.onset->wtick) : Value(nullptr);
            // The ticks are unsigned, so the smaller is taken from the larger. Onsets at 6400 and
            // 6208 differ by 192 ticks, or 3 seconds; the sign is lost.
            k["peer_onset_diff_s"] =
                c.peer_onset_wtick && route.onset
                    ? num(static_cast<double>(*c.peer_onset_wtick > *route.onset ? *c.peer_onset_wtick - *route.onset
                                                                                  : *route.onset - *c.peer_onset_wtick) /
                          64.0)
                    : Value(nullptr);
            break;
        }
        case ap::WATCH_SHOWER:
            // Unsigned 32-bit subtraction gives the right length even when the tick counter wraps
            // during the walk.
            k["out_s"] = route.walk_start && route.walk_end
                             ? num(static_cast<double>(static_cast<std::uint32_t>(*route.walk_end - *route.walk_start)) / 64.0)
                             : Value(nullptr);
            k["edge_m"] = c.at_80 && c.at_10 ? num(static_cast<double>(std::hypot(c.at_80->x - c.at_10->x, c.at_80->z - c.at_10->z)))
                                             : Value(nullptr);
            k["heading"] = num(route.heading);
            break;
        case ap::WATCH_FIRERAIN:
            k["burning_at_rain"] = c.rain_sample ? Value(c.rain_sample->fire_open) : Value(nullptr);
            k["open_out_s"] = num(c.open_out_s);
            k["roofed_alive"] = c.last ? Value(c.last->fire_covered) : Value(nullptr);
            // Without 2 mm/h there is no starting sample, so that is tested first; the fire count
            // is read from that sample.
            if (!c.rain_sample) fail = "the rain at the feet never reached 2 mm/h";
            else if (c.rain_sample->fire_open < 3) fail = "under 3 open-sky fire cells within 16 m when the rain reached 2 mm/h";
            break;
        case ap::WATCH_GLIDE: {
            k["gs_down"] = ratio(c.gs_sum[0], c.gs_count[0]);
            k["gs_up"] = ratio(c.gs_sum[1], c.gs_count[1]);
            k["wind_mean"] = ratio(c.wind_sum, c.wind_count);
            const std::optional<float> gust = best_gust(c);
            const float mean = c.wind_count ? c.wind_sum / static_cast<float>(c.wind_count) : 0.0f;
            // The strongest three seconds over the mean of the flight: 9 m/s against a mean of 6
            // gives 1.5.
            k["gust_ratio"] = gust && c.wind_count ? num(static_cast<double>(*gust / std::max(mean, SMALLEST_NORMAL))) : Value(nullptr);
            // Scaled to a minute of gliding, not of running time: 3 corrections in 45 s of flight
            // give 4.
            k["corrections_per_min"] =
                c.flying_s > 0.0f ? num(static_cast<double>(static_cast<float>(c.corrections_sum) * 60.0f / c.flying_s)) : Value(nullptr);
            base::json::Array climbs;
            for (const Climb& climb : c.climbs)
                if (climb.started) climbs.push_back(climb_value(climb));
            k["climbs"] = Value(std::move(climbs));
            k["face_deg"] = route.face ? num(static_cast<double>(*route.face * 57.29578f)) : Value(nullptr);
            // Both legs are needed, since the role compares speed with the wind and against it.
            if (c.gs_count[0] == 0 || c.gs_count[1] == 0) fail = "the glider never flew open on both legs";
            break;
        }
        case ap::WATCH_STORM:
            k["tower_dist_km"] = ratio(c.tower_dist_sum, c.tower_samples);
            k["tower_top_y"] = ratio(c.tower_top_sum, c.tower_samples);
            // A mean over completed attempts, each already a mean over its pixels.
            k["tower_contrast"] = c.contrast_count ? num(c.contrast_sum / static_cast<double>(c.contrast_count)) : Value(nullptr);
            // Counts of what was watched or listened to: null when nothing was.
            k["flashes_seen"] = c.tower_samples ? Value(c.flashes_seen) : Value(nullptr);
            k["thunder_heard"] = c.thunder_listened ? Value(c.thunder_heard) : Value(nullptr);
            k["thunder_err_s"] = c.thunder_err_max ? num(*c.thunder_err_max) : Value(nullptr);
            if (!c.faced_storm) fail = "no mature thunderstorm in the storm list to face";
            break;
        // Roles without a case of their own are reported as the under stand.
        default: {
            // Sums can stand in for means because both cover the same frames and the count cancels
            // out.
            k["land_ev_drop_clear"] =
                c.stand_frames ? num(static_cast<double>(std::log2(c.clear_sum / std::max(c.land_sum, SMALLEST_NORMAL)))) : Value(nullptr);
            k["from_s"] = num(static_cast<double>(c.window_start_s.value_or(0.0f)));
            k["tau_min"] = num(c.tau_min);
            k["stand"] = Value(base::json::Array(c.stand));
            if (c.stand_frames == 0) fail = "no frame in the under stand";
            else if (c.tau_min && *c.tau_min < 300.0f) fail = "W \xCF\x84 at the camera under 300 in the stand";
            break;
        }
    }
    // A failure named by the script replaces the role's own, since it stopped the route the role's
    // figures depend on.
    if (route.failure) fail = route.failure;
    // The index is clamped so that a role byte past the table reads as the last name.
    k["role"] = ROLE_NAMES[std::min<std::size_t>(role, ROLE_NAMES.size() - 1)];
    k["fail"] = fail ? Value(*fail) : Value(nullptr);
    return object_of(std::move(k));
}

// Clear-sky light on the ground in lux for a sun elevation in degrees. Above the horizon the sun
// adds its part, below it a moon mirrored to the same angle does, and the twilight term joins both
// sides: at 0 degrees it alone is left, at 400 lux.
float clear_lux(float h) {
    const float a = std::abs(h);
    const float s = std::sin(a * std::numbers::pi_v<float> / 180.0f);
    // The divisor stays above zero at the horizon, where a plain sine would not, so the beam fades
    // there without a division by zero.
    const float direct = std::exp(-0.124f / (s + 0.50572f * std::pow(a + 6.07995f, -1.6364f)));
    // The share lost from the beam comes back at 42 percent as sky light.
    const float sun = h > 0.0f ? 130000.0f * s * direct + (1.0f - direct) * 130000.0f * s * 0.42f : 0.0f;
    const float moon = h < 0.0f ? 0.05f * s * direct + (1.0f - direct) * 0.05f * s * 0.42f : 0.0f;
    // Constant above the horizon; below it the light falls by a factor of e for each 1.827
    // degrees.
    const float twilight = 400.0f * std::exp(std::min(h, 0.0f) / 1.827f);
    return sun + twilight + moon;
}

// Reads the line weatherwatch_onset sends. After the prefix there may be one plus sign and then
// digits to the end, so 640 is accepted, while 640x, a minus sign and a number too large for 64
// bits give nothing.
std::optional<std::uint64_t> parse_onset_line(std::string_view text) {
    if (!text.starts_with(ONSET_PREFIX)) return std::nullopt;
    std::string_view rest = text.substr(ONSET_PREFIX.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
    return value;
}

// Strikes are taken in first, so a thunder logged in the same frame can already be matched with
// its flash. They are stored outside the watched window too, because their sound may arrive inside
// it.
void time_thunder(Counters& c, const ThunderFrame& f) {
    for (const game::mirror::StrikeSeen& strike : f.strikes) {
        if (!f.listener) continue;
        const auto& ear = *f.listener;
        const double dx = static_cast<double>(strike.x) - ear[0], dz = static_cast<double>(strike.z) - ear[2];
        // A strike without a height is measured along the ground only.
        const double dy = strike.y == game::mirror::STRIKE_NO_HEIGHT ? 0.0 : static_cast<double>(strike.y) - ear[1];
        // The strike carries its due tick's low 32 bits: the tick meant is the one nearest the weather's.
        std::uint64_t due = strike.extra;
        if (f.wtick) {
            // The signed 32-bit difference bridges a wrap of the low bits: weather tick 4294967312
            // and a carried 4294967280 differ by -32, so the strike is due at 4294967280.
            const std::int64_t ahead = static_cast<std::int32_t>(strike.extra - static_cast<std::uint32_t>(*f.wtick));
            // A difference reaching back past tick 0 is not applied, and the carried value stands
            // as it is.
            if (ahead >= 0 || static_cast<std::uint64_t>(-ahead) <= *f.wtick) due = *f.wtick + static_cast<std::uint64_t>(ahead);
        }
        // The expected arrival is the due time plus the distance at 343 m/s: due at tick 6400 from
        // 686 m away, it is heard at 100 + 2 = 102 s. The ring overwrites its oldest entry when
        // full.
        c.arrivals[c.arrival_next] = static_cast<double>(due) / 64.0 + std::sqrt(dx * dx + dy * dy + dz * dz) / 343.0;
        c.arrival_next = (c.arrival_next + 1) % THUNDER_ARRIVALS;
    }
    if (!f.wtick) return;
    if (f.log) {
        // A log that does not record hears nothing: its count would read as a quiet storm.
        if (f.active && f.log->enabled()) c.thunder_listened = true;
        // Looked up once, on first use; when no such sound exists, no record counts as thunder.
        static const std::optional<sound::SoundId> thunder = sound::sound_id("thunder");
        const double now = static_cast<double>(*f.wtick) / 64.0;
        // The scan also runs outside the watched window, where the callback drops what it gets, so
        // older records are not counted once the window opens.
        scan_new_entries(c.thunder_scan, *f.log, [&](const sound::SoundLogRecord& r) {
            if (!f.active || r.kind != sound::LogKind::Start || !thunder || r.slot != *thunder) return;
            ++c.thunder_heard;
            const double heard = static_cast<double>(r.delay_s) + now;
            // With no strike stored the error stays infinite, and the maximum below then keeps
            // that.
            double err = std::numeric_limits<double>::infinity();
            for (const auto& t : c.arrivals)
                if (t) err = std::min(err, std::abs(heard - *t));
            if (!c.thunder_err_max) c.thunder_err_max = err;
            else if (!std::isnan(*c.thunder_err_max)) c.thunder_err_max = std::max(*c.thunder_err_max, err);
        });
    }
    if (!f.active || !f.player) return;
    const client::weather::far::FarTower* faced = nullptr;
    if (f.towers && c.faced_storm) {
        // The count is bounded by the array as well, so a tower count larger than the storage
        // can't lead past its end.
        const std::size_t n = std::min<std::size_t>({f.towers->tower_count, f.towers->towers.size(), TOWERS_SEARCHED});
        for (std::size_t i = 0; i < n && !faced; ++i)
            if (f.towers->towers[i].id == *c.faced_storm) faced = &f.towers->towers[i];
    }
    if (!faced) {
        // A tower that left the list counts as dark, so if it comes back lit that is a new flash.
        c.tower_lit = false;
        return;
    }
    const auto [px, pz] = *f.player;
    c.tower_dist_sum += static_cast<float>(std::hypot(faced->x - px, faced->z - pz) / 1000.0);
    c.tower_top_sum += faced->top;
    ++c.tower_samples;
    const bool lit = faced->glow > 0.0f;
    // Counts the change from dark to lit, not lit frames: glow of 0, 1, 1, 0, 1 is two flashes.
    if (lit && !c.tower_lit) ++c.flashes_seen;
    c.tower_lit = lit;
}

namespace {

// Null under any other script, so callers leave that script's state alone.
ap::ScriptState* watch_state(engine::World& w) {
    auto* s = w.get_resource_mut<ap::ScriptState>();
    return s && s->kind == ap::ScriptKind::Weatherwatch ? s : nullptr;
}

}  // namespace

void apply_weatherwatch_settings(engine::World& w) {
    const auto& settings = w.resource<WeatherwatchSettings>();
    auto* s = w.get_resource_mut<ap::ScriptState>();
    if (!s) return;
    s->watch_role = settings.role;
    // Without a face option the script keeps the yaw it already has.
    if (settings.face) s->face_yaw = settings.face;
}

// Finds the distance from a cell's centre at which its rain weight has fallen to a tenth. The
// weight is 1 up to three quarters of the radius and eases smoothly to 0 at the rim; since it
// never rises on the way out, halving the interval finds the spot. For a radius of 1000 m that is
// about 951 m.
double cell_rain_edge(double radius_m) {
    // A zero, negative, NaN or infinite radius has no rain edge.
    if (!(radius_m > 0.0) || !std::isfinite(radius_m)) return 0.0;
    double lo = 0.0, hi = radius_m;
    for (int i = 0; i < 32; ++i) {
        const double mid = 0.5 * (lo + hi);
        const double e = std::clamp((radius_m - mid) / (0.25 * radius_m), 0.0, 1.0);
        if ((3.0 - 2.0 * e) * e * e > 0.1) lo = mid;
        else hi = mid;
    }
    return 0.5 * (lo + hi);
}

// Works out which way and how long to walk at 6 m/s to leave a drifting cell's rain. `ticks` is
// the time since the list step the cell belongs to, and `next` is the same cell one step later, if
// known. Gives nothing when the point is already outside the edge or 80 s of walking do not
// suffice.
std::optional<WalkOut> walk_out_of_cell(const ::weather::PackedStorm& cell, const ::weather::PackedStorm* next,
                                        std::uint32_t ticks, double x, double z) {
    constexpr double WALK_MPS = 6.0;
    constexpr double STEP_S = static_cast<double>(STEP_TICKS) / 64.0;
    const double s = static_cast<double>(ticks) / 64.0;
    // Packed speeds count quarters of a metre per second and packed radii 16 metres: 8 is 2 m/s
    // and 50 is 800 m.
    const double mx = cell.vx * 0.25, mz = cell.vz * 0.25;
    // The position relative to the cell's centre after its drift so far; what follows works in
    // this frame.
    const double px = x - (cell.x + mx * s), pz = z - (cell.z + mz * s);
    double radius = 16.0 * cell.radius;
    // The radius moves evenly towards the next step's: from 800 to 960 m, it is 880 at tick 960 of
    // 1920.
    if (next) radius += (16.0 * next->radius - radius) * (static_cast<double>(ticks) / static_cast<double>(STEP_TICKS));
    const double r = cell_rain_edge(radius);
    if (!(std::hypot(px, pz) < r)) return std::nullopt;
    const double u = next ? (cell_rain_edge(16.0 * next->radius) - r) / STEP_S : 0.0;
    // Ahead of the edge once the walk covers the offset left after the drift plus the growth.
    const auto out = [&](double v) { return WALK_MPS * v + std::hypot(px - v * mx, pz - v * mz) >= r + u * v; };
    std::optional<double> found;
    // Searches in half-second steps for the first time that works. In a still cell of constant
    // size with its edge at 700 m, a walker 400 m from the centre needs 300 m, so 50 s.
    for (int i = 0; i < 160 && !found; ++i)
        if (out(0.5 * i)) found = 0.5 * i;
    // The loop ends at 79.5 s, so the last allowed time is tested by itself.
    if (!found && out(80.0)) found = 80.0;
    if (!found) return std::nullopt;
    // The answer lies in the half second before the hit; 20 halvings narrow it while `hi` stays a
    // time at which the walker is out.
    double lo = std::max(*found - 0.5, 0.0), hi = *found;
    for (int i = 0; i < 20; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (out(mid)) hi = mid;
        else lo = mid;
    }
    // Walks straight away from where the centre would be relative to the start at that time, the
    // shortest way over the edge.
    double fx = px - hi * mx, fz = pz - hi * mz;
    if (fx == 0.0 && fz == 0.0) {
        // Standing on the centre: away from where the cell is heading, or +x for a still one.
        fx = mx == 0.0 && mz == 0.0 ? 1.0 : -mx;
        fz = mx == 0.0 && mz == 0.0 ? 0.0 : -mz;
    }
    const double len = std::hypot(fx, fz);
    // Yaw 0 faces -z, hence both signs: a walk towards +x gives minus a quarter turn.
    return WalkOut{std::atan2(-fx / len, -fz / len), hi};
}

// Hands the wind and the rain at the camera to whichever script runs, then sets the weather
// watch's heading once for the storm and shower roles. It has to run before the scripts in the
// same tick, or they would act on the previous tick's values.
void choose_watch_yaw(engine::World& w) {
    const auto* weather = w.get_resource<client::weather::Weather>();
    auto* any = w.get_resource_mut<ap::ScriptState>();
    if (weather && any) {
        any->wind = weather->wind ? ap::Xz{weather->wind->x, weather->wind->z} : ap::Xz{};
        any->feet_rain = weather->at_camera.rain;
    }
    ap::ScriptState* s = watch_state(w);
    const auto* me = w.get_resource<game::client_net::PredictedPlayer>();
    const auto* view = w.get_resource<game::mirror::WeatherView>();
    // A heading already set ends the search, so the choice is not revised as cells drift. While
    // something is missing the next tick tries again.
    if (!s || !weather || s->watch_yaw || !me || !view) return;
    const bool storm = s->watch_role == ap::WATCH_STORM;
    // The shower chooses its way out on the tick before it starts to walk.
    const bool shower = s->watch_role == ap::WATCH_SHOWER && s->watch_step == ap::WATCH_STEP_START &&
                        s->watch_tick >= SHOWER_CHOOSE_TICK;
    if (!storm && !shower) return;
    const std::uint64_t wtick = weather->tick;
    const std::uint64_t step = wtick / STEP_TICKS;
    if (step > std::numeric_limits<std::uint32_t>::max()) return;
    const auto list_of = [&](std::uint64_t k) -> const game::mirror::ReceivedStorms* {
        const auto it = std::find_if(view->storms.begin(), view->storms.end(),
                                     [&](const game::mirror::ReceivedStorms& r) { return r.step == k; });
        return it == view->storms.end() ? nullptr : &*it;
    };
    const game::mirror::ReceivedStorms* list = list_of(step);
    if (!list) return;
    // Weather tick 5000 is step 2 with 1160 ticks gone, or 18.125 s of drift since the list's
    // positions.
    const auto ticks = static_cast<std::uint32_t>(wtick - step * STEP_TICKS);
    const double into = static_cast<double>(ticks) / 64.0;
    const double px = me->current.pos.x, pz = me->current.pos.z;
    if (shower) {
        // The next step's list only gives each cell's growth; without it no cell grows.
        const game::mirror::ReceivedStorms* next = list_of(step + 1);
        std::optional<WalkOut> best;
        for (const ::weather::PackedStorm& cell : list->storms) {
            const ::weather::PackedStorm* twin =
                next ? ::weather::find_storm_by_id(next->storms, cell.id) : nullptr;
            const auto walk = walk_out_of_cell(cell, twin, ticks, px, pz);
            // Where cells overlap, the one that takes longest to leave decides the heading; on a
            // tie the later in the list wins.
            if (walk && (!best || walk->time_s >= best->time_s)) best = walk;
        }
        if (best) s->watch_yaw = static_cast<float>(best->yaw);
        return;
    }
    std::optional<std::pair<double, const ::weather::PackedStorm*>> best;
    for (const ::weather::PackedStorm& cell : list->storms) {
        if (cell.phase != MATURE_THUNDERSTORM) continue;
        // Distances are compared at the drifted position, not at the one stored for the start of
        // the step.
        const double x = cell.x + cell.vx * 0.25 * into, z = cell.z + cell.vz * 0.25 * into;
        const double d = std::hypot(x - px, z - pz);
        if (!best || d < best->first) best = std::pair{d, &cell};
    }
    if (!best) return;
    const ::weather::PackedStorm& cell = *best->second;
    const double dx = cell.x + cell.vx * 0.25 * into - px, dz = cell.z + cell.vz * 0.25 * into - pz;
    s->watch_yaw = static_cast<float>(std::atan2(-dx, -dz));
    // The report, the tower sampling in time_thunder and the contrast shots all look for this id;
    // without it the storm role fails.
    w.resource_mut<Counters>().faced_storm = cell.id;
}

// Latches the first tick on which it rains at the predicted position and announces it by chat,
// where another client's read_peer_onset can pick it up. The flag makes sure the line is sent
// once.
void weatherwatch_onset(engine::World& w) {
    ap::ScriptState* s = watch_state(w);
    const auto* view = w.get_resource<game::mirror::WeatherView>();
    const auto* me = w.get_resource<game::client_net::PredictedPlayer>();
    if (!s || !view || !me || s->onset_seen) return;
    // The weather clock: the storm lists' anchors carried to the newest predicted input.
    const auto tick = view->weather_tick_of(me->seq);
    if (!tick) return;
    const float rain = game::mirror::rain_at_view(*view, *tick, me->current.pos.x, me->current.pos.z);
    // The negated test also holds back on a NaN rain value.
    if (!(rain >= 0.5f)) return;
    s->onset_seen = true;
    s->onset_tick = *tick;
    w.send(game::protocol::chat::ChatSend{std::string(ONSET_PREFIX) + std::to_string(*tick)});
}

void read_peer_onset(engine::World& w) {
    const auto* me = w.get_resource<game::mirror::ServerWelcome>();
    auto& counters = w.resource_mut<Counters>();
    for (const game::protocol::chat::ChatMsg& m : w.read<game::protocol::chat::ChatMsg>()) {
        // Skips this client's own line, which would otherwise pass for the peer's and give a
        // difference of zero.
        if (me && m.from == me->player_id) continue;
        const auto tick = parse_onset_line(m.text);
        // The first readable onset is kept; later lines do not move it.
        if (tick && !counters.peer_onset_wtick) counters.peer_onset_wtick = *tick;
    }
}

// Gathers what time_thunder needs from the world. Parts that do not exist are passed on as
// missing, and time_thunder skips the steps that depend on them.
void check_thunder_timing(engine::World& w) {
    std::vector<game::mirror::StrikeSeen> strikes;
    for (const game::mirror::StrikeSeen& strike : w.read<game::mirror::StrikeSeen>()) strikes.push_back(strike);
    const auto* s = w.get_resource<ap::ScriptState>();
    const auto* weather = w.get_resource<client::weather::Weather>();
    const auto* me = w.get_resource<game::client_net::PredictedPlayer>();
    const auto* ear = w.get_resource<sound::Listener>();
    ThunderFrame f;
    f.strikes = strikes;
    if (ear) f.listener = ear->position;
    // Active from the script's first tick to the end of the 120 s window.
    f.active = s && s->kind == ap::ScriptKind::Weatherwatch && s->watch_tick != 0 &&
               static_cast<double>(s->watch_tick) / 64.0 <= static_cast<double>(WINDOW_S);
    if (weather) f.wtick = weather->tick;
    f.log = w.get_resource<sound::SoundLog>();
    if (me) f.player = std::array{me->current.pos.x, me->current.pos.z};
    f.towers = w.get_resource<client::weather::far::FarTowers>();
    time_thunder(w.resource_mut<Counters>(), f);
}

// Builds one frame's sample and passes it to weatherwatch_observe. Nothing is sampled until the
// script has ticked and both the weather and the predicted player exist.
void SampleWeatherwatch::operator()(engine::World& w) {
    const auto& mirror = w.resource<game::mirror::ClientWorld>();
    const auto* s = w.get_resource<ap::ScriptState>();
    const auto* weather = w.get_resource<client::weather::Weather>();
    const auto* me = w.get_resource<game::client_net::PredictedPlayer>();
    if (!s || s->kind != ap::ScriptKind::Weatherwatch || !weather || !me || s->watch_tick == 0) return;
    // The sun's height is read once and then held, so changes in the light figures come from the
    // weather and not from the sun moving. Without a sun resource 30 degrees is used.
    if (!sun_elevation_) {
        const auto* sun = w.get_resource<visuals::SunAngles>();
        sun_elevation_ = sun ? sun->elevation_deg : 30.0f;
    }
    const float h = *sun_elevation_;
    const auto& p = me->current;
    WatchSample x;
    x.wtick = weather->tick;
    x.x = p.pos.x;
    x.z = p.pos.z;
    x.speed = std::hypot(p.vel.x, p.vel.z);
    x.wind = weather->wind ? std::hypot(weather->wind->x, weather->wind->z) : 0.0f;
    const auto* stats = w.get_resource<game::mirror::ClientNetStats>();
    x.corrections = stats ? stats->corrections_gt_1cm : 0;
    // The glider must be open during one of the two gliding steps; anything else is 2, which
    // weatherwatch_observe leaves out.
    x.glide = p.glider_open && s->watch_step == ap::WATCH_STEP_GLIDE_DOWNWIND ? 0
              : p.glider_open && s->watch_step == ap::WATCH_STEP_GLIDE_UPWIND ? 1
                                                                               : 2;
    x.t = static_cast<float>(s->watch_tick) / 64.0f;
    x.rain = weather->at_camera.rain;
    x.wet = weather->at_camera.wet;
    const auto* cover = w.get_resource<clouds::CloudCover>();
    x.cover = cover ? cover->cover : weather->at_camera.cover;
    const auto* tau = w.get_resource<clouds::CloudTau>();
    x.cloud_tau = tau ? tau->value : 27.0f;
    const auto* drawn = w.get_resource<client::weather::rain::RainDraw>();
    const auto* quality = w.get_resource<client::weather::rain::RainQuality>();
    // The share of the quality setting's drop budget that was drawn, or 0 when there is no budget
    // to divide by.
    x.drops = drawn && quality && quality->drops > 0 ? static_cast<float>(drawn->drops) / static_cast<float>(quality->drops) : 0.0f;
    if (const auto* beds = w.get_resource<client::weather::sound::RainBeds>()) {
        // The bed the listener's shelter plays, at its crossfade weight and the rain's level.
        const float weight = beds->weights[std::min<std::size_t>(beds->shelter, 2)];
        // The sine is an equal-power crossfade: full weight at level 1 gives -12 dB, half weight
        // about -15. At zero weight the logarithm is minus infinity, which weatherwatch_observe
        // ignores.
        x.rain_db = 20.0f * std::log10(std::sin(weight * std::numbers::pi_v<float> / 2.0f) * beds->level) - 12.0f;
        x.rain_bed = beds->shelter;
    }
    if (s->watch_role == ap::WATCH_FIRERAIN) {
        if (const auto* burning = w.get_resource<fire::BurningCells>()) {
            for (const auto& [_, cells] : burning->chunks) {
                for (const fire::BurningCell& b : cells) {
                    const float dx = static_cast<float>(b.x) + 0.5f - p.pos.x, dz = static_cast<float>(b.z) + 0.5f - p.pos.z;
                    // Within 16 m measured on the ground, compared as squares; height does not
                    // matter.
                    if (dx * dx + dz * dz > 256.0f) continue;
                    bool covered = false;
                    // Looks up to 64 blocks above the fire for cover. Blocks the mirror does not
                    // hold are passed over, while leaves and ids outside the block table count as
                    // cover.
                    for (std::int32_t y = b.y + 1; y <= b.y + 64 && !covered; ++y) {
                        const auto id = mirror.block_at({b.x, y, b.z});
                        if (!id) continue;
                        covered = voxel_core::block_is_solid(*id) || *id == voxel_core::blocks::LEAVES ||
                                  *id == voxel_core::blocks::LEAVES_DRY || *id >= voxel_core::BLOCK_KIND_COUNT;
                    }
                    ++(covered ? x.fire_covered : x.fire_open);
                }
            }
        }
    }
    if (s->watch_step == ap::WATCH_STEP_CLIMB_DOWNWIND || s->watch_step == ap::WATCH_STEP_CLIMB_UPWIND) {
        const auto cell = [](float v) { return static_cast<std::int32_t>(std::floor(v)); };
        // The block row just above a player 1.8 m tall: feet at 64.2 give 66.05, so row 66.
        const std::int32_t y = cell(p.pos.y + 1.8f + 0.05f);
        x.head = 0;
        // The corners of the player's 0.6 m wide footprint, because a block over one corner is
        // enough to stop a climb. The first corner that is not air settles the code.
        const float corners[4][2] = {{-0.3f, -0.3f}, {-0.3f, 0.3f}, {0.3f, -0.3f}, {0.3f, 0.3f}};
        for (const auto& c : corners) {
            const auto id = mirror.block_at({cell(p.pos.x + c[0]), y, cell(p.pos.z + c[1])});
            if (!id) {
                x.head = 2;
                break;
            }
            if (*id != voxel_core::blocks::AIR) {
                x.head = 1;
                x.head_block = *id;
                break;
            }
        }
        x.y = p.pos.y;
        x.vy = p.vel.y;
    }
    auto& counters = w.resource_mut<Counters>();
    // Set once, when the load time becomes known: after 12 s of loading the stand starts at 18 s,
    // after 30 or more at 0.
    if (stats && stats->load_seconds && !counters.window_start_s)
        counters.window_start_s = std::max(0.0f, 30.0f - static_cast<float>(*stats->load_seconds));
    // Both values use the same sun height, so their ratio is the light taken by cloud.
    x.lux = visuals::sun_sky_illuminance(h, x.cover, x.cloud_tau);
    x.clear_lux = clear_lux(h);
    x.weather_cover = weather->at_camera.cover;
    x.tau = weather->at_camera.tau;
    x.walking_out = s->watch_step == ap::WATCH_STEP_WALK_OUT;
    weatherwatch_observe(counters, x);
}

// Waits for an exit request and writes the report in that frame, while the counters and the
// script's state can still be read.
void WriteWeatherwatchReport::operator()(engine::World& w) {
    if (done_) return;
    if (w.read<engine::AppExit>().empty()) return;
    // Set before the error exit below is sent, since that request would otherwise ask for a second
    // report.
    done_ = true;
    const auto& settings = w.resource<WeatherwatchSettings>();
    const base::json::Value report =
        weatherwatch_report(w.resource<Counters>(), settings.role, w.get_resource<ap::ScriptState>());
    engine::log::info("client::watch", "weatherwatch: {}", compact_text(report));
    if (settings.out) {
        // A failed write is logged, and the report's own verdict below is still applied.
        if (const base::Status written = write_watch_report(*settings.out, report); !written) {
            engine::log::error("client::watch", "weatherwatch: cannot write {}: {}", settings.out->string(), written.error().message);
        }
    }
    // A failed role fails the run, whatever exit asked for the report (--exit-after asks with 0).
    const base::json::Value* fail = report.find("fail");
    if (const std::string* why = fail ? fail->as_string() : nullptr) {
        engine::log::error("client::watch", "weatherwatch: failed: {}", *why);
        w.send(engine::AppExit::error(1));
    }
}

// Registers the resources and systems. The order given here matters: the heading and onset go
// before the scripts, and the sampling comes after the weather so that it sees this frame's
// values.
void WeatherwatchPlugin::build(engine::App& app) const {
    if (!settings) return;
    app.insert_resource(*settings);
    app.insert_resource(Counters{});
    app.add_systems(engine::Startup, engine::system("client::watch::weatherwatch::apply_weatherwatch_settings", apply_weatherwatch_settings));
    app.add_systems(engine::FixedUpdate,
                    engine::system("client::watch::weatherwatch::choose_watch_yaw", choose_watch_yaw).before_if_present(ap::RUN_SCRIPTS_SYSTEM));
    app.add_systems(engine::FixedUpdate,
                    engine::system("client::watch::weatherwatch::weatherwatch_onset", weatherwatch_onset).before_if_present(ap::RUN_SCRIPTS_SYSTEM));
    app.add_systems(engine::Update, engine::system("client::watch::weatherwatch::sample_weatherwatch", SampleWeatherwatch{})
                                        .after_if_present(client::weather::WEATHER_SYSTEMS));
    app.add_systems(engine::Update, engine::system("client::watch::weatherwatch::read_peer_onset", read_peer_onset));
    // After the frame's thunder is logged and its far towers are chosen.
    app.add_systems(engine::Update, engine::system(std::string(CHECK_THUNDER_TIMING), check_thunder_timing)
                                        .after_if_present(client::weather::WEATHER_SYSTEMS)
                                        .after_if_present(sound::SOUND_VOICES));
    if (settings->role == ap::WATCH_STORM) {
        // Thunder is matched against the sound log: without --sound-log it records in memory.
        // At start-up, since the game adds its sound after the watches.
        app.add_systems(engine::Startup, engine::system("client::watch::weatherwatch::enable_sound_log", [](engine::World& w) {
            if (auto* log = w.get_resource_mut<sound::SoundLog>()) log->record_in_memory();
        }));
        // The contrast state and its system exist for the storm role alone; the other roles take
        // no shots.
        app.init_resource<contrast::Contrast>();
        // After the thunder check, which samples the faced tower before the second shot empties
        // the towers.
        app.add_systems(engine::Update, engine::system(std::string(CAPTURE_STORM_CONTRAST), contrast::capture_storm_contrast)
                                            .after_if_present(client::weather::WEATHER_SYSTEMS)
                                            .after_if_present(sound::SOUND_VOICES)
                                            .after(CHECK_THUNDER_TIMING));
    }
    // After the last frame's times are taken, when a timed run takes them.
    app.add_systems(engine::Last, engine::system("client::watch::weatherwatch::write_weatherwatch_report", WriteWeatherwatchReport{})
                                      .after_if_present(FRAME_TIMES_CAPTURE));
}

}  // namespace client::watch::weatherwatch
