// The interactive app's options: the graphics section and its presets, the command-line
// overrides, the launch readers and the worlds listing.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/app/graphics.hpp"
#include "client/app/launch.hpp"
#include "client/app/options.hpp"
#include "client/app/worlds.hpp"
#include "client/visuals/plugin.hpp"
#include "engine/default_plugins.hpp"
#include "test_paths.hpp"

namespace client::app::app_game_options_test {
namespace {

// Arguments that do not parse fail the test, but it goes on with empty ones instead of reading a
// result that is not there. The error text is fetched only when the check fails.
game::cli::ParsedArgs parse(std::vector<std::string_view> args) {
    auto parsed = game::cli::parse_arguments(client_command_line(), args);
    EXPECT_TRUE(parsed) << parsed.error().text;
    return parsed ? *parsed : game::cli::ParsedArgs{};
}

// Takes the same two steps as a saved section: JSON to GraphicsSection, then section to settings
// and switches. Text that is no JSON fails the test and goes on as a default value.
GraphicsChoice from_json(std::string_view text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value) << text;
    return graphics_settings_from(read_graphics_settings(value ? *value : base::json::Value()));
}

TEST(GraphicsSection, PresetsCustomValuesAndBadKeys) {
    const GraphicsChoice high = from_json(R"({"preset":"high"})");
    EXPECT_EQ(high.settings, preset_record(FixedPreset::High));
    EXPECT_EQ(high.settings.view_radius, 12u);
    EXPECT_EQ(high.settings.horizon_m, 4096);
    EXPECT_EQ(high.switches, FeatureSwitches{});

    const GraphicsChoice custom =
        from_json(R"({"preset":"custom","base":"low","radius":20,"foliage_m":32,"clouds":"off","waves":false})");
    // Built from the base named in the JSON, then changed field by field. The radius of 20 is held
    // to 15, and the horizon is 4096 although no key gives it, because a custom mix takes the
    // section's own default there and not the base's. Clouds set to off still fill the cloud
    // fields; it is the switch below that turns them off.
    GraphicsSettings expected = preset_record(FixedPreset::Low);
    expected.name = "custom";
    expected.view_radius = 15;
    expected.foliage_m = 32.0f;
    expected.horizon_m = 4096;
    expected.cloud_a = 1, expected.cloud_b = 6, expected.cloud_c = 1024;
    EXPECT_EQ(custom.settings, expected);
    EXPECT_FALSE(custom.switches.is_on(Feature::Clouds));
    EXPECT_FALSE(custom.switches.is_on(Feature::Waves));
    EXPECT_TRUE(custom.switches.is_on(Feature::Lod));

    struct Case {
        std::string_view json;
        std::uint32_t radius;
        std::uint16_t horizon;
        std::uint8_t foliage;
        PresetWord preset;
    };
    // Two kinds of bad value are told apart. A whole radius that is too small is pulled up to 4,
    // while a fraction or a number too large to use falls back to the default 12. Horizon and
    // foliage are not moved to the nearest choice: 3000 gives 4096 and 16 gives 64, but a foliage
    // of 0 is a proper value and stays. An unknown or non-text preset reads as medium, and an
    // array in place of an object gives the defaults throughout.
    const Case cases[] = {
        {R"({"radius":2})", 4, 4096, 64, PresetWord::Medium},
        {R"({"radius":-3})", 4, 4096, 64, PresetWord::Medium},
        {R"({"radius":10.5})", 12, 4096, 64, PresetWord::Medium},
        {R"({"radius":18446744073709551615})", 12, 4096, 64, PresetWord::Medium},
        {R"({"horizon_m":3000})", 12, 4096, 64, PresetWord::Medium},
        {R"({"horizon_m":2048})", 12, 2048, 64, PresetWord::Medium},
        {R"({"foliage_m":16})", 12, 4096, 64, PresetWord::Medium},
        {R"({"foliage_m":0})", 12, 4096, 0, PresetWord::Medium},
        {R"({"preset":"ultra"})", 12, 4096, 64, PresetWord::Medium},
        {R"({"preset":3})", 12, 4096, 64, PresetWord::Medium},
        {R"([1,2])", 12, 4096, 64, PresetWord::Medium},
    };
    for (const Case& c : cases) {
        const GraphicsSection s = read_graphics_settings(*base::json::parse(c.json));
        EXPECT_EQ(s.radius, c.radius) << c.json;
        EXPECT_EQ(s.horizon, c.horizon) << c.json;
        EXPECT_EQ(s.foliage, c.foliage) << c.json;
        EXPECT_EQ(s.preset, c.preset) << c.json;
    }
    // Custom cannot be its own base, since a mix needs a fixed record to start from; it falls back
    // to medium.
    EXPECT_EQ(read_graphics_settings(*base::json::parse(R"({"base":"custom"})")).base, PresetWord::Medium);
    // A section nobody has touched must mean exactly the medium preset, not merely something close
    // to it.
    EXPECT_EQ(graphics_settings_from(GraphicsSection{}).settings, preset_record(FixedPreset::Medium));
}

// The values are written out here rather than taken from the table, so a changed row fails until
// this test is changed with it.
TEST(GraphicsSection, TheFixedRowsDifferWhereTheTableSays) {
    const GraphicsSettings low = preset_record(FixedPreset::Low), medium = preset_record(FixedPreset::Medium),
                           high = preset_record(FixedPreset::High), raster = preset_record(FixedPreset::RasterHigh);
    EXPECT_EQ(low.sun_cascades, 2u);
    EXPECT_EQ(medium.sun_cascades, 4u);
    EXPECT_EQ(raster.sun_map_size, 4096u);
    EXPECT_EQ(low.m4_sun_map_size, 2048u);
    EXPECT_EQ(raster.moon_cascades, 4u);
    EXPECT_EQ(low.sun_first_cascade, 16.0f);
    EXPECT_EQ(raster.env_map_size, 512u);
    EXPECT_EQ(raster.moon_shadow_range, 256.0f);
    EXPECT_EQ(medium.ssao_flat, 1.0877386f);
    EXPECT_EQ(low.contact_steps, 0u);
    EXPECT_EQ(medium.contact_steps, 8u);
    EXPECT_EQ(high.contact_steps, 16u);
    // The outer parentheses keep the macro from taking the commas between the braces as separate
    // arguments.
    EXPECT_EQ(low.ssao_quality, (visuals::SsaoQuality{4, 2, 4}));
    EXPECT_EQ(raster.ssao_quality, (visuals::SsaoQuality{4, 3, 6}));
    EXPECT_EQ(high.point_lights, 4);
    EXPECT_TRUE(high.shafts);
    EXPECT_FALSE(raster.taa);
    EXPECT_TRUE(raster.bloom);
    EXPECT_FALSE(low.bloom);
    EXPECT_EQ(raster.g25, 0u);
    const GraphicsSettings raster_low = preset_record(FixedPreset::RasterLow);
    // The raster row bears the same name as the plain low one, so a name alone does not tell which
    // record is in use.
    EXPECT_EQ(raster_low.name, "low");
    EXPECT_EQ(raster_low.g25, 0u);
    EXPECT_EQ(raster_low.view_radius, 8u);
}

TEST(GraphicsOptions, PresetHorizonAndDisableOverTheBaseRecord) {
    GraphicsChoice base;
    base.settings = preset_record(FixedPreset::RasterHigh);
    // A preset on the command line replaces the base record, here raster-high, and does not mix
    // with it.
    const auto low = read_graphics_options(parse({"--preset", "raster-low"}), base);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->settings.name, "low");
    EXPECT_EQ(low->settings.marks, 256u);
    struct Case {
        std::string_view horizon;
        std::uint16_t metres;
    };
    // Any signed 64-bit number is read first and then held to 0 to 4096, so -5 gives 0, 9000 gives
    // 4096 and even the lowest such number gives 0. One past the highest, as in the check after
    // the loop, is an error and not a clamp.
    for (const Case c : {Case{"-5", 0}, Case{"+100", 100}, Case{"9000", 4096}, Case{"-9223372036854775808", 0}}) {
        const auto h = read_graphics_options(parse({"--horizon", c.horizon}), base);
        ASSERT_TRUE(h) << c.horizon;
        EXPECT_EQ(h->settings.horizon_m, c.metres) << c.horizon;
    }
    EXPECT_EQ(read_graphics_options(parse({"--horizon", "9223372036854775808"}), base).error(),
              "--horizon 9223372036854775808: expected metres, got 9223372036854775808");

    // Blanks round a name are dropped and a name given twice does no harm. Some names act on the
    // settings, as lod puts the horizon at 0 and marks puts the marks at 0, others on the
    // switches.
    const auto off = read_graphics_options(parse({"--disable", " lod, marks ,bloom,taa,contact,lod"}), base);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->settings.horizon_m, 0);
    EXPECT_EQ(off->settings.marks, 0u);
    EXPECT_FALSE(off->settings.bloom);
    EXPECT_FALSE(off->switches.is_on(Feature::Contact));
    // The contact name must match whole: it turns off Contact and leaves the longer-named
    // ContactShadows on.
    EXPECT_TRUE(off->switches.is_on(Feature::ContactShadows));
    EXPECT_EQ(off->settings.foliage_m, 64.0f);
    EXPECT_FALSE(read_graphics_options(parse({"--disable", "water,"}), base));
}

// The settings page's Apply in game: a low section goes live at once and waits for the join
// in its view radius; the joined medium section again is wholly in force.
TEST(GraphicsOptions, ASavedSectionGoesLiveAndSaysWhatWaitsForTheJoin) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.insert_resource(FeatureSwitches{});
    app.add_plugin(visuals::VisualsPlugin{preset_record(FixedPreset::Medium)});
    app.update();
    engine::World& w = app.world();
    GraphicsSection low;
    low.preset = PresetWord::Low;
    // False means that part of the section still waits for the join. The live record has then
    // become low, while the join record stays at the medium that the app started with.
    EXPECT_FALSE(apply_saved_graphics(w, low));
    EXPECT_EQ(w.resource<visuals::LiveVisuals>().live.name, "low");
    EXPECT_EQ(w.resource<visuals::LiveVisuals>().join.name, "medium");
    // A default section is medium, the same as the join record, so nothing is left waiting and the
    // answer is true.
    EXPECT_TRUE(apply_saved_graphics(w, GraphicsSection{}));
    EXPECT_EQ(w.resource<visuals::LiveVisuals>().live, preset_record(FixedPreset::Medium));
}

// What the graphics page's Apply can change without a relaunch: the live-only fields of each
// preset's mix (waves, foliage) are in force at once; the join-bound ones wait.
TEST(GraphicsOptions, OnlyJoinBoundFieldsWaitForTheJoin) {
    struct Case {
        const char* what;
        PresetWord preset;
        // A plain function pointer is enough, as the edits in the table capture nothing.
        void (*edit)(GraphicsSection&);
        bool live;
    };
    const Case cases[] = {
        {"low, waves off", PresetWord::Low, [](GraphicsSection& s) { s.waves = false; }, true},
        {"medium, waves off", PresetWord::Medium, [](GraphicsSection& s) { s.waves = false; }, true},
        {"high, waves off", PresetWord::High, [](GraphicsSection& s) { s.waves = false; }, true},
        {"medium, foliage 32", PresetWord::Medium, [](GraphicsSection& s) { s.foliage = 32; }, true},
        {"medium, radius 6", PresetWord::Medium, [](GraphicsSection& s) { s.radius = 6; }, false},
        {"medium, horizon 2048", PresetWord::Medium, [](GraphicsSection& s) { s.horizon = 2048; }, false},
        {"medium, clouds off", PresetWord::Medium, [](GraphicsSection& s) { s.clouds = CloudWord::Off; }, false},
    };
    for (const Case& c : cases) {
        // The client started on the preset; the page's draft of it, edited, turns custom on that base.
        GraphicsSection start;
        start.preset = c.preset;
        const GraphicsChoice at_start = graphics_settings_from(start);
        engine::App app;
        app.add_plugin(engine::MinimalPlugins{});
        app.insert_resource(at_start.switches);
        app.add_plugin(visuals::VisualsPlugin{at_start.settings});
        app.update();
        // Spells the preset out as a custom mix: the same base, with each value copied from the
        // record the app started on. A field left at the section's default could differ from a low
        // or high start and would look like an edit.
        GraphicsSection edited = start;
        const visuals::GraphicsSettings& s = at_start.settings;
        edited.preset = PresetWord::Custom;
        edited.base = c.preset;
        edited.radius = static_cast<std::uint32_t>(s.view_radius);
        edited.horizon = s.horizon_m;
        edited.foliage = static_cast<std::uint8_t>(s.foliage_m);
        // The settings record is not asked for a cloud word, so the word is worked out from the
        // preset: low and high have their own, and medium takes the rest.
        edited.clouds = c.preset == PresetWord::Low ? CloudWord::Low : c.preset == PresetWord::High ? CloudWord::High : CloudWord::Medium;
        // Must hold before the edit is made; only then can a false answer below be put down to
        // that one edit.
        EXPECT_TRUE(apply_saved_graphics(app.world(), edited)) << c.what << ": the unedited custom mix is the preset";
        c.edit(edited);
        // Turning a feature off is not always live: waves go off at once, while clouds wait for
        // the join as radius and horizon do.
        EXPECT_EQ(apply_saved_graphics(app.world(), edited), c.live) << c.what;
    }
}

TEST(GraphicsOptions, M4PartsOnlyForAutomatedRuns) {
    // Without the option there is no error even in an ordinary run, just an empty value.
    EXPECT_EQ(read_m4_options(parse({}), false).value(), std::nullopt);
    EXPECT_EQ(read_m4_options(parse({"--m4-config", "all"}), true).value(), (visuals::M4Parts{true, true, true, true, true}));
    // The parts stand in the order the error text lists them: ssao, shadows, moon, envmap,
    // casters. So shadows alone sets the second.
    EXPECT_EQ(read_m4_options(parse({"--m4-config", "shadows"}), true).value(), (visuals::M4Parts{false, true, false, false, false}));
    // The two commas in a row make an empty part, which is refused although the names on either
    // side are good.
    EXPECT_EQ(read_m4_options(parse({"--m4-config", "ssao,,moon"}), true).error(),
              "--m4-config ssao,,moon: unknown part ``: expected all, or ssao, shadows, moon, envmap and casters");
    // The same value was accepted above; only the second argument, which says whether the run may
    // use test switches, makes the difference.
    EXPECT_EQ(read_m4_options(parse({"--m4-config", "all"}), false).error(),
              "--m4-config is a test switch: automated runs and debug builds only");
}

TEST(LaunchOptions, RoutesSkyWatchTimesAndTheName) {
    EXPECT_EQ(parse_autopilot("walk")->index, 0);
    EXPECT_EQ(parse_autopilot("weatherwatch")->index, 25);
    // Route names are matched by exact case.
    EXPECT_FALSE(parse_autopilot("Walk"));
    const auto sky = read_launch_options(parse({"--autopilot", "skywatch", "--skywatch-out", "out.json"}));
    ASSERT_TRUE(sky);
    EXPECT_EQ(sky->route->index, 6);
    // Nothing but the autopilot option asks for this: choosing a route marks the run as automated.
    EXPECT_TRUE(sky->flags.automated);
    // A second name for the route that skywatch gives, so both share index 6.
    EXPECT_EQ(read_launch_options(parse({"--autopilot", "firewatch"}))->route->index, 6);

    EXPECT_EQ(std::get<float>(*parse_skywatch_at("23.5")), 23.5f);
    // Minutes become a fraction of the hour, 7 + 5/60 = 7.0833, and a leading plus is allowed. The
    // sum is not exact in a float, hence the tolerance.
    EXPECT_NEAR(std::get<float>(*parse_skywatch_at("+7:05")), 7.0833333f, 1e-5f);
    EXPECT_TRUE(std::holds_alternative<Sunset>(*parse_skywatch_at("sunset")));
    // Hours must stay below 24 and minutes below 60, and the minutes may not be left out after the
    // colon. 256:00 would pass as midnight if the hour were cut to one byte before its range was
    // checked.
    for (std::string_view bad : {"24", "23:60", "-1", "7:", "x", "256:00"}) EXPECT_FALSE(parse_skywatch_at(bad)) << bad;

    // A given name wins, even in an automated run, and is kept as it is, blanks included. Only an
    // automated run without one gets a name made from the number passed in; an ordinary run
    // without one gets no name here.
    EXPECT_EQ(*resolve_player_name(std::nullopt, true, 4321, std::nullopt), "player-4321");
    EXPECT_EQ(*resolve_player_name(std::string("bob"), true, 4321, std::nullopt), "bob");
    EXPECT_EQ(*resolve_player_name(std::string("bad name"), false, 1, std::nullopt), "bad name");
    EXPECT_FALSE(resolve_player_name(std::nullopt, false, 1, std::nullopt));
}

TEST(Worlds, ListingSkipsFilesAndSortsNewestFirstThenByName) {
    const auto root = test_scratch::own_folder(TZN_TEST_SCRATCH, "worlds");
    // Folders left by an earlier run would be listed too and upset the count.
    std::filesystem::remove_all(root);
    // A root that does not exist gives an empty list, not an error.
    EXPECT_TRUE(list_dir_sorted(root / "missing", [](const std::filesystem::path&) { return std::nullopt; }).empty());
    // Made in neither name nor time order, so the order checked below has to come from the
    // sorting.
    for (const char* name : {"B", "A", "C", "broken"}) std::filesystem::create_directories(root / name);
    std::ofstream(root / "stray.txt") << "x";
    std::filesystem::create_directory_symlink(root / "A", root / "link");
    // Stands in for reading a world: no summary for the broken folder, which must drop it from the
    // list, and a later time for C than for the others.
    const auto summary = [](const std::filesystem::path& p) -> std::optional<WorldSummary> {
        const std::string n = p.filename().string();
        if (n == "broken") return std::nullopt;
        return WorldSummary{p, n, n == "C" ? 200u : 100u};
    };
    const auto list = list_dir_sorted(root, summary);
    // Six entries lie in the root. The text file, the link to a folder and the folder without a
    // summary fall out, which leaves three.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "C");
    // A and B share the time 100, so the name decides between them, after C with its 200.
    EXPECT_EQ(list[1].name, "A");
    EXPECT_EQ(list[2].name, "B");
    // A folder given as the second argument takes the place of the data folder; worlds is appended
    // in both cases.
    EXPECT_EQ(worlds_dir("/data", std::filesystem::path("/D")), std::filesystem::path("/D/worlds"));
    EXPECT_EQ(worlds_dir("/data", std::nullopt), std::filesystem::path("/data/worlds"));
}

}  // namespace
}  // namespace client::app::app_game_options_test
