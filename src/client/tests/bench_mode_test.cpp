/*
 * Checks benchmark runs from the command line to the systems that make the load. Arguments are
 * parsed, planned by app::plan_run and turned by bench_request into a request, from which
 * build_benchmark_app assembles plugins, resources and systems; a refused option ends the chain
 * with a message compared word for word. The apps are built but not run. The last tests go without
 * that assembly: they call the destruction and fire steps directly on a small world, set the clock
 * by hand and read the messages sent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/app/entry.hpp"
#include "client/app/options.hpp"
#include "client/bench_mode/bench_app.hpp"
#include "client/bench_mode/staging.hpp"
#include "client/clouds/cover.hpp"
#include "client/clouds/params.hpp"
#include "client/clouds/plugin.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound_feeds/sound_feeds.hpp"
#include "client/weather/far_render.hpp"
#include "engine/app.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/chunk.hpp"

namespace client::bench_mode::bench_mode_test {
namespace {

using bench_kinds::BenchCamera;
using Args = std::vector<std::string_view>;

// Uses EXPECT because ASSERT needs a function returning void. After a failed parse the caller gets
// empty arguments, so the test goes on to report a failure instead of reading a value that is not
// there.
game::cli::ParsedArgs parsed(const Args& args) {
    auto p = game::cli::parse_arguments(app::client_command_line(), args);
    EXPECT_TRUE(p.has_value());
    return p ? std::move(*p) : game::cli::ParsedArgs{};
}

TEST(BenchMode, EachKindFliesOverItsFixtureWithItsCamera) {
    struct Case {
        BenchmarkKind kind;
        WorldgenKind worldgen;
        std::uint8_t fixture, variant;
        std::string_view name;
        BenchCamera camera;
    };
    // The worldgen column picks the fixture in the World rows. Elsewhere the kind decides: Light
    // is given TerrainV5 and still gets fixture 2, terrain-v3, and Flythrough is given TerrainV3
    // and gets terrain-v2.
    const Case cases[] = {
        {BenchmarkKind::Flythrough, WorldgenKind::TerrainV3, 0, 0, "terrain-v2", BenchCamera::Path},
        {BenchmarkKind::Debris, WorldgenKind::TerrainV3, 0, 0, "terrain-v2", BenchCamera::Path},
        {BenchmarkKind::Water, WorldgenKind::TerrainV3, 10, 0, "lake", BenchCamera::Lake},
        {BenchmarkKind::Destruction, WorldgenKind::TerrainV3, 0, 0, "terrain-v2", BenchCamera::Path},
        {BenchmarkKind::World, WorldgenKind::TerrainV3, 2, 0, "terrain-v3", BenchCamera::Path},
        {BenchmarkKind::World, WorldgenKind::TerrainV4, 3, 0, "terrain-v4", BenchCamera::Path},
        {BenchmarkKind::World, WorldgenKind::TerrainV5, 4, 0, "terrain-v5", BenchCamera::Path},
        {BenchmarkKind::World, WorldgenKind::FlatRiver, 8, 0, "flat-river", BenchCamera::Path},
        {BenchmarkKind::Light, WorldgenKind::TerrainV5, 2, 0, "terrain-v3", BenchCamera::Path},
        {BenchmarkKind::Fire, WorldgenKind::TerrainV3, 17, 5, "fire-bench", BenchCamera::Fire},
        {BenchmarkKind::Players, WorldgenKind::TerrainV3, 10, 0, "lake", BenchCamera::Players},
        {BenchmarkKind::Creatures, WorldgenKind::TerrainV3, 6, 0, "flat", BenchCamera::Creatures},
        {BenchmarkKind::WeatherRain, WorldgenKind::TerrainV3, 6, 0, "flat", BenchCamera::Rain},
        {BenchmarkKind::WeatherStorm, WorldgenKind::TerrainV3, 6, 0, "flat", BenchCamera::Storm},
    };
    for (const Case& c : cases) {
        const BenchWorld w = bench_world(c.kind, c.worldgen);
        SCOPED_TRACE(std::string(bench_kind_name(c.kind)) + " " + std::string(c.name));
        EXPECT_EQ(w.fixture.kind, c.fixture);
        EXPECT_EQ(w.fixture.variant, c.variant);
        EXPECT_EQ(w.name, c.name);
        EXPECT_EQ(w.camera, c.camera);
    }
    // The kind's name is its command-line word, read back by the start-up.
    for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(BenchmarkKind::WeatherStorm); ++k)
        EXPECT_EQ(app::parse_benchmark_kind(bench_kind_name(static_cast<BenchmarkKind>(k))), static_cast<BenchmarkKind>(k));
}

TEST(BenchMode, TheFireSwitchesReachTheFireFeature) {
    const auto given = app::read_fire_switches(
        parsed({"--benchmark", "fire", "--fire-cells", "3000", "--fire-fuel", "wood", "--fire-at", "noon", "--fire-beyond", "16",
                "--fire-wind", "-0", "--fire-sync"}));
    ASSERT_TRUE(given.has_value()) << given.error();
    const fire::FireDebug d = fire_debug_of(*given);
    EXPECT_EQ(d.cells, 3000u);
    EXPECT_EQ(d.fuel, fire::FireFuel::Wood);
    EXPECT_EQ(d.at, fire::FireAt::Noon);
    EXPECT_EQ(d.beyond, 16);
    // The argument was "-0": a word starting with a dash has to be taken as the switch's value,
    // not as another switch. Negative zero compares equal to 0.0f.
    EXPECT_EQ(d.wind, 0.0f);
    EXPECT_TRUE(d.sync);
    const fire::FireDebug mixed = fire_debug_of(*app::read_fire_switches(parsed({"--benchmark", "fire", "--fire-fuel", "mixed"})));
    EXPECT_EQ(mixed.fuel, fire::FireFuel::Mixed);
    // A switch that was not given stays unset, so the fire feature can tell it from one given with
    // a value.
    EXPECT_FALSE(mixed.at.has_value());
    const fire::FireDebug none = fire_debug_of(*app::read_fire_switches(parsed({"--benchmark", "fire"})));
    EXPECT_FALSE(none.cells || none.fuel || none.at || none.beyond || none.wind || none.sync);
}

TEST(BenchMode, TheRequestCarriesThePlannedRun) {
    // The numbers all differ, so a value that ends up in the wrong field shows.
    const auto args = parsed({"--benchmark", "creatures", "--creature-count", "7", "--headless", "--resolution", "320x180",
                              "--bench-seconds", "5", "--frametime-out", "ft.json", "--seed", "9", "--horizon", "0"});
    const auto plan = app::plan_run(args, {});
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const auto r = bench_request(*plan, args);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->kind, BenchmarkKind::Creatures);
    EXPECT_EQ(r->creature_count, 7u);
    EXPECT_TRUE(r->headless);
    EXPECT_EQ(r->width, 320u);
    EXPECT_EQ(r->height, 180u);
    EXPECT_EQ(r->bench_seconds, 5u);
    EXPECT_EQ(r->seed, 9u);
    EXPECT_EQ(r->frametime_out, "ft.json");
    EXPECT_EQ(r->graphics.settings.horizon_m, 0);
    // The --horizon option changes one setting and leaves the name of the graphics preset as it
    // was.
    EXPECT_EQ(r->graphics.settings.name, "raster-high");
}

// The start-up's plan and the benchmark's request from one command line, or the line it stops with.
std::expected<BenchRequest, std::string> request_of(const Args& args) {
    const auto p = parsed(args);
    const auto plan = app::plan_run(p, {});
    // The plan's error comes first: if both steps would refuse a command line, the caller sees the
    // message of the plan.
    if (!plan) return std::unexpected(plan.error());
    return bench_request(*plan, p);
}

TEST(BenchMode, TheCloudAndSoundOptionsReachTheRequestOrStopTheRun) {
    struct Case {
        std::string_view kind;
        Args options;
        std::string error;  // empty: accepted
        // Empty means the option was not given, which differs from a cover of 0: the row with
        // "--cloud-cover 0" must yield 0.0f. Rows expecting an error leave it out, as it is not
        // compared for them.
        std::optional<float> cover;
        app::CloudStyle style = app::CloudStyle::Smooth;
        bool sound = false;
    };
    // NaN needs its own row because it compares false with everything, so a test for "below 0 or
    // above 1" alone would let it through. "half" fails earlier, while being read as a number,
    // hence the other message. A volume of 7 is refused even beside "--audio off": for the fire
    // kind the sound options are checked before off is acted on.
    const Case cases[] = {
        {"flythrough", {}, "", std::nullopt},
        {"flythrough", {"--cloud-cover", "0.25", "--cloud-style", "blocky"}, "", 0.25f, app::CloudStyle::Blocky},
        {"weather-rain", {"--cloud-cover", "0", "--cloud-style", "smooth"}, "", 0.0f},
        {"water", {"--cloud-cover", "1"}, "", 1.0f},
        {"water", {"--cloud-cover", "1.5"}, "--cloud-cover 1.5: expected 0 to 1"},
        {"water", {"--cloud-cover", "-0.01"}, "--cloud-cover -0.01: expected 0 to 1"},
        {"water", {"--cloud-cover", "NaN"}, "--cloud-cover NaN: expected 0 to 1"},
        {"water", {"--cloud-cover", "half"}, "--cloud-cover half: invalid float literal"},
        {"water", {"--cloud-style", "round"}, "--cloud-style round: expected smooth or blocky"},
        {"water", {"--moon", "off"}, "--moon goes with --scene"},
        // Only the fire kind reads the sound options, and only when --audio is given.
        {"fire", {}, "", std::nullopt},
        {"fire", {"--audio", "speakers"}, "", std::nullopt, app::CloudStyle::Smooth, true},
        {"fire", {"--audio", "off"}, "", std::nullopt},
        {"fire", {"--audio", "loud"}, "--audio loud: expected off, speakers, headphones or mono"},
        {"fire", {"--audio", "off", "--volume", "7"}, "--volume 7: expected 0..1"},
        {"water", {"--audio", "speakers"}, "", std::nullopt},
        {"water", {"--audio", "loud"}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        // The options of the row go after a command line that is accepted by itself, as the first
        // row shows, so an error can come only from them.
        Args args{"--benchmark", c.kind, "--headless", "--frametime-out", "ft.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string line;
        for (std::string_view a : args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        const auto r = request_of(args);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->clouds.cover, c.cover);
        EXPECT_EQ(r->clouds.style, c.style);
        // Sound is present only where the fire kind was given an output other than off; with
        // "--audio off" the request holds no audio at all, not a muted one.
        EXPECT_EQ(r->audio.has_value(), c.sound);
    }
    const auto mono = request_of({"--benchmark", "fire", "--headless", "--frametime-out", "ft.json", "--audio", "mono",
                                  "--volume", "0.5", "--sound-log", "sound.jsonl"});
    ASSERT_TRUE(mono.has_value()) << mono.error();
    ASSERT_TRUE(mono->audio.has_value());
    EXPECT_TRUE(mono->audio->mono);
    // 0.5 has an exact float form, so plain equality is enough.
    EXPECT_EQ(mono->audio->volume, 0.5f);
    EXPECT_EQ(mono->audio->sound_log, std::filesystem::path("sound.jsonl"));
}

// The fire kind builds no sound with "--audio off", so a log asked for beside it is never
// written: the run says so rather than ending well without it.
TEST(BenchMode, TheFireKindNamesALogThatAudioOffLeavesUnwritten) {
    // The last row has no log to lose, so off alone must stay silent, as must a log that will be
    // written.
    const struct {
        Args options;
        std::string warning;
    } cases[] = {
        {{"--audio", "off", "--sound-log", "s.jsonl"}, "warning: --sound-log s.jsonl is not written with --audio off\n"},
        {{"--audio", "mono", "--sound-log", "s.jsonl"}, ""},
        {{"--audio", "off"}, ""},
    };
    for (const auto& c : cases) {
        Args args{"--benchmark", "fire", "--headless", "--frametime-out", "ft.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ::testing::internal::CaptureStderr();
        // Capturing covers just this call, so the warning has to be printed while the request is
        // made, before an app exists.
        const auto r = request_of(args);
        // The capture is ended before the ASSERT below: leaving the test with it still open would
        // make the next capture abort the test program.
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(said, c.warning) << c.options.size() << " options";
    }
}

TEST(BenchMode, EveryKindAssemblesTheCloudOptionsAndOnlyTheFireKindAsksForSoundHearsIt) {
    struct Case {
        std::string_view kind;
        bool audio;   // --audio speakers given
        bool sounds;  // the sound engine, its listener and its feeds are built
    };
    // The fire kind has two rows, with and without --audio, to show that it builds no sound unless
    // asked. The other kinds are given --audio speakers and must ignore it.
    const Case cases[] = {
        {"flythrough", true, false}, {"debris", true, false},        {"water", true, false},
        {"destruction", true, false}, {"world", true, false},        {"light", true, false},
        {"fire", true, true},         {"fire", false, false},        {"players", true, false},
        {"creatures", true, false},   {"weather-rain", true, false}, {"weather-storm", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.audio ? " --audio speakers" : ""));
        Args args{"--benchmark", c.kind, "--headless", "--resolution", "64x36", "--frametime-out", "ft.json",
                  "--horizon", "0", "--cloud-style", "blocky", "--cloud-cover", "0.75"};
        if (c.audio) args.insert(args.end(), {"--audio", "speakers"});
        auto request = request_of(args);
        ASSERT_TRUE(request.has_value()) << request.error();
        // The machine readings are handed over empty, as nothing compared here depends on them.
        request->machine = frametime::MachineReadings{{}, {}, {}};
        const std::unique_ptr<engine::App> app = build_benchmark_app(*request);
        const engine::World& w = app->world();
        // Plugins are looked up by the name they report themselves, so renaming one does not break
        // this check.
        EXPECT_TRUE(app->is_added(clouds::CloudsPlugin{}.name()));
        // ASSERT here and for the cover, because the line after each reads the resource.
        ASSERT_TRUE(w.has_resource<clouds::CloudStyle>());
        EXPECT_EQ(w.resource<clouds::CloudStyle>(), clouds::CloudStyle::Blocky);
        ASSERT_TRUE(w.has_resource<clouds::FixedCloudCover>());
        EXPECT_EQ(w.resource<clouds::FixedCloudCover>().value, 0.75f);

        // Plugin, feeds, listener and both systems are compared with the same flag, so sound is
        // either there as a whole or absent as a whole; a half-built one fails.
        EXPECT_EQ(app->is_added(sound::SoundPlugin{}.name()), c.sounds);
        EXPECT_EQ(app->is_added(sound_feeds::SoundFeedsPlugin{}.name()), c.sounds);
        EXPECT_EQ(w.has_resource<sound::Listener>(), c.sounds);
        // Systems are found by their full name as text, so renaming or moving one needs the same
        // change here and in the line below.
        EXPECT_EQ(app->schedule(engine::Update).contains("client::sound::follow_listener"), c.sounds);
        EXPECT_EQ(app->schedule(engine::PostUpdate).contains("client::sound_feeds::publish_sound_span"), c.sounds);
    }
    // Without the options the clouds are smooth and follow their own cover.
    auto plain = request_of({"--benchmark", "water", "--headless", "--resolution", "64x36", "--frametime-out", "ft.json"});
    ASSERT_TRUE(plain.has_value()) << plain.error();
    plain->machine = frametime::MachineReadings{{}, {}, {}};
    const std::unique_ptr<engine::App> app = build_benchmark_app(*plain);
    EXPECT_EQ(app->world().resource<clouds::CloudStyle>(), clouds::CloudStyle::Smooth);
    EXPECT_FALSE(app->world().has_resource<clouds::FixedCloudCover>());
}

TEST(BenchMode, TheStormKindsFarTowersAreLitByTheCloudsItBuilds) {
    // The far towers draw only under the clouds' key light, so without the clouds the storm's
    // far_ms had nothing to measure.
    const auto args = parsed({"--benchmark", "weather-storm", "--headless", "--resolution", "64x36", "--frametime-out", "ft.json"});
    const auto plan = app::plan_run(args, {});
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const auto request = bench_request(*plan, args);
    ASSERT_TRUE(request.has_value()) << request.error();
    const std::unique_ptr<engine::App> app = build_benchmark_app(*request);
    EXPECT_TRUE(app->is_added(clouds::CloudsPlugin{}.name()));
    EXPECT_TRUE(app->schedule(engine::PostUpdate).contains("client::benchmark::share_cloud_light"));
    engine::World& w = app->world();
    ASSERT_TRUE(w.has_resource<weather::far::FarLight>());
    // The resource must exist from the start with its default value; share_cloud_light fills it in
    // later.
    EXPECT_EQ(w.resource<weather::far::FarLight>(), weather::far::FarLight{}) << "dark until the clouds have their light";
    clouds::CloudParams p;
    p.light_dir = glm::vec4(0.3f, 0.8f, 0.5f, 0.0f);
    p.light_color = glm::vec4(1.0f, 0.9f, 0.8f, 0.7f);
    p.sky_ambient = glm::vec4(0.2f, 0.3f, 0.5f, 1.0f);
    // Only the z part goes across, as the 0.25 that ends the expected FarLight. The other parts
    // are 1, 2 and 0, so picking the wrong one would show.
    p.fine_wind = glm::vec4(1.0f, 2.0f, 0.25f, 0.0f);
    w.resource_mut<clouds::CloudParams>() = p;
    // Called directly instead of through its schedule, so no other system can change the
    // parameters between the write above and the comparison below.
    clouds::share_cloud_light(w);
    EXPECT_EQ(w.resource<weather::far::FarLight>(), (weather::far::FarLight{p.light_dir, p.light_color, p.sky_ambient, 0.25f}));
}

// The systems' world: the mirror, the message queues the staged loads write into and the
// real-time clock they read.
struct StagedWorld {
    engine::App app;
    // One cursor for each message type, remembering how far that queue has been read.
    engine::MessageCursor events = 0, broken = 0, fx = 0;

    // The queues, the mirror and the clock have to exist before a step runs, since the steps write
    // to the first and read the others.
    StagedWorld() {
        app.add_message<game::mirror::ChunkEvent>();
        app.add_message<game::mirror::BlockBroken>();
        app.add_message<game::mirror::FxEvent>();
        app.insert_resource(game::mirror::ClientWorld{});
        app.insert_resource(engine::RealTime{engine::Instant{}});
    }
    engine::World& w() { return app.world(); }
    // Sets the time since the start and does not add to it, so a test names each moment outright.
    void at(double s) { w().resource_mut<engine::RealTime>().elapsed = std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(s)); }
    // Returns copies of the messages sent since the last read with the same cursor and moves the
    // cursor past them. An empty result therefore means that nothing new was sent, not that the
    // queue is empty.
    template <typename T>
    std::vector<T> read(engine::MessageCursor& cursor) {
        std::vector<T> out;
        for (const T& m : w().resource<engine::Messages<T>>().read(cursor)) out.push_back(m);
        return out;
    }
};

TEST(BenchMode, TheBlastStepDigsAndAnnouncesEachBlastOnce) {
    StagedWorld s;
    // One site on a chunk whose floor under the site is solid on its left half only.
    auto chunk = std::make_shared<voxel_core::Chunk>();
    // Seven rows of z by four columns of x make 28 solid blocks. A blast at x = 10 covers x from 7
    // to 13, so the remaining three columns are air. The layer y = 63 lies in chunk 1 on the y
    // axis, as 63 / 32 rounds down to 1.
    for (std::int32_t z = 17; z <= 23; ++z)
        for (std::int32_t x = 7; x <= 10; ++x) (void)voxel_core::chunk_set_block(*chunk, voxel_core::local_pos_of({x, 63, z}), 1);
    s.w().resource_mut<game::mirror::ClientWorld>().insert_chunk({0, 1, 0}, chunk);
    // One site, no extra cells, a blast every 2 seconds, and digging turned on so that later
    // blasts go deeper.
    s.w().insert_resource(bench_kinds::make_bench_fixture({{10, 64, 20}}, {}, 2.0f, true));
    s.w().insert_resource(bench_kinds::BlastMessages{});
    s.at(0.0);
    destruction_bench_step(s.w());
    EXPECT_EQ(s.read<game::mirror::ChunkEvent>(s.events).size(), 28u);  // the solid cells only
    const auto broken = s.read<game::mirror::BlockBroken>(s.broken);
    // All 7 * 7 = 49 cells of the layer are announced as broken, air included, while chunk events
    // above come only from the 28 cells that changed.
    EXPECT_EQ(broken.size(), 49u);
    const auto fx = s.read<game::mirror::FxEvent>(s.fx);
    ASSERT_EQ(fx.size(), 1u);
    // The effect is sent once for the whole blast, at the middle of the layer, one block below the
    // site.
    EXPECT_EQ(fx[0].pos, (bench_kinds::BlockPos{10, 63, 20}));
    EXPECT_EQ(s.w().resource<game::mirror::ClientWorld>().block_at({7, 63, 20}), 0);
    // The same interval sends nothing more; the next one digs a layer deeper, into air.
    s.at(1.9);
    // Time 1.9 is still in interval 0, as 1.9 / 2 rounds down to 0; 2.0 is the first moment of
    // interval 1.
    destruction_bench_step(s.w());
    EXPECT_TRUE(s.read<game::mirror::BlockBroken>(s.broken).empty());
    s.at(2.0);
    destruction_bench_step(s.w());
    EXPECT_EQ(s.read<game::mirror::BlockBroken>(s.broken).size(), 49u);
    // The second layer, y = 62, holds no blocks, so nothing in the chunk changes although the
    // blast is still announced in full.
    EXPECT_TRUE(s.read<game::mirror::ChunkEvent>(s.events).empty());
}

TEST(BenchMode, TheFireIsStampedOnceAChunkAndChurnedEveryTwoSeconds) {
    StagedWorld s;
    bench_kinds::FireBenchStage stage = bench_kinds::fire_bench_stage(nullptr);
    auto& world = s.w().resource_mut<game::mirror::ClientWorld>();
    // Loads an empty chunk at each place the bench uses, so a single stamp call can reach them
    // all.
    for (const bench_kinds::FireBenchChunk& c : stage.bench.chunks) world.insert_chunk(c.pos, std::make_shared<voxel_core::Chunk>());
    // Counted before the bench is moved into the world, since a moved-from list may be empty.
    const std::size_t chunks = stage.bench.chunks.size();
    s.w().insert_resource(std::move(stage.bench));
    s.at(0.5);
    fire_bench_stamp_system(s.w());
    // Run before its first interval ends, the churn must send nothing: the count below allows for
    // one event a chunk from the stamp and no more.
    fire_bench_churn_system(s.w());
    const auto stamped = s.read<game::mirror::ChunkEvent>(s.events);
    EXPECT_EQ(stamped.size(), chunks);
    for (const auto& e : stamped) EXPECT_EQ(e.kind, game::mirror::ChunkEventKind::Changed);
    // Chunks already stamped are remembered, so a repeated call does not send them again.
    fire_bench_stamp_system(s.w());
    EXPECT_TRUE(s.read<game::mirror::ChunkEvent>(s.events).empty());
    // Looks up both resources anew at each call, so it counts the fire blocks as they are now,
    // over the cells the bench currently lists.
    const auto burning = [&] {
        std::size_t n = 0;
        for (const bench_kinds::BlockPos& p : s.w().resource<bench_kinds::FireBench>().cells)
            n += s.w().resource<game::mirror::ClientWorld>().block_at(p) == bench_kinds::BLOCK_FIRE;
        return n;
    };
    EXPECT_EQ(burning(), bench_kinds::FIRE_BENCH_CELLS);
    s.at(2.0);
    fire_bench_churn_system(s.w());
    const auto churned = s.read<game::mirror::ChunkEvent>(s.events);
    EXPECT_FALSE(churned.empty());
    // The churn marks its chunks SoftChanged where the stamp used Changed, so receivers can tell
    // the two loads apart.
    for (const auto& e : churned) EXPECT_EQ(e.kind, game::mirror::ChunkEventKind::SoftChanged);
    // The load stays constant: after a churn the listed cells all burn again, so timings before
    // and after it compare like with like.
    EXPECT_EQ(burning(), bench_kinds::FIRE_BENCH_CELLS);
    // 3.9 still belongs to the interval that began at 2.0; the next churn is due at 4.0.
    s.at(3.9);
    fire_bench_churn_system(s.w());
    EXPECT_TRUE(s.read<game::mirror::ChunkEvent>(s.events).empty());
}

}  // namespace
}  // namespace client::bench_mode::bench_mode_test
