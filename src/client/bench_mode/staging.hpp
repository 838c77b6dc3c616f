#pragma once
// The benchmark kinds' staged loads as systems of the run: each adds the resources and the
// start-up and per-frame systems that feed one kind's load into the world mirror and the views,
// from the pure stages of bench_kinds.
#include <cstdint>
#include <vector>

#include "client/bench_kinds/destruction.hpp"
#include "client/bench_kinds/fire_bench.hpp"
#include "client/shell/fly_path.hpp"
#include "engine/app.hpp"

namespace client::bench_mode {

// The 128 debris bodies along the path, the moving ones spinning and bobbing.
void add_debris_bench(engine::App& app, std::uint64_t seed, const shell::FlyPath& path);
// The effects, the fixture's blasts and hold, and one bobbing stone piece per position.
void add_destruction_bench(engine::App& app, bench_kinds::BenchFixture fixture, std::vector<bench_kinds::BlockPos> pieces);
// The fuel world stamped into the mirror as its chunks arrive, and the churn every 2 s.
void add_fire_bench(engine::App& app, bench_kinds::FireBenchStage stage);
// The planned herds spawned at start-up and their poses recorded as the server clock moves.
void add_creature_bench(engine::App& app, std::uint64_t seed, std::uint16_t count);
// The fixture weather view (with the storm arc for the storm kind), the GPU sample series and
// the figures added to the report at the end of the run.
void add_weather_bench(engine::App& app, bool storm, std::uint32_t far_max, std::uint32_t far_downscale);

// Systems, for tests.
void fire_bench_stamp_system(engine::World& world);
void fire_bench_churn_system(engine::World& world);
void destruction_bench_step(engine::World& world);
void destruction_bench_hold(engine::World& world);

}  // namespace client::bench_mode
