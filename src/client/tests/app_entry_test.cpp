/*
 * Tests how the client's command line turns into a run: which words are refused, with what text,
 * and which plan an accepted line gives. evaluate joins the option reader, the rules in plan_run
 * and the exit text into one Outcome, so that the tables can check these without starting a
 * process. Other tests call a single reader directly, for the comparison parts, the fire switches
 * and the image comparison. The last one starts the built client and checks its two streams and
 * its exit status; it is skipped when that program cannot be started.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/app/entry.hpp"
#include "client/imgdiff/imgdiff.hpp"
#include "client/imgdiff/imgdiff_args.hpp"
#include "client/app/options.hpp"
#include "client/scene_harness/table.hpp"
#include "platform/child_process.hpp"
#include "platform/fd.hpp"

namespace client::app::app_entry_test {
namespace {

using game::cli::ExitKind;
using game::cli::ParsedArgs;
using Args = std::vector<std::string_view>;

// Either plan is set or exit holds a refusal. raised counts in both cases, as the rules may call
// the priority raise before they refuse.
struct Outcome {
    game::cli::ExitOutput exit;  // status 0 and empty texts when a plan came out
    std::optional<RunPlan> plan;
    int raised = 0;
};

// The entry up to the mode's builder, as values: the reader, then the rules.
Outcome evaluate(const Args& args) {
    Outcome o;
    auto parsed = game::cli::parse_arguments(client_command_line(), args);
    // The reader stops before the rules, so raised stays 0. Its error brings its own exit kind,
    // whereas a refusal by plan_run is turned into ExitKind::Error here.
    if (!parsed) {
        o.exit = game::cli::exit_output(parsed.error().kind, parsed.error().text);
        return o;
    }
    auto plan = plan_run(*parsed, [&] { ++o.raised; });
    if (!plan) {
        o.exit = game::cli::exit_output(ExitKind::Error, plan.error());
        return o;
    }
    o.plan = std::move(*plan);
    return o;
}

std::string joined(const Args& args) {
    std::string s;
    for (auto a : args) s += std::string(a) + " ";
    return s;
}

// Each row fixes three things: the text, its place in the order of the rules and whether the
// priority raise came first. Rows with several bad options show the order, because the message
// names the rule that ran first. Moving a rule in plan_run can therefore change a text or a raised
// flag here.
TEST(AppEntry, RefusalsCarryTheirExactMessage) {
    struct Case {
        Args args;
        std::string message;
        bool raised;  // whether the refusal comes after the priority raise
    };
    const std::string survey_group =
        "--seeds, --cloud-seed, --spawn-seed, --days, --cloud-churn and --lock-cells go with --cloud-survey";
    const std::string weather_group =
        "--weatherwatch-role, --weatherwatch-out and --weatherwatch-face go with --autopilot weatherwatch";
    const std::string herd_group = "--herdwatch-out and --herdwatch-at go with --autopilot herdwatch";
    const std::string light_group = "--lightwatch-at and --lightwatch-out go with --autopilot torchlight or overlook";
    const std::string worldgen_group = "--worldgen goes with --offline or --benchmark world";
    const std::string fire_group = "--fire-cells, --fire-at, --fire-fuel and --fire-beyond go with --benchmark fire";
    const std::string firewatch_group = "--firewatch-role and --firewatch-out go with --autopilot firewatch";
    const std::string m4_switch = "--m4-config is a test switch: automated runs and debug builds only";
    // Names the whole value and the part that was not known. An empty part counts as unknown:
    // "ssao,,moon" splits into ssao, an empty part and moon, and the text quotes the empty one. A
    // trailing comma, as in "ssao,", does the same.
    const auto m4_part = [](std::string_view value, std::string_view part) {
        return "--m4-config " + std::string(value) + ": unknown part `" + std::string(part) +
               "`: expected all, or ssao, shadows, moon, envmap and casters";
    };
    const auto light_at = [](std::string_view text) {
        return "--lightwatch-at " + std::string(text) + ": expected night, noon or sun:<deg> (0-90)";
    };
    // --m4-config is checked ahead of the fire and cloud values, so the row with fog, wind -1 and
    // cover 2 names fog. A light watch time is judged before its mode, so Noon without --autopilot
    // is refused for its spelling. --firewatch-role xx is likewise refused for its value when no
    // --autopilot is given, but --fire-cells outside its benchmark comes before that. A bad --seed
    // is refused before the raise for the fire watch, whose settings include the seed, and after
    // it in a plain run.
    const Case cases[] = {
        // The reader's own refusals.
        {{"--bogus"}, "unknown option --bogus", false},
        {{"--menu=1"}, "--menu takes no value", false},
        {{"--out"}, "--out needs a value <PATH>", false},
        {{"--seed", "1", "--seed", "2"}, "--seed given twice", false},
        // Rules before the priority raise, in their order.
        {{"--headless"}, "--headless goes with --benchmark", false},
        {{"--headless", "--windowed", "--days", "1"}, "--headless goes with --benchmark", false},
        {{"--frame-trace", "t.csv"}, "--frame-trace goes with --benchmark", false},
        {{"--windowed", "--offline"}, "--windowed goes with --scene or --path", false},
        // The comparison parts and the light watch come first: a value, then the modes it goes with.
        {{"--m4-config", "all"}, m4_switch, false},
        {{"--m4-config", "shadows", "--offline"}, m4_switch, false},
        {{"--m4-config", "ssao,,moon", "--scene", "overview"}, m4_part("ssao,,moon", ""), false},
        {{"--m4-config", "fog", "--fire-wind", "-1", "--cloud-cover", "2"}, m4_part("fog", "fog"), false},
        {{"--m4-config", "ssao,", "--benchmark", "light"}, m4_part("ssao,", ""), false},
        {{"--lightwatch-out", "l.json", "--fire-wind", "-1"}, light_group, false},
        {{"--lightwatch-out", "l.json", "--creature-count", "5"}, light_group, false},
        {{"--lightwatch-out", "x.json", "--autopilot", "walk"}, light_group, false},
        {{"--lightwatch-at", "sun:90.5", "--autopilot", "torchlight"}, light_at("sun:90.5"), false},
        {{"--lightwatch-at", "sun:", "--autopilot", "torchlight"}, light_at("sun:"), false},
        {{"--lightwatch-at", "dusk", "--autopilot", "overlook"}, light_at("dusk"), false},
        {{"--lightwatch-at", "Noon"}, light_at("Noon"), false},
        // The fire switches: values first, in their order, then the modes they go with.
        {{"--fire-wind", "-1", "--benchmark", "fire"}, "--fire-wind: a finite speed in m/s >= 0", false},
        {{"--fire-wind", "NaN", "--fire-cells", "0"}, "--fire-wind: a finite speed in m/s >= 0", false},
        {{"--fire-cells", "0", "--benchmark", "fire"}, "--fire-cells: at least 1 cell", false},
        {{"--fire-beyond", "17", "--benchmark", "fire"}, "--fire-beyond: 1 to 16 far fires", false},
        {{"--fire-beyond", "0", "--benchmark", "fire"}, "--fire-beyond: 1 to 16 far fires", false},
        {{"--fire-at", "dusk", "--benchmark", "world"}, "--fire-at dusk: expected night or noon", false},
        {{"--fire-fuel", "coal", "--benchmark", "fire"}, "--fire-fuel coal: expected leaves, wood or mixed", false},
        {{"--fire-wind", "2"}, "--fire-sync and --fire-wind are test switches: --scene, --benchmark, --autopilot or debug builds only", false},
        {{"--fire-sync", "--offline"}, "--fire-sync and --fire-wind are test switches: --scene, --benchmark, --autopilot or debug builds only", false},
        {{"--fire-at", "noon", "--benchmark", "world"}, fire_group, false},
        {{"--fire-cells", "3", "--scene", "fire"}, fire_group, false},
        {{"--fire-cells", "3", "--firewatch-role", "xx"}, fire_group, false},
        {{"--firewatch-role", "xx", "--autopilot", "firewatch"},
         "--firewatch-role xx: unknown role xx: expected solo, watch or far", false},
        {{"--firewatch-role", "xx", "--firewatch-out", "f.json"},
         "--firewatch-role xx: unknown role xx: expected solo, watch or far", false},
        {{"--firewatch-out", "f.json"}, firewatch_group, false},
        {{"--firewatch-role", "far", "--autopilot", "walk"}, firewatch_group, false},
        {{"--autopilot", "firewatch", "--seed", "x"}, "--seed x: invalid digit found in string", false},
        {{"--cloud-cover", "0.5"}, "--cloud-cover goes with --scene or --benchmark", false},
        {{"--cloud-cover", "1.5", "--scene", "lake"}, "--cloud-cover 1.5: expected 0 to 1", false},
        {{"--cloud-cover", "abc", "--scene", "lake"}, "--cloud-cover abc: invalid float literal", false},
        {{"--moon", "on", "--scene", "lake"}, "--moon on: expected off", false},
        {{"--moon", "off", "--benchmark", "water"}, "--moon goes with --scene", false},
        {{"--cloud-style", "round"}, "--cloud-style round: expected smooth or blocky", false},
        {{"--days", "2"}, survey_group, false},
        {{"--lock-cells", "--creature-count", "5"}, survey_group, false},
        {{"--cloud-seed", "x", "--cloud-survey"}, "--cloud-seed x: invalid digit found in string", false},
        {{"--creature-count", "10", "--benchmark", "creature"}, "--creature-count goes with --benchmark creatures", false},
        {{"--creature-count", "70000", "--benchmark", "creatures"},
         "--creature-count 70000: number too large to fit in target type", false},
        {{"--herdwatch-at", "night"}, herd_group, false},
        {{"--herdwatch-out", "h.json", "--autopilot", "Herdwatch"}, herd_group, false},
        {{"--herdwatch-at", "dusk", "--autopilot", "herdwatch"}, "--herdwatch-at dusk: expected day or night", false},
        {{"--lightwatch-out", "l.json", "--autopilot", "herdwatch"}, light_group, false},
        {{"--lightwatch-at", "noon"}, light_group, false},
        {{"--lightwatch-at", "sun:91", "--autopilot", "overlook"},
         "--lightwatch-at sun:91: expected night, noon or sun:<deg> (0-90)", false},
        {{"--weatherwatch-face", "inf", "--autopilot", "weatherwatch"},
         "--weatherwatch-face inf: expected a finite yaw in degrees", false},
        {{"--weatherwatch-face", "-NaN", "--autopilot", "weatherwatch"},
         "--weatherwatch-face -NaN: expected a finite yaw in degrees", false},
        {{"--weatherwatch-face", "west", "--autopilot", "weatherwatch"},
         "--weatherwatch-face west: invalid float literal", false},
        {{"--weatherwatch-out", "w.json", "--autopilot", "herdwatch"}, weather_group, false},
        {{"--weatherwatch-role", "snow", "--autopilot", "weatherwatch"},
         "--weatherwatch-role snow: expected one of rain, shower, firerain, glide, storm, under", false},
        // A watch's report is written at its end into a folder it does not make: a place it
        // cannot be written in is refused before the run.
        {{"--autopilot", "herdwatch", "--herdwatch-out", "no-such-folder/h.json"},
         "--herdwatch-out no-such-folder/h.json: its folder does not exist", false},
        {{"--autopilot", "weatherwatch", "--weatherwatch-out", "/"}, "--weatherwatch-out /: is a folder", false},
        {{"--autopilot", "skywatch", "--skywatch-out", "sky/"}, "--skywatch-out sky/: names no file", false},
        {{"--autopilot", "overlook", "--lightwatch-out", "/dev/null"}, "--lightwatch-out /dev/null: not a regular file", false},
        {{"--autopilot", "firewatch", "--firewatch-out", "no-such-folder/.."}, "--firewatch-out no-such-folder/..: names no file", false},
        {{"--autopilot", "firewatch", "--firewatch-out", "/dev/null/f.json"}, "--firewatch-out /dev/null/f.json: its folder is not a folder", false},
        // Values read after the raise.
        {{"--exit-after", "-1"}, "--exit-after -1: cannot convert float seconds to Duration: value is negative", true},
        {{"--exit-after", "NaN"},
         "--exit-after NaN: cannot convert float seconds to Duration: value is either too big or NaN", true},
        {{"--exit-after", "soon"}, "--exit-after soon: invalid float literal", true},
        {{"--resolution", "1920X1080"}, "--resolution 1920X1080: expected WxH, e.g. 1920x1080", true},
        {{"--resolution", "1920x"}, "--resolution 1920x: cannot parse integer from empty string", true},
        {{"--resolution", "0x1080"}, "--resolution 0x1080: width and height must be > 0", true},
        {{"--resolution", "99999999999x1"}, "--resolution 99999999999x1: number too large to fit in target type", true},
        {{"--material-test", "--imgdiff"}, "--material-test needs --out PATH", true},
        {{"--seed", "18446744073709551616"}, "--seed 18446744073709551616: number too large to fit in target type", true},
        {{"--worldgen", "flat", "--benchmark", "world", "--frametime-out", "f.json"},
         "--benchmark world --worldgen flat: expected terrain-v3, terrain-v4 or terrain-v5", true},
        {{"--worldgen", "terrain-v4", "--benchmark", "water", "--offline"}, worldgen_group, true},
        {{"--relief-side", "384"}, "--relief-side 384: a power of two >= 128, or 0", true},
        {{"--relief-side", "64"}, "--relief-side 64: a power of two >= 128, or 0", true},
        {{"--relief-side", "big"}, "--relief-side big: a power of two >= 128, or 0", true},
        {{"--relief-side", "-256"}, "--relief-side -256: a power of two >= 128, or 0", true},
        {{"--worldgen", "flat"}, worldgen_group, true},
        {{"--worldgen", "hills", "--offline"},
         "--worldgen hills: unknown worldgen \"hills\": expected terrain-v1 or terrain-v2 or flat or terrain-v3 or "
         "flat-coast or flat-river or terrain-v4 or terrain-v5",
         true},
        {{"--benchmark", "nosuch"},
         "--benchmark nosuch: expected flythrough, debris, water, destruction, world, light, fire, players, creatures, "
         "weather-rain or weather-storm",
         true},
        {{"--benchmark", "water"}, "--benchmark needs --frametime-out PATH", true},
        {{"--benchmark", "water", "--bench-seconds", "4", "--frametime-out", "f.json"},
         "--bench-seconds 4: expected whole seconds in 5..=600", true},
        {{"--benchmark", "fire", "--bench-seconds", "60.5", "--frametime-out", "f.json"},
         "--bench-seconds 60.5: expected whole seconds in 5..=600", true},
        {{"--connect", "localhost:24650"},
         "--connect localhost:24650: invalid socket address \"localhost:24650\" (expected IP:PORT)", true},
        {{"--offline", "--path", "loop"}, "--path loop: expected flythrough", true},
        {{"--offline", "--path", "flythrough"}, "--scene and --path need --out-dir DIR", true},
        // An empty path names nothing to write: refused before the run, as a missing one is.
        {{"--offline", "--path", "flythrough", "--out-dir", ""}, "--scene and --path need --out-dir DIR", true},
        {{"--benchmark", "water", "--frametime-out", ""}, "--benchmark needs --frametime-out PATH", true},
        {{"--material-test", "--out", ""}, "--material-test needs --out PATH", true},
        // The offline audio options are read ahead of --path.
        {{"--offline", "--path", "loop", "--volume", "7"}, "--volume 7: expected 0..1", true},
        {{"--offline", "--audio", "loud"}, "--audio loud: expected off, speakers, headphones or mono", true},
    };
    // The limits show in the rows: far fires run from 1 to 16, so 0 and 17 are refused; a creature
    // count has to fit 16 bits, so 70000 is too large; a relief side of 384 is 256 + 128 and so no
    // power of two, while 64 is one but lies below 128.
    for (const auto& c : cases) {
        const Outcome o = evaluate(c.args);
        EXPECT_FALSE(o.plan.has_value()) << joined(c.args);
        EXPECT_EQ(o.exit.status, 2) << joined(c.args);
        EXPECT_EQ(o.exit.out, "") << joined(c.args);
        // The message goes to the error stream in a fixed frame, "error: " before it and the usage
        // hint after it. The output stream stays empty, so a script reading it gets nothing from a
        // refused run.
        EXPECT_EQ(o.exit.err, "error: " + c.message + "\nRun with --help for usage.\n") << joined(c.args);
        EXPECT_EQ(o.raised, c.raised ? 1 : 0) << joined(c.args);
    }
}

TEST(AppEntry, AcceptedRunsPickTheirModeAndDefaults) {
    struct Case {
        Args args;
        Mode mode;
        // The single scene and the headless benchmark get CAPTURE_RESOLUTION, the other rows
        // without --resolution DEFAULT_RESOLUTION; 800x600 on the command line replaces the
        // default.
        Resolution size;
        // True in the rows for the survey, the image tools, scenes, flythrough and benchmark, and
        // for the offline world once --exit-after is given. The menu and connect rows stay false,
        // the menu even with an exit timer.
        bool exit_now;
        int raised;
    };
    // The rows with several modes show which one wins: the survey comes before the creature and
    // worldgen rules that would refuse the same words elsewhere, the material test before the
    // image comparison, and both --connect and a named --menu before --offline. The second path
    // missing from one --imgdiff row is no refusal at this stage, because the comparison checks
    // its own arguments.
    const Case cases[] = {
        {{}, Mode::GameMenu, DEFAULT_RESOLUTION, false, 1},
        {{"--menu", "pos"}, Mode::GameMenu, DEFAULT_RESOLUTION, false, 1},
        {{"--autopilot", "herdwatch", "--herdwatch-at", "night"}, Mode::GameMenu, DEFAULT_RESOLUTION, false, 1},
        {{"--autopilot", "torchlight", "--lightwatch-at", "sun:30", "--lightwatch-out", "l.json"}, Mode::GameMenu, DEFAULT_RESOLUTION,
         false, 1},
        // The sky and fire watches make their report's folder.
        {{"--autopilot", "skywatch", "--skywatch-out", "no-such-folder/sky.json"}, Mode::GameMenu, DEFAULT_RESOLUTION, false, 1},
        {{"--autopilot", "firewatch", "--firewatch-out", "no-such-folder/f.json"}, Mode::GameMenu, DEFAULT_RESOLUTION, false, 1},
        // The survey takes the run before any later rule, and at normal priority.
        {{"--cloud-survey", "--creature-count", "5", "--worldgen", "flat"}, Mode::CloudSurvey, DEFAULT_RESOLUTION, true, 0},
        // The material test wins over the image comparison.
        {{"--material-test", "--out", "x.png", "--imgdiff", "a.png", "b.png", "--max-mean", "0.01"},
         Mode::MaterialTest, DEFAULT_RESOLUTION, true, 1},
        {{"--imgdiff", "a.png", "--worldgen", "nosuch"}, Mode::Imgdiff, DEFAULT_RESOLUTION, true, 1},
        {{"--scene", "all", "--resolution", "800x600"}, Mode::AllScenes, {800, 600}, true, 1},
        {{"--scene", "lake", "--windowed"}, Mode::Scene, CAPTURE_RESOLUTION, true, 1},
        {{"--offline"}, Mode::Offline, DEFAULT_RESOLUTION, false, 1},
        {{"--offline", "--exit-after", "30"}, Mode::Offline, DEFAULT_RESOLUTION, true, 1},
        {{"--offline", "--path", "flythrough", "--out-dir", "d", "--windowed"}, Mode::Flythrough, DEFAULT_RESOLUTION, true, 1},
        {{"--connect", "[::1]:24650", "--offline"}, Mode::GameConnect, DEFAULT_RESOLUTION, false, 1},
        // The menu asked for by name comes before the offline world, also with its exit timer.
        {{"--offline", "--menu", "--exit-after", "3"}, Mode::GameMenu, DEFAULT_RESOLUTION, false, 1},
        {{"--headless", "--benchmark", "flythrough", "--frametime-out", "f.json"}, Mode::Benchmark, CAPTURE_RESOLUTION, true, 1},
    };
    for (const auto& c : cases) {
        const Outcome o = evaluate(c.args);
        ASSERT_TRUE(o.plan.has_value()) << joined(c.args) << o.exit.err;
        EXPECT_EQ(o.plan->mode, c.mode) << joined(c.args);
        // The survey is picked before the raise, and --resolution is read after it, so its plan's
        // size carries no meaning to check.
        if (c.mode != Mode::CloudSurvey) {
            EXPECT_EQ(o.plan->size, c.size) << joined(c.args);
        }
        EXPECT_EQ(o.plan->exit_now, c.exit_now) << joined(c.args);
        EXPECT_EQ(o.raised, c.raised) << joined(c.args);
    }
}

// Calls the reader of these options directly, without the mode rules of plan_run, so a row need
// not be a complete run: --path stands without its --out-dir and --benchmark without its
// --frametime-out.
TEST(AppEntry, TheComparisonPartsAndTheLightWatchReadAsOneRecord) {
    struct Case {
        Args args;
        visuals::M4Parts parts;
        // Holds the report path, a code for the time and an angle: night is 0, noon 1, and a sun
        // angle 2 with its degrees. With --lightwatch-out alone the code is -1, which keeps "no
        // time given" apart from night.
        LightwatchOptions light;
    };
    const visuals::M4Parts all{true, true, true, true, true};
    // Parts add up: a part named twice counts once, "all" beside another part gives the full set,
    // and blanks around a part are dropped, so "moon , envmap" sets moon and envmap. The angle 90
    // is the upper end and accepted, while 90.5 is refused in the table of messages.
    const Case cases[] = {
        {{}, {}, {}},
        {{"--autopilot", "walk"}, {}, {}},
        // Each of the six options makes the run automated.
        {{"--scene", "overview", "--m4-config", " all "}, all, {}},
        {{"--benchmark", "light", "--m4-config", "casters"}, {.casters = true}, {}},
        {{"--path", "flythrough", "--m4-config", "moon , envmap"}, {.moon = true, .envmap = true}, {}},
        {{"--autopilot", "walk", "--m4-config", "ssao"}, {.ssao = true}, {}},
        {{"--frametime-out", "f.json", "--m4-config", "shadows,shadows"}, {.shadows = true}, {}},
        {{"--exit-after", "5", "--m4-config", "envmap,all"}, all, {}},
        {{"--autopilot", "overlook", "--lightwatch-at", "night"}, {}, {std::nullopt, 0, 0.0f}},
        {{"--autopilot", "torchlight", "--lightwatch-at", "noon"}, {}, {std::nullopt, 1, 0.0f}},
        {{"--autopilot", "torchlight", "--lightwatch-at", "sun:90", "--lightwatch-out", "l.json"}, {}, {"l.json", 2, 90.0f}},
        {{"--autopilot", "overlook", "--lightwatch-at", "sun:0.5"}, {}, {std::nullopt, 2, 0.5f}},
        {{"--autopilot", "overlook", "--lightwatch-out", "o.json", "--m4-config", "moon"}, {.moon = true}, {"o.json", -1, 0.0f}},
    };
    for (const Case& c : cases) {
        auto parsed = game::cli::parse_arguments(client_command_line(), c.args);
        ASSERT_TRUE(parsed.has_value()) << joined(c.args);
        const auto read = read_m4_and_lightwatch_options(*parsed);
        ASSERT_TRUE(read.has_value()) << joined(c.args) << read.error();
        EXPECT_EQ(read->parts, c.parts) << joined(c.args);
        EXPECT_EQ(read->lightwatch, c.light) << joined(c.args);
    }
}

TEST(AppEntry, ValuesHandedToTheModes) {
    using game::cli::WorldgenKind;
    // The seed is 2^64 - 1, the largest that fits; one more is refused in the table of messages.
    // The time 1.25 splits into 1 second and 250000000 nanoseconds, exactly, because a quarter has
    // an exact binary form.
    auto offline = evaluate({"--worldgen", "flat", "--offline", "--exit-after", "1.25", "--seed", "18446744073709551615"});
    ASSERT_TRUE(offline.plan);
    EXPECT_EQ(offline.plan->terrain, WorldgenKind::Flat);
    EXPECT_EQ(offline.plan->exit_after, (game::cli::Duration{1, 250000000}));
    EXPECT_EQ(offline.plan->seed, 18446744073709551615ull);
    // Left out, --worldgen means TerrainV5 here. The world benchmark below has another default:
    // its descriptor then holds 3 and not the 7 of terrain-v5.
    EXPECT_EQ(evaluate({"--offline"}).plan->terrain, WorldgenKind::TerrainV5);
    EXPECT_EQ(evaluate({}).plan->seed, DEFAULT_SEED);
    EXPECT_EQ(evaluate({}).plan->relief_side, DEFAULT_RELIEF_SIDE);
    // 0 is the one value allowed outside the powers of two from 128 up, and it must reach the plan
    // as 0.
    EXPECT_EQ(evaluate({"--relief-side", "0"}).plan->relief_side, 0u);
    EXPECT_EQ(evaluate({"--relief-side", "1024", "--offline"}).plan->relief_side, 1024u);

    struct Bench {
        Args args;
        // Packs the benchmark's choice into one number: its id in the low 8 bits, the world's
        // terrain from bit 8 and the creature count from bit 16. The ids here follow the order of
        // names in the --benchmark refusal, counted from 0, so water is 2 and weather-storm 10.
        // World with terrain-v5 is 4 + 7 * 256 = 1796, and creatures without a count is 8 + 96 *
        // 65536 = 6291464.
        std::uint32_t descriptor;
        // In these rows 60 unless given, but 20 for weather-rain. The rows with 5 and +600 are the
        // two ends of the allowed range, and a leading plus is accepted.
        std::uint32_t seconds;
    };
    // 65535 fills the upper 16 bits completely. The u suffix keeps the shift unsigned, as 65535 <<
    // 16 does not fit a signed 32-bit int.
    const Bench benches[] = {
        {{"--benchmark", "water"}, 2, 60},
        {{"--benchmark", "weather-rain"}, 9, 20},
        {{"--benchmark", "weather-storm", "--bench-seconds", "+600"}, 10, 600},
        {{"--benchmark", "world"}, 4 | (3u << 8), 60},
        {{"--benchmark", "world", "--worldgen", "terrain-v5"}, 4 | (7u << 8), 60},
        {{"--benchmark", "creatures"}, 8 | (96u << 16), 60},
        {{"--benchmark", "creatures", "--creature-count", "65535", "--bench-seconds", "5"}, 8 | (65535u << 16), 5},
    };
    for (const auto& b : benches) {
        Args args = b.args;
        args.insert(args.end(), {"--frametime-out", "f.json"});
        const Outcome o = evaluate(args);
        ASSERT_TRUE(o.plan && o.plan->benchmark) << joined(args) << o.exit.err;
        EXPECT_EQ(o.plan->benchmark->descriptor, b.descriptor) << joined(args);
        EXPECT_EQ(o.plan->benchmark->seconds, b.seconds) << joined(args);
        EXPECT_EQ(o.plan->benchmark->frametime_out, "f.json");
    }
    // The fire watch's settings exist only for its run: role, report and seed, or their defaults.
    const auto fire_of = [](const Args& args) {
        auto parsed = game::cli::parse_arguments(client_command_line(), args);
        EXPECT_TRUE(parsed) << joined(args);
        return parsed ? read_fire_switches(*parsed) : std::unexpected(std::string("unparsed"));
    };
    // The record is report path, seed and role. "far" is the third role in the refusal's list and
    // so 2, counted from 0; a role left out gives 0.
    EXPECT_EQ(fire_of({"--autopilot", "firewatch", "--firewatch-role", "far", "--firewatch-out", "w.json", "--seed", "19"})
                  ->firewatch,
              (FirewatchOptions{"w.json", 19, 2}));
    EXPECT_EQ(fire_of({"--autopilot", "firewatch"})->firewatch, (FirewatchOptions{std::nullopt, DEFAULT_SEED, 0}));
    // A seed alone does not make the record: walk is another autopilot, so firewatch stays empty.
    EXPECT_EQ(fire_of({"--autopilot", "walk", "--seed", "19"})->firewatch, std::nullopt);
    auto connect = evaluate({"--connect", "127.0.0.1:24650"});
    ASSERT_TRUE(connect.plan && connect.plan->connect);
    EXPECT_EQ(*connect.plan->connect, game::net::SocketAddr::v4(127, 0, 0, 1, 24650));
}

// plan_run lets an incomplete --imgdiff line through, so these refusals come from the comparison's
// own reader. With one path and no --max-mean the paths are reported first. --downscale takes no
// minus sign, so -2 fails as an invalid digit. The expected texts are about the arguments, so the
// named PNG files need not exist.
TEST(AppEntry, ImageComparisonGetsItsOwnArguments) {
    struct Case {
        Args args;
        std::string err;
    };
    const Case cases[] = {
        {{"--imgdiff", "a.png"}, "error: --imgdiff needs two PNG paths\nRun with --help for usage.\n"},
        {{"--imgdiff", "a.png", "b.png"}, "error: --imgdiff needs --max-mean F\nRun with --help for usage.\n"},
        {{"--imgdiff", "a.png", "b.png", "--max-mean", "x"}, "error: --max-mean x: invalid float literal\nRun with --help for usage.\n"},
        {{"--imgdiff", "a.png", "b.png", "--max-mean", "0", "--downscale", "-2"},
         "error: --downscale -2: invalid digit found in string\nRun with --help for usage.\n"},
    };
    for (const auto& c : cases) {
        auto parsed = game::cli::parse_arguments(client_command_line(), c.args);
        ASSERT_TRUE(parsed) << joined(c.args);
        const auto out = client::imgdiff::imgdiff(client::imgdiff::read_imgdiff_args(*parsed));
        EXPECT_EQ(out.status, 2) << joined(c.args);
        EXPECT_EQ(out.err, c.err) << joined(c.args);
    }
}

TEST(AppEntry, HelpListsEveryOptionAligned) {
    const std::string help = game::cli::print_usage(client_command_line());
    ASSERT_TRUE(help.starts_with("Usage: client [OPTIONS]\n\nOptions:\n"));
    std::vector<std::string> lines;
    // 9 is the length of "Options:" and its newline, so the walk starts at the first option's
    // line.
    std::size_t from = help.find("Options:\n") + 9;
    while (from < help.size()) {
        const std::size_t nl = help.find('\n', from);
        lines.push_back(help.substr(from, nl - from));
        from = nl + 1;
    }
    // One line for each counted option and one for --help, which comes last and is not part of
    // CLIENT_OPTION_COUNT. An option whose text ran over two lines would break the count.
    ASSERT_EQ(lines.size(), CLIENT_OPTION_COUNT + 1);
    EXPECT_EQ(lines.front(), "  --exit-after <SECS>            Exit with status 0 after SECS seconds of wall time");
    // Both descriptions start in the same column. The capital in "Exit" matters, as a search for
    // "exit" would stop at the option's name.
    EXPECT_EQ(lines[1].find("Opt-in"), lines.front().find("Exit"));
    EXPECT_EQ(lines.back(), "  --help                         Print this help");
    EXPECT_EQ(lines[78], "  --firewatch-out <PATH>         With --autopilot firewatch: the counters' JSON (E260-E262; watch: the "
                         "capture beside it as .png)");
    EXPECT_NE(help.find("  --name <NAME>                  Player name (--connect, the menu); saved to settings.json "
                        "($XDG_DATA_HOME/terravell-zint, else ~/.local/share/terravell-zint; next to the exe in a portable "
                        "install) [default: the "
                        "saved name, else the name dialog asks it; automated runs: player-<pid>]\n"),
              std::string::npos);
    EXPECT_NE(help.find("  --weatherwatch-face <DEG>      "), std::string::npos);
    EXPECT_NE(help.find("  --window <X,Y,W,H,MODE>        "), std::string::npos);
}

// The real program, for what only a process shows: streams and exit status.
struct Run {
    // Stays -1 when the child did not exit by itself, for instance on a signal, so it matches none
    // of the statuses expected below.
    int status = -1;
    std::string out, err;
};

// Gives nothing back when the program is missing or cannot be started, which the first caller
// takes as a reason to skip.
std::optional<Run> run_client(const std::vector<std::string>& args) {
    std::error_code ec;
    // On Linux this link names the running test program, so the client is looked for beside it
    // whatever the working directory is.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto program = self.parent_path() / "client";
    if (ec || !std::filesystem::exists(program)) return std::nullopt;
    // With a null standard input the child cannot wait for someone to type.
    auto child = platform::ChildProcess::spawn(program, args, {.stdin_mode = platform::Stdio::Null,
                                                                .stdout_mode = platform::Stdio::Pipe,
                                                                .stderr_mode = platform::Stdio::Pipe});
    if (!child) return std::nullopt;
    Run r;
    // The pipes are read to their end before the wait, because a child blocked on a full pipe
    // would not exit.
    r.out = platform::read_to_end(child->stdout_fd()).value_or("");
    r.err = platform::read_to_end(child->stderr_fd()).value_or("");
    auto status = child->wait();
    if (!status || status->kind != platform::ExitStatus::Kind::Exited) return r;
    r.status = status->code;
    return r;
}

TEST(AppEntry, TheProgramEndsWithTheRightStreamAndStatus) {
    const auto help = run_client({"--help"});
    // The first run decides whether the program is there; from here on a missing result is a
    // failure and not a skip.
    if (!help) GTEST_SKIP() << "the client program is not built beside the tests";
    EXPECT_EQ(help->status, 0);
    // Help that was asked for is a success and goes to the output stream, unlike a refusal with
    // its status 2 and its text on the error stream.
    EXPECT_EQ(help->out, game::cli::print_usage(client_command_line()));
    EXPECT_EQ(help->err, "");

    const auto refused = run_client({"--headless", "--benchmark"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 2);
    EXPECT_EQ(refused->out, "");
    EXPECT_EQ(refused->err, "error: --benchmark needs a value <NAME>\nRun with --help for usage.\n");

    const auto rule = run_client({"--creature-count", "3"});
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->status, 2);
    EXPECT_EQ(rule->err, "error: --creature-count goes with --benchmark creatures\nRun with --help for usage.\n");

    // The image comparison runs after the rules and reports unreadable files itself.
    const auto imgdiff = run_client({"--imgdiff", "/nonexistent/a.png", "/nonexistent/b.png", "--max-mean", "0"});
    ASSERT_TRUE(imgdiff);
    EXPECT_EQ(imgdiff->status, 2);
    EXPECT_TRUE(imgdiff->err.ends_with("imgdiff: /nonexistent/a.png: No such file or directory (os error 2)\n")) << imgdiff->err;

    // A bad relief side is refused before anything is built.
    const auto relief = run_client({"--relief-side", "100"});
    ASSERT_TRUE(relief);
    EXPECT_EQ(relief->status, 2);
    EXPECT_EQ(relief->err, "error: --relief-side 100: a power of two >= 128, or 0\nRun with --help for usage.\n");

    // An unknown scene is refused with the table's names in order (none of the by-name rows).
    const auto nosuch = run_client({"--scene", "nosuch", "--out-dir", "/nonexistent/scenes"});
    ASSERT_TRUE(nosuch);
    EXPECT_EQ(nosuch->status, 2);
    EXPECT_EQ(nosuch->out, "");
    // Built by the scene harness's own function, so the expected text follows it; the next check
    // fixes the opening words independently.
    EXPECT_EQ(nosuch->err, "error: " + scene_harness::unknown_scene_text("nosuch") + "\nRun with --help for usage.\n");
    EXPECT_TRUE(nosuch->err.starts_with("error: --scene nosuch: expected all, overview, materials, ")) << nosuch->err;

    // The object platform's scene has its world: it goes on to its capture folder, and stops
    // there in one line when the folder cannot be made.
    const auto scene = run_client({"--scene", "hybrid-objects", "--out-dir", "/dev/null/scenes"});
    ASSERT_TRUE(scene);
    // Status 1 and not 2: the command line was accepted and the scene failed later. /dev/null is a
    // device, so no folder can be made under it, whoever runs the test.
    EXPECT_EQ(scene->status, 1);
    EXPECT_TRUE(scene->err.ends_with("cannot create /dev/null/scenes: Not a directory\n")) << scene->err;
    EXPECT_EQ(scene->err.find("not built yet"), std::string::npos) << scene->err;
}

}  // namespace
}  // namespace client::app::app_entry_test
