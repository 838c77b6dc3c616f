/*
 * Simulates weather around the world's spawn point and reduces it to belt rows, a global row and
 * the role hits found. The request is checked and turned into parameters, then one loop steps the
 * world, takes a snapshot, adds the samples to the statistics and searches the ring for roles
 * still open. The snapshot has to come before the other two, because both read what it leaves
 * behind.
 */
#include "server/weather/survey/run.hpp"

#include <limits>

#include <fmt/format.h>

#include "voxel_core/worldgen/spawn.hpp"
#include "weather/survey/snapshot.hpp"

namespace server::world_weather::survey {

namespace ws = weather::survey;

std::expected<SurveyResult, std::string> run_weather_survey(const SurveyRequest& rq) {
    if (rq.seed > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("--seed {}: the weather's seed is 32-bit", rq.seed));
    const voxel_core::worldgen::SpawnPoint spawn = voxel_core::worldgen::find_spawn_point(rq.seed, rq.kind);
    ws::SurveyParams params;
    params.centre_x = spawn.x;
    params.centre_z = spawn.z;
    params.threads = rq.threads == 0 ? 1 : rq.threads;
    params.seed = static_cast<std::uint32_t>(rq.seed);
    params.area_km = rq.area_km;
    params.hours = rq.hours;
    // Widened to 64 bits before multiplying, so a large hour count cannot wrap in 32 bits and slip
    // past the range check.
    const std::uint64_t steps = std::uint64_t{rq.hours} * ws::STEPS_PER_HOUR;
    if (steps == 0 || steps > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(fmt::format("--hours {}: at least 1", rq.hours));
    auto world = ws::build_survey_world(rq.seed, rq.kind, params);
    if (!world) return std::unexpected(world.error());

    ws::belts::SurveyStats stats = ws::belts::classify_cells(*world, steps);
    RoleSearch search = init_role_search(*world);
    ws::SnapshotRing ring = ws::new_snapshot_ring(world->area);
    std::vector<ws::SurveySample> samples;
    ws::take_survey_snapshot(ring, *world, samples);
    const ground::Generator gen{rq.seed, rq.kind};
    for (std::uint64_t done = 0; done < steps; ++done) {
        ws::step_survey(*world, params.threads);
        ws::take_survey_snapshot(ring, *world, samples);
        ws::belts::accumulate_survey_step(stats, *world, samples);
        // The search looks two steps back: with k0 = 0 the first call comes at step 3 and examines
        // step 1. Once no role is open it is skipped, while the statistics run on to the last
        // step.
        if (world->step >= params.k0 + 3 && any_role_open(search)) evaluate_roles(search, ring, gen, world->step);
    }
    SurveyResult result;
    result.params = params;
    result.belts = ws::belts::belt_results(stats);
    result.global = ws::belts::global_results(stats, world->evicted);
    for (std::size_t i = 0; i < ROLE_COUNT; ++i)
        if (search.hits[i].state != 2) result.roles[i] = search.hits[i];
    return result;
}

}  // namespace server::world_weather::survey
