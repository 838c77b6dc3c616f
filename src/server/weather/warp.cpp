/*
 * Starts a world at a chosen moment of a survey by simulating that survey again up to the moment
 * and copying the result into the running weather. The area check and the warp derive their
 * parameters through the same function, so both judge the same area. The warp installs the weather
 * first, since that part can return an error, and only then sets the cloud seed, spawn, day clock
 * and hold. Without a weather simulation resource it sets everything but the hold.
 */
#include "server/weather/warp.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "engine/log.hpp"
#include "server/clock/day_clock.hpp"
#include "server/players/join.hpp"
#include "server/weather/sim.hpp"
#include "server/weather/survey/held.hpp"
#include "server/world/columns.hpp"
#include "server/world/world_rules.hpp"
#include "voxel_core/worldgen/worldgen.hpp"
#include "weather/survey/world.hpp"

namespace server::world_weather {

namespace {

namespace wx = weather;
namespace ws = weather::survey;

constexpr std::string_view TARGET = "server::weather";

ws::SurveyParams params_of(const input::WarpTarget& w) {
    ws::SurveyParams p;
    p.centre_x = w.centre_x;
    p.centre_z = w.centre_z;
    p.fraction = w.day_fraction;
    p.k0 = w.first_step;
    p.day_len_s = w.day_len_s;
    p.threads = w.processors == 0 ? 1 : w.processors;
    p.seed = w.seed;
    p.area_km = w.area_km;
    p.hours = w.hours;
    return p;
}

// Nothing in sim changes until the survey world has been built, so a returned error leaves it as
// it was.
std::expected<std::uint32_t, std::string> install_survey_weather(WeatherSim& sim, std::uint64_t seed,
                                                                 voxel_core::worldgen::WorldgenKind kind,
                                                                 const input::WarpTarget& warp) {
    auto survey = ws::build_survey_world(seed, kind, params_of(warp));
    if (!survey) return std::unexpected(survey.error());
    // One step covers 30 s and a partial step is dropped: start_s = 95 gives K = 3, and the
    // residents are touched at 90 s. A count above NO_STEP is capped so that the cast cannot cut
    // off its upper bits.
    const std::uint64_t steps = warp.start_s / 30;
    const std::uint32_t K = steps > wx::NO_STEP ? wx::NO_STEP : static_cast<std::uint32_t>(steps);
    while (survey->step < K) ws::step_survey(*survey, survey->params.threads);

    sim.wanted = survey->area.tiles;
    wx::touch_residents(sim.residents, sim.wanted, 30ull * K, sim.change);
    // Written key by key, so statics that sim already holds for other tiles stay.
    for (const auto& [key, statics] : survey->statics) sim.statics[key] = statics;
    // The survey's tiles run parallel to area.tiles, so one index picks both a key and its state.
    for (std::size_t i = 0; i < survey->area.tiles.size(); ++i) {
        const TileKey key = survey->area.tiles[i];
        const wx::TileStatics* statics = ws::find_tile_statics(*survey, key);
        // sim is already partly overwritten here, so the process ends rather than returning an
        // error over half-installed weather.
        if (!statics) {
            std::fputs("error: weather warp: a core tile has no statics\n", stderr);
            std::abort();
        }
        const wx::Cells packed = wx::pack_tile(survey->tiles[i].state, *statics);
        TileRecord record;
        wx::StepKeyPair frame;
        frame.step = K;
        frame.key = std::make_shared<const wx::StepKey>(wx::make_step_key(key.tx, key.tz, K, packed));
        // The slot is the step modulo 3, so K = 7 fills slot 1; the other slots of this new record
        // keep their defaults.
        record.frames[K % 3] = std::move(frame);
        record.state = std::make_shared<const wx::WeatherTile>(survey->tiles[i]);
        record.packed = std::make_shared<const wx::Cells>(packed);
        record.step = K;
        sim.tiles.insert_or_assign(key, std::move(record));
    }
    // The storms come with their id counter, so that storms born later continue the survey's
    // numbering. last_completed then agrees with the step stored in each tile record.
    sim.storms = survey->storms;
    sim.storms_evicted = survey->evicted;
    sim.next_storm_id = survey->next_storm_id;
    sim.last_completed = K;
    return K;
}

}  // namespace

std::expected<void, std::string> check_weather_warp_area(const input::WarpTarget& warp) {
    if (auto area = ws::survey_area_tiles(params_of(warp)); !area) return std::unexpected(area.error());
    return {};
}

std::expected<void, std::string> apply_weather_warp(engine::World& world, const input::WarpTarget& warp) {
    const auto* blocks = world.get_resource<world::World>();
    if (!blocks) {
        std::fputs("error: weather warp: no block world\n", stderr);
        std::abort();
    }
    const std::uint64_t seed = blocks->seed;
    const auto kind = blocks->generator_kind;
    const std::uint64_t s = warp.start_s;
    // Stays empty when there is no weather simulation, which later skips the hold and marks the
    // log line.
    std::optional<std::uint32_t> K;
    if (auto* sim = world.get_resource_mut<WeatherSim>()) {
        auto installed = install_survey_weather(*sim, seed, kind, warp);
        if (!installed) return std::unexpected(installed.error());
        K = *installed;
    }
    const std::int32_t h = voxel_core::worldgen::column_height(seed, kind, warp.x, warp.z);
    // The middle of the column, one above its height: column (10, -4) with height 70 gives (10.5,
    // 71, -3.5).
    const game::protocol::Vec3 spawn{static_cast<float>(warp.x) + 0.5f, static_cast<float>(h + 1),
                                     static_cast<float>(warp.z) + 0.5f};
    // Taken from start_s itself, not from the step's boundary: at 95 s the clock stands at 95 s
    // while the weather is that of 90 s. The hold below gets the same fraction as the clock.
    const double F = ws::survey_day_fraction(params_of(warp), static_cast<double>(s));
    world.insert_resource(CloudSeed{warp.seed});
    world.insert_resource(players::SpawnPoint{spawn});
    world.insert_resource(clock::start_clock(F, warp.day_len_s, false));
    if (K) world.insert_resource(survey::Held{64 * s, F});
    const std::uint64_t step = K ? *K : s / 30;
    engine::log::info(TARGET, "weather warp: {} at {} s (step {}), spawn ({}, {}, {}){}", input::warp_role_name(warp.role),
                      s, step, spawn.x, spawn.y, spawn.z, K ? "" : ", weather off");
    return {};
}

}  // namespace server::world_weather
