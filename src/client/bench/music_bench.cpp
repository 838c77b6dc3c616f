// The music: scores.json through the strict reader beside nlohmann-json's parser of the same
// bytes, the bank's load beside the bare read of its files, the director over 10 h of sound
// clock, one frame of the world's sound sources on full fixtures (p99 over 600 frames), and the
// whole music group of a frame beside an empty span in its place.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/fire/fire_state.hpp"
#include "client/sound/music_bank.hpp"
#include "client/sound/music_director.hpp"
#include "client/sound/music_player.hpp"
#include "client/sound/music_plugin.hpp"
#include "client/sound/plugin.hpp"
#include "client/sound/source_ambience.hpp"
#include "client/sound/source_debris.hpp"
#include "client/sound/source_fire.hpp"
#include "client/sound/source_foley.hpp"
#include "client/sound/source_water.hpp"
#include "client/sound/sources.hpp"
#include "client/sound_feeds/fire_pops.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/session.hpp"
#include "platform/asset_root.hpp"

namespace {

using namespace client::sound;
namespace fs = std::filesystem;

fs::path music_folder() { return platform::asset_root() / "music"; }

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void BM_ScoresStrictReader(benchmark::State& state) {
    const std::string text = read_all(music_folder() / "scores.json");
    for (auto _ : state) benchmark::DoNotOptimize(music::parse_scores(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScoresStrictReader)->Unit(benchmark::kMillisecond);

void BM_ScoresNlohmannFloor(benchmark::State& state) {
    const std::string text = read_all(music_folder() / "scores.json");
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScoresNlohmannFloor)->Unit(benchmark::kMillisecond);

void BM_MusicBankLoad(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(music::read_music_bank(music_folder()));
}
BENCHMARK(BM_MusicBankLoad)->Unit(benchmark::kMillisecond);

void BM_MusicBankFileBytesFloor(benchmark::State& state) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(music_folder())) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    for (auto _ : state) {
        std::size_t n = 0;
        for (const fs::path& p : files) n += read_all(p).size();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_MusicBankFileBytesFloor)->Unit(benchmark::kMillisecond);

// Ten hours of sound clock at 60 frames a second, frequent music, the listener moving between
// the surface and a cave now and then.
void BM_Director10Hours(benchmark::State& state) {
    const music::MusicBank loaded = music::read_music_bank(music_folder());
    music::MusicBank bank;
    bank.loaded = true;
    bank.pieces = loaded.pieces;
    for (auto _ : state) {
        music::Director d = music::Director::seeded(0x5EED50D0);
        music::MusicContext ctx;
        music::MusicSettings s;
        s.frequency = music::MusicFrequency::Frequent;
        std::uint64_t starts = 0;
        for (std::int64_t f = 0; f < 10LL * 3600 * 60; ++f) {
            const double now = static_cast<double>(f) / 60.0;
            ctx.cave = (f / 36000) % 3 == 1;
            const auto cue = music::director_pick(d, now, ctx, s, bank);
            starts += std::holds_alternative<music::StartCue>(cue) ? 1 : 0;
        }
        benchmark::DoNotOptimize(starts);
    }
}
BENCHMARK(BM_Director10Hours)->Unit(benchmark::kMillisecond)->Iterations(3);

SoundBank full_bank() {
    ManifestLoad load;
    for (SoundId id = 0; id < SOUND_ID_COUNT; ++id) {
        BankSlot slot;
        auto file = std::make_unique<audio::DecodedSample>();
        file->channels = 1;
        file->rate = 48000;
        file->frame_count = 4800;
        file->frames.assign(file->frame_count, 0.0F);
        slot.views.push_back({file->frames.data(), file->frame_count, 1, 48000});
        slot.files.push_back(std::move(file));
        slot.max_m = 200.0F;
        load.slots[id] = std::move(slot);
    }
    SoundBank bank;
    (void)bank.install(std::move(load));
    return bank;
}

// The burning cells under the 16 fires of the sources' frame, two layers of them from x 0 to 129,
// lighting one after another over the run's first 8 s, so the pops near the listener at the
// origin hold the 64 nearest of about 160 cells, with volleys among them.
client::fire::BurningCells pop_fixture() {
    client::fire::BurningCells cells;
    std::uint32_t k = 0;
    for (std::int32_t x = 0; x < 130; ++x) {
        for (std::int32_t y = 0; y < 2; ++y) {
            for (std::int32_t z = 10; z < 14; ++z, ++k) {
                client::fire::BurningCell c;
                c.x = x % 32, c.y = y, c.z = z;
                c.seed = client::fire::cell_seed(x, y, z);
                c.start = 0.02F * static_cast<float>(k % 500) - 2.0F;
                c.burnout = std::numeric_limits<float>::infinity();
                c.fuel = 3;
                cells.chunks[{x / 32, 0, 0}].push_back(c);
                ++cells.total;
            }
        }
    }
    return cells;
}

// One frame of every world source on full fixtures: ambience and water over a full grid (a new
// build every 15 frames), 16 fire tracks at 150 grains a second, the fire's pops (a new search
// every 15 frames), 256 debris bodies falling, 32 remote walkers and 256 fuses; the p99 of 600
// frames beside the requests' bare copy, and the pops' own share (pops_us_p99).
void BM_SourcesFrameP99(benchmark::State& state) {
    const SoundBank bank = full_bank();
    ListenGrid grid;
    grid.builds = 1;
    for (std::size_t i = 0; i < GRID_CELLS; ++i) {
        ListenCell& c = grid.cells_a[i];
        c.x = static_cast<std::int32_t>(i % 16) * 4 - 30;
        c.z = static_cast<std::int32_t>(i / 16) * 4 - 30;
        c.valid = 1;
        c.floor = 1;
        c.floor_block = i % 3 == 0 ? 10 : 3;
        c.end_y = 0;
        if (i % 5 == 0) {
            c.water = 1;
            c.surface_height = 0.9F;
            c.current = static_cast<float>(i % 4) * 0.5F;
            c.shore = i % 2;
            c.fall = static_cast<std::uint8_t>(i % 7);
        }
    }
    std::vector<sources::FireClusterIn> clusters(16);
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        auto& c = clusters[i];
        c.key = i + 1;
        c.cells = 200;
        c.intensity = 1.0F;
        c.lo = {static_cast<float>(i) * 6.0F, 0.0F, 10.0F};
        c.hi = {c.lo[0] + 40.0F, 4.0F, 14.0F};
        c.centre = {c.lo[0] + 20.0F, 2.0F, 12.0F};
        c.length = 40.0F;
    }
    const client::fire::BurningCells burning = pop_fixture();
    std::vector<std::uint32_t> all;
    std::uint64_t pops_played = 0;
    for (auto _ : state) {
        sources::Ambience ambience;
        sources::WaterBeds water;
        sources::FireSound fire;
        sources::DebrisSounds debris;
        Aggregator agg;
        namespace pd = game::protocol::debris;
        std::vector<pd::DebrisPoseHistory> tracks(256);
        pd::DebrisShape shape;
        shape.sx = shape.sy = shape.sz = 2;
        shape.palette = {1};
        shape.cells.assign(8, 1);
        for (std::uint32_t b = 0; b < 256; ++b) {
            shape.id = b + 1;
            (void)sources::admit_debris_body(debris, shape, engine::Entity{b, 0});
        }
        std::vector<sources::Stride> walkers(32);
        std::vector<game::protocol::BlockPos> fuses;
        for (int i = 0; i < 256; ++i) fuses.push_back({i % 16, 1, i / 16});
        SoundRng rng = SoundRng::from(1);
        client::sound_feeds::Pops pops;
        std::vector<double> costs, pop_costs;
        for (int frame = 0; frame < 600; ++frame) {
            SoundRequests q;
            const double now = frame / 60.0;
            if (frame % 15 == 0) ++grid.builds;
            // The server packs the poses and the mirror records them: neither is the sources' work.
            const auto tick = static_cast<std::uint32_t>(100 + frame / 2);
            for (auto& [id, body] : debris.bodies)
                tracks[id - 1].record(
                    tick, pd::pack_debris_pose({0.0F, 50.0F - static_cast<float>(frame) * 0.05F, static_cast<float>(id)}, {}));
            const auto begin = std::chrono::steady_clock::now();
            sources::AmbienceInputs in;
            in.dt = 1.0 / 60.0;
            in.world = true;
            sources::update_ambience(ambience, grid, in, bank, rng, q);
            sources::fold_water_grid(water, grid, now);
            sources::request_water_beds(water, {}, bank, rng, q);
            sources::update_fire_sound(fire, now, 1.0 / 60.0, {}, &clusters, 1, bank, rng, q);
            client::sound_feeds::PopFrame pf;
            pf.now = now;
            pf.t = static_cast<float>(now);
            pf.cells = &burning;
            const auto pops_begin = std::chrono::steady_clock::now();
            client::sound_feeds::fire_pops(pops, pf, bank, rng, q);
            pop_costs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - pops_begin).count());
            agg.refresh(bank, {});
            agg.set_clock(now);
            for (auto& [id, body] : debris.bodies) {
                sources::DebrisBodyView v{true, &tracks[id - 1],
                                          sources::DebrisBodyView::Pose{{0.0F, 50.0F, static_cast<float>(id)}, {}}};
                sources::step_debris_body(body, v, tick, tick - 4.8, now, agg, debris.removals);
            }
            agg.flush(q);
            for (std::size_t w = 0; w < walkers.size(); ++w) {
                const Vec3 p{static_cast<float>(w), 1.0F, static_cast<float>(frame) * 0.07F};
                const auto e = sources::foley_stride(walkers[w], p, {0.0F, 0.0F, 4.2F}, sources::ON_GROUND);
                sources::emit_foley(nullptr, e, p, {~static_cast<std::uint32_t>(w), {}, true}, bank, rng, q);
            }
            fuse_requests(fuses, {}, now, q);
            costs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
            benchmark::DoNotOptimize(q.requests.data());
        }
        pops_played = pops.played;
        std::sort(costs.begin(), costs.end());
        std::sort(pop_costs.begin(), pop_costs.end());
        state.counters["sources_us_p99"] = costs[static_cast<std::size_t>(0.99 * (costs.size() - 1))];
        state.counters["pops_us_p99"] = pop_costs[static_cast<std::size_t>(0.99 * (pop_costs.size() - 1))];
    }
    if (pops_played == 0) state.SkipWithError("the fire's pops played nothing");
    state.counters["pops"] = static_cast<double>(pops_played);
}
BENCHMARK(BM_SourcesFrameP99)->Unit(benchmark::kMillisecond)->Iterations(3);

// The music group's own work a frame: the director and the player over a real piece.
void BM_MusicFrameP99(benchmark::State& state) {
    music::MusicBank bank = music::read_music_bank(music_folder());
    bank.loaded = true;
    for (auto _ : state) {
        music::Director d = music::Director::seeded(1);
        music::MusicPlayer p;
        music::MusicContext ctx;
        music::MusicSettings s;
        s.first_s = 0.0;
        AudioCommands commands;
        SoundLog log;
        std::vector<double> costs;
        for (int frame = 0; frame < 3600; ++frame) {
            const double now = frame / 60.0;
            const auto begin = std::chrono::steady_clock::now();
            const auto cue = music::director_pick(d, now, ctx, s, bank);
            if (const auto* st = std::get_if<music::StartCue>(&cue)) p.start(st->piece, now);
            music::run_music_player(p, bank, {.now = now, .stream_running = true, .frame = static_cast<std::uint32_t>(frame)}, commands, log);
            costs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
            commands.queue.clear();
        }
        std::sort(costs.begin(), costs.end());
        state.counters["music_us_p99"] = costs[static_cast<std::size_t>(0.99 * (costs.size() - 1))];
    }
}
BENCHMARK(BM_MusicFrameP99)->Unit(benchmark::kMillisecond)->Iterations(3);

// Resource: the benchmark's own clock, read just before and after the music group and around an
// empty span of two systems placed right after it, every frame the group timed itself.
struct GroupClock {
    using Clock = std::chrono::steady_clock;
    Clock::time_point group_begin{}, group_end{}, empty_begin{}, empty_end{};
};

constexpr std::string_view MUSIC_SPAN_BEGIN = "client::sound::music::begin_music_span";
constexpr std::string_view MUSIC_SPAN_END = "client::sound::music::end_music_span";
constexpr std::array<std::string_view, 4> CLOCK_SYSTEMS{"bench::music_group_begin", "bench::music_group_end",
                                                        "bench::empty_span_begin", "bench::empty_span_end"};

void add_group_clock(engine::App& app) {
    app.insert_resource(GroupClock{});
    const auto stamp = [](GroupClock::Clock::time_point GroupClock::*at) {
        return [at](engine::World& w) { w.resource_mut<GroupClock>().*at = GroupClock::Clock::now(); };
    };
    app.add_systems(engine::Update, engine::system(std::string(CLOCK_SYSTEMS[0]), stamp(&GroupClock::group_begin))
                                        .after(SOUND_SOURCES)
                                        .before(MUSIC_SPAN_BEGIN));
    app.add_systems(engine::Update, engine::chain(engine::system(std::string(CLOCK_SYSTEMS[1]), stamp(&GroupClock::group_end)),
                                                  engine::system(std::string(CLOCK_SYSTEMS[2]), stamp(&GroupClock::empty_begin)),
                                                  engine::system(std::string(CLOCK_SYSTEMS[3]), stamp(&GroupClock::empty_end)))
                                        .after(MUSIC_SPAN_END)
                                        .before(SOUND_VOICES));
}

// Whether the clock's systems sit right against the group in the frame's order.
bool group_clock_in_place(engine::App& app) {
    const std::vector<std::string_view> order = app.schedule(engine::Update).order();
    const auto at = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    return at(CLOCK_SYSTEMS[0]) + 1 == at(MUSIC_SPAN_BEGIN) && at(MUSIC_SPAN_END) + 1 == at(CLOCK_SYSTEMS[1]) &&
           at(CLOCK_SYSTEMS[1]) + 1 == at(CLOCK_SYSTEMS[2]) && at(CLOCK_SYSTEMS[2]) + 1 == at(CLOCK_SYSTEMS[3]);
}

double p99_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))];
}

// The whole music group as the client runs it (inputs, destruction sense, director, player,
// bus gain), in the offline scene with "--music-first-s 1 --music frequent": 60 s of sound
// clock, a blast every 20 s. music_us_p99 is the group's own figure, as "music stats: ..."
// prints it (whole microseconds); group_us_p99 the same frames on the benchmark's clock read
// around the group, beside empty_span_us_p99, two systems with nothing between them in its
// place (the floor of any span of the frame); frame_us_p99 is the whole app frame around it.
void BM_MusicGroupOfflineScene(benchmark::State& state) {
    for (auto _ : state) {
        engine::App app;
        app.add_plugin(engine::MinimalPlugins{});
        app.add_message<client::ui::UiCue>();
        SoundOptions o;
        o.offline = true;
        o.manifest = platform::asset_root() / "sound" / "manifest.json";
        o.music_folder = music_folder();
        o.music.first_s = 1.0;
        o.music.frequency = music::MusicFrequency::Frequent;
        add_sound_plugins(app, o);
        add_group_clock(app);
        app.world().insert_resource(Listener{});
        std::vector<double> frames, group, empty;
        double next_blast = 20.0;
        app.update();
        if (!group_clock_in_place(app)) {
            state.SkipWithError("the benchmark's clock systems do not sit right against the music group");
            return;
        }
        const auto timed_frames = [&] {
            const auto& c = app.world().resource<music::MusicStats>().cost_us;
            return std::accumulate(c.begin(), c.end(), std::uint64_t{0});
        };
        while (app.world().resource<SoundEngine>().mixer->clock_s() < 60.0) {
            if (app.world().resource<SoundEngine>().mixer->clock_s() >= next_blast) {
                app.world().send(game::mirror::FxEvent{{0, 0, -30}, 5, 7, 0, false});
                next_blast += 20.0;
            }
            const std::uint64_t timed_before = timed_frames();
            const auto begin = std::chrono::steady_clock::now();
            app.update();
            frames.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
            if (timed_frames() != timed_before) {
                const GroupClock& c = app.world().resource<GroupClock>();
                group.push_back(std::chrono::duration<double, std::micro>(c.group_end - c.group_begin).count());
                empty.push_back(std::chrono::duration<double, std::micro>(c.empty_end - c.empty_begin).count());
            }
        }
        const music::MusicStats& stats = app.world().resource<music::MusicStats>();
        const auto p99 = music::music_us_p99(stats);
        if (!p99) {
            state.SkipWithError("the music group timed no frame (no piece played)");
            return;
        }
        if (group.empty()) {
            state.SkipWithError("the music group timed itself in no frame of the loop");
            return;
        }
        state.counters["music_us_p99"] = static_cast<double>(*p99);
        state.counters["music_us_max"] = static_cast<double>(stats.max_us);
        state.counters["group_us_p99"] = p99_of(group);
        state.counters["empty_span_us_p99"] = p99_of(empty);
        state.counters["frame_us_p99"] = p99_of(frames);
        const auto& moods = app.world().resource<music::MusicPlayer>().started_by_mood;
        state.counters["pieces"] = static_cast<double>(std::accumulate(moods.begin(), moods.end(), std::uint64_t{0}));
        app.world().send(engine::AppExit::success());
        app.update();
    }
}
BENCHMARK(BM_MusicGroupOfflineScene)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
