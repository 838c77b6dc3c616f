/*
 * Handles the weather calls of the developer bridge and computes the digest of the weather state.
 * weather_get reads a sample and changes nothing. weather_force and weather_storm each store one
 * override with a last step, in WeatherSim or in Lightning, where the weather code picks it up.
 * The handlers check their own parameters before they ask whether the weather is on, but `secs`
 * comes after that, because the end step is counted from the current one.
 */
#include "server/weather/dev_methods.hpp"

#include <cmath>
#include <string>

#include "base/hash.hpp"
#include "engine/log.hpp"
#include "server/clock/day_clock.hpp"
#include "server/weather/lightning.hpp"
#include "server/weather/query.hpp"
#include "server/weather/sim.hpp"

namespace server::world_weather {

namespace wx = weather;
using game::devbridge::BridgeError;
using game::devbridge::INVALID_PARAMS;
using game::devbridge::MethodResult;
using game::devbridge::refuse;

namespace {

constexpr std::string_view TARGET = "weather";
constexpr std::string_view OFF = "the weather is off; start the server with --weather on";
// The index doubles as the ForceKind value, so the order must match that enum. Indexes 2 and up
// are the wet kinds, which may carry a rain rate.
constexpr std::array<std::string_view, 4> KINDS = {"clear", "overcast", "rain", "shower"};

// JSON has no NaN or infinity, so such a value is sent as null.
base::json::Value number_or_null(float v) { return std::isfinite(v) ? base::json::Value(v) : base::json::Value(); }

// read_param has two layers: the outer result carries its own error, the inner optional is empty
// when the parameter is absent. Here absence is refused too.
std::expected<float, BridgeError> required(const game::devbridge::Params& p, std::string_view name,
                                           std::string_view unit) {
    auto v = game::devbridge::read_param(p, name, unit);
    if (!v) return std::unexpected(v.error());
    if (!*v) return refuse(INVALID_PARAMS, "`" + std::string(name) + "` is required" + std::string(unit));
    return **v;
}

// secs 0..=86400 (600 when absent) and until_k = k + LEAD + ceil(secs / 30).
std::expected<std::uint32_t, BridgeError> read_until(const game::devbridge::Params& p, std::uint32_t k) {
    auto secs = game::devbridge::read_param(p, "secs", " (s)");
    if (!secs) return std::unexpected(secs.error());
    const float s = secs->value_or(600.0f);
    // The negated test also refuses NaN, for which both comparisons are false.
    if (!(s >= 0.0f && s <= 86400.0f)) return refuse(INVALID_PARAMS, "`secs` must be 0..=86400");
    // A started step counts in full: 600 s gives 20 steps, 45 s gives 2, and 0 s gives none, which
    // leaves k + LEAD as the end.
    const auto steps = static_cast<std::uint32_t>(std::ceil(static_cast<double>(s) / 30.0));
    return wx::step_add(wx::step_add(k, wx::LEAD), steps);
}

bool weather_on(const engine::World& world) { return world.get_resource<WeatherSim>() != nullptr; }

// Needs the WeatherTick resource, so the callers here first make sure that WeatherSim exists.
std::uint64_t wtick_now(const engine::World& world) { return world.resource<clock::WeatherTick>().value; }

}  // namespace

MethodResult weather_get(engine::World& world, const base::json::Value& params) {
    auto p = game::devbridge::require_params_object(params, {"x", "z"});
    if (!p) return std::unexpected(p.error());
    auto x = required(*p, "x", " (world m)");
    if (!x) return std::unexpected(x.error());
    auto z = required(*p, "z", " (world m)");
    if (!z) return std::unexpected(z.error());
    if (!weather_on(world)) return refuse(game::devbridge::REFUSED, std::string(OFF));
    const auto& sim = world.resource<WeatherSim>();
    const std::uint64_t wtick = wtick_now(world);
    const std::uint32_t k = wx::step_of_tick(wtick);
    const wx::W w = weather_at(sim, world.resource<WeatherNet>(), *x, *z, wtick);
    // Cells are 1000 m wide. Rounding down rather than towards zero puts 1500 in cell 1 and -1 in
    // cell -1, so cell 0 is not twice as wide as the others.
    const auto cell = [](float v) { return base::saturating_cast<std::int32_t>(std::floor(static_cast<double>(v) / 1000.0)); };
    const auto record = sim.tiles.find(wx::tile_of_cell(cell(*x), cell(*z)));
    // True when the tile's record exists and also has a full key for this very step; a record with
    // other steps alone does not count.
    const bool held = record != sim.tiles.end() && record->second.full_key(k) != nullptr;
    base::json::Value v = base::json::Value::object();
    v.set("wtick", wtick);
    v.set("k", k);
    v.set("cover", number_or_null(w.cover));
    v.set("tau", number_or_null(w.tau));
    v.set("rain", number_or_null(w.rain));
    v.set("temp", number_or_null(w.temp));
    base::json::Value wind = base::json::Value::array();
    wind.push_back(number_or_null(w.wind_u));
    wind.push_back(number_or_null(w.wind_v));
    v.set("wind", std::move(wind));
    v.set("wet", number_or_null(w.wet));
    v.set("held", held);
    v.set("force", sim.force ? base::json::Value(KINDS[static_cast<std::size_t>(sim.force->kind)]) : base::json::Value());
    return v;
}

MethodResult weather_force(engine::World& world, const base::json::Value& params) {
    auto p = game::devbridge::require_params_object(params, {"kind", "mm_h", "secs"});
    if (!p) return std::unexpected(p.error());
    const base::json::Value* kind_value = p->find("kind");
    std::optional<std::size_t> kind;
    // A missing, non-string or unknown kind leaves `kind` empty, so the one refusal below covers
    // all three.
    if (kind_value && kind_value->is_string()) {
        for (std::size_t i = 0; i < KINDS.size(); ++i)
            if (*kind_value->as_string() == KINDS[i]) kind = i;
    }
    if (!kind) return refuse(INVALID_PARAMS, "`kind` must be clear, overcast, rain or shower");
    const bool wet_kind = *kind >= 2;
    auto mm_h = game::devbridge::read_param(*p, "mm_h", " (mm/h)");
    if (!mm_h) return std::unexpected(mm_h.error());
    // A rate given for a dry kind is refused rather than dropped in silence, and the negated range
    // refuses NaN as well.
    if (*mm_h && (!wet_kind || !(**mm_h >= 0.1f && **mm_h <= 100.0f)))
        return refuse(INVALID_PARAMS, "`mm_h` is 0.1..=100 mm/h, for rain or shower only");
    if (!weather_on(world)) return refuse(game::devbridge::REFUSED, std::string(OFF));
    const std::uint32_t k = world.resource<WeatherClock>().k;
    auto until = read_until(*p, k);
    if (!until) return std::unexpected(until.error());
    // Without mm_h rain gets 2 mm/h, a shower 15, and the dry kinds 0.
    const float rate = mm_h->value_or(*kind == 2 ? 2.0f : (*kind == 3 ? 15.0f : 0.0f));
    // There is one slot, so a new force replaces the earlier one, its end step included.
    world.resource_mut<WeatherSim>().force = wx::WeatherForce{static_cast<wx::ForceKind>(*kind), rate, *until};
    engine::log::info(TARGET, "weather.force {} {} mm/h up to step {} (now {})", KINDS[*kind], rate, *until, k);
    base::json::Value v = base::json::Value::object();
    v.set("kind", KINDS[*kind]);
    v.set("mm_h", number_or_null(rate));
    v.set("until_k", *until);
    return v;
}

MethodResult weather_storm(engine::World& world, const base::json::Value& params) {
    auto p = game::devbridge::require_params_object(params, {"x", "z", "radius", "secs"});
    if (!p) return std::unexpected(p.error());
    auto x = required(*p, "x", " (world m)");
    if (!x) return std::unexpected(x.error());
    auto z = required(*p, "z", " (world m)");
    if (!z) return std::unexpected(z.error());
    auto radius = game::devbridge::read_param(*p, "radius", " (m)");
    if (!radius) return std::unexpected(radius.error());
    const float r = radius->value_or(48.0f);
    // NaN fails this negated range too, so the stored radius is a finite number.
    if (!(r >= 16.0f && r <= 4080.0f)) return refuse(INVALID_PARAMS, "`radius` must be 16..=4080 m");
    if (!weather_on(world)) return refuse(game::devbridge::REFUSED, std::string(OFF));
    const std::uint32_t k = world.resource<WeatherClock>().k;
    auto until = read_until(*p, k);
    if (!until) return std::unexpected(until.error());
    // One laboratory storm at a time: a second call moves it. The strikes are drawn from it as
    // long as until_k is not behind the completed step.
    world.resource_mut<Lightning>().dev_storm = DevStorm{*x, *z, r, *until};
    engine::log::info(TARGET, "weather.storm at ({}, {}) radius {} m up to step {} (now {})", *x, *z, r, *until, k);
    base::json::Value v = base::json::Value::object();
    v.set("id", wx::DEV_STORM_ID);
    v.set("radius", number_or_null(r));
    v.set("until_k", *until);
    return v;
}

namespace {

// The help texts repeat the limits and defaults of the handlers above as plain text, so a changed
// range or default has to be changed in both places.
constexpr game::devbridge::MethodRecord WEATHER[] = {
    {"weather.get", weather_get,
     "{x, z} -> {wtick, k, cover, tau, rain, temp, wind: [u, v], wet, held, force}: W at world (x, z) m now, the "
     "area's storms included; held: tile has S_k; force: kind or null",
     R"({"x": 8, "z": 8})", false},
    {"weather.force", weather_force,
     "{kind: clear|overcast|rain|shower, mm_h?, secs?} -> {kind, mm_h, until_k}: steps from 90 s on up to until_k = k "
     "+ LEAD + secs/30 get overcast tau 27, rain|shower tau 150 at mm_h 0.1..=100 (2|15); secs 0..=86400 (600; 0 "
     "ends)",
     R"({"kind": "rain"})", true},
    {"weather.storm", weather_storm,
     "{x, z, radius?, secs?} -> {id, radius, until_k}: a still mature thunderstorm (strength 1, top Y1400) at world "
     "(x, z) m, radius 16..=4080 m (48); in the steps joined from 60-90 s on up to until_k = k + LEAD + secs/30 it "
     "strikes and is in the storm list (W's and clients': its cloud: tau ~1000 within 0.98 radius, rain 40 mm/h "
     "within 0.75); lab only: it is appended to the storm lists clients receive, not to the sim's cells, so the "
     "server's physics does not wet or cool the ground under it; secs 0..=86400 (600; 0 ends)",
     R"({"x": 8000, "z": 8000})", true},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const game::devbridge::MethodRecord> weather_methods(bool on) {
    if (!on) return {};
    return WEATHER;
}

std::optional<std::uint64_t> hash_weather_state(const engine::World& world) {
    const auto* sim = world.get_resource<WeatherSim>();
    if (!sim) return std::nullopt;
    const std::uint32_t k = wx::step_of_tick(wtick_now(world));
    // The bytes are taken out by shifts, lowest first, so the digest does not depend on the
    // machine's byte order.
    std::uint8_t le[4] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                          static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 24)};
    std::uint64_t h = base::fnv1a64(std::span<const std::uint8_t>(le, 4));
    // Each hash starts from the one before, so the order of the tiles is part of the result. A
    // tile without a full key for step k adds nothing, and with no such keys the digest is that of
    // k alone.
    for (const auto& [key, record] : sim->tiles)
        if (const wx::StepKey* full = record.full_key(k)) h = base::fnv1a64(full->bytes(), h);
    return h;
}

}  // namespace server::world_weather
