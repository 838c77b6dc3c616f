/*
 * Holds the single table of command-line options the client declares and hands it out in two
 * forms: the bare rows, or the rows joined to a usage line. A row gives the option's name without
 * its dashes, its help text and a placeholder for its value, with nullopt where there is none, as
 * for fire-sync, which is read as a flag. Nothing is parsed here. Readers such as
 * read_fire_switches look options up by the same text, so a rename has to be made in both places.
 * Ranges and defaults inside the help are plain text and don't follow the constants the readers
 * use.
 */
#include "client/app/options.hpp"

#include <optional>

namespace client::app {
namespace {

using game::cli::OptionSpec;

// Help texts stand as users have always seen them, even where a mode moved on.
constexpr OptionSpec OPTIONS[] = {
    {"exit-after", "Exit with status 0 after SECS seconds of wall time", "SECS"},
    {"agent-bridge", "Opt-in actual-player development bridge for agent control and captures", "NAME"},
    {"material-test", "Render the 8 block materials offscreen to --out, then exit", std::nullopt},
    {"out", "PNG written by --material-test, JSON by --cloud-survey", "PATH"},
    {"offline", "Local world, no server: free-camera window, or the scripted --path check", std::nullopt},
    {"path", "With --offline: fly `flythrough` (the benchmarks' circle) offscreen, write offline-1.png to offline-3.png at path times 10, 20 and 30 s to --out-dir, exit", "NAME"},
    {"scene", "Capture screenshot scene NAME (overview, materials, ground, shadows, seams, ground-level, low-angle, steps, debris, hud, lake, shoreline, underwater, fire, blast, cave, village, horizon) or `all` offscreen to --out-dir/NAME.png, check it (sanity, horizon band, ground contrast, steps lighting, HUD panels over clear sky, underwater luma and colour, flame brightness, live blast fragments, horizon gap and farthest LOD), exit", "NAME"},
    {"out-dir", "Directory for --scene PNGs and the --path captures offline-1..3.png", "DIR"},
    {"windowed", "With --scene or --path: render into a borderless --resolution window and capture it (M4 §13 equivalence gate)", std::nullopt},
    {"headless", "With --benchmark: no window; render into a --resolution image, uncapped", std::nullopt},
    {"cloud-cover", "With --scene or --benchmark: the whole cloud cover map at C, 0 (clear) to 1 (overcast), for the clouds, their shadows and the light under them [default: the scene's own, else the live maps]", "C"},
    {"cloud-style", "Cloud shape reconstruction: smooth volumes or moving 1m cells [default: smooth]", "smooth|blocky"},
    {"moon", "With --scene: `off` removes the moon's light and disc (the starlit view; play keeps the full moon)", "off"},
    {"cloud-survey", "Survey the clouds on the CPU, no window: --seeds A..B or --cloud-seed N --spawn-seed W over --days; cover rows, kinds, slow change and the skywatch start times as JSON to --out, then exit", std::nullopt},
    {"seeds", "With --cloud-survey: cloud seeds A to B, each at the spawn of the world seed of the same number", "A..B"},
    {"cloud-seed", "With --cloud-survey and --spawn-seed: one cloud seed (a world's level.json cloud_seed)", "N"},
    {"spawn-seed", "With --cloud-seed: the world seed whose spawn (default worldgen) it surveys", "W"},
    {"days", "With --cloud-survey: days of cloud time, 3600 s each [default: 3]", "D"},
    {"cloud-churn", "With --cloud-survey: the clouds' reshaping rate, x the sky's (0 frozen) [default: 1]", "X"},
    {"lock-cells", "With --cloud-survey: the cloud fields move with the cells (no slide between them)", std::nullopt},
    {"imgdiff", "`--imgdiff A.png B.png --max-mean F`: print the mean absolute difference per channel (0-1); exit 0 if each is <= F, else 1", std::nullopt},
    {"max-mean", "Largest mean channel difference --imgdiff accepts", "F"},
    {"downscale", "--imgdiff: B is N x A's size; box-filter it to A's first (E98's 2x supersampled reference)", "N"},
    {"max-tile", "--imgdiff: also print the worst NxN-px tile's mean difference per channel; exit 1 if one is > F (E239)", "N,F"},
    {"benchmark", "`flythrough`: borderless window of --resolution, vsync off, fly the path; record frame times 5-65 s to --frametime-out, then exit. `debris`: the same with MAX_VISIBLE_DEBRIS (128) debris bodies along the path, MAX_MOVING_VISIBLE (52) of them spinning and bobbing. `water`: the same over the water scenes' lake, orbiting it once per 60 s. `destruction`: the flythrough with a blast every 0.5 s at one of 20 sites ahead (256 fragments), 64 burning cells and 8 balls; also budgets the `fx` span. `world`: terrain-v3 seed 42 over its coast, forest, a structure and mountains (client::path::world_path). `light`: the world path at midnight with 64 emitters beside it and a 49-cell digging blast every 2 s; also budgets the light rows (n/a until M4-T08 and M4-T25)", "NAME"},
    {"connect", "Play on the server at ADDR (e.g. 127.0.0.1:24650); a failed or lost connection exits 1 (automated runs) or shows Connection lost", "ADDR"},
    {"menu", "Open the main menu (also without a mode flag)", std::nullopt},
    {"window", "Window position (physical px), size (logical px) and mode windowed, borderless or fullscreen [default: the saved window]", "X,Y,W,H,MODE"},
    {"page", "With --menu: open worlds, servers or settings", "PAGE"},
    {"notice", "With --menu: a notice shown on the menu", "TEXT"},
    {"data-dir", "Worlds root parent [default: the settings directory]", "PATH", true},
    {"settings", "settings.json to use (automated runs read and write settings only with this)", "PATH", true},
    {"ui-open", "Test hook (debug builds or --autopilot): open pause, palette, settings, support or inspect at start", "WHAT"},
    {"singleplayer", "Play a local world: a world folder, else the world of that name in <data dir>/worlds, else a new one (terrain-v5, --seed N or random); with --exit-after Save and quit runs at the end and prints the `singleplayer:` line", "NAME|DIR", true},
    {"creatures", "With --singleplayer: override and save the world's creature rule [default: the stored rule, off in a new world]", "on|off"},
    {"open", "With --singleplayer: open the world to the network (0.0.0.0:<LAN port>, status on port + 1)", std::nullopt},
    {"reduce-motion", "Reduce UI motion: short fades only, no scale, slide or stagger, a still menu background [default: the saved ui.reduce_motion]", std::nullopt},
    {"update-auto", "Test hook (with --exit-after): press Update, then Restart to update, when the menu's card offers them; also starts the updater in an automated run", std::nullopt},
    {"update-report", "Test hook: append the updater's JSONL report (start, state, progress, exit) to FILE; also starts the updater in an automated run", "FILE"},
    {"autopilot", "With --connect: walk, fly, build, demolish, flood, tnt, cannon, wreck, fire, explore, sea, lumber, boat, river, dam, drain, mixed, worst, world, water or idle (game::scripts, seeded by --seed; profiles run slot 0), or skywatch (the sky-watch player, --skywatch-*) instead of keyboard and mouse", "SCRIPT"},
    {"skywatch-at", "With --autopilot skywatch: first set the solar time (the F2 Time preset; needs --admin-token-file); sunset puts the sun 2 deg up; 07:00 and sunset look at the sun", "HH:MM|sunset"},
    {"skywatch-out", "With --autopilot skywatch: the watch's JSON (counters, precondition, pass); a precondition failing at t = 0 exits 1", "PATH"},
    {"herdwatch-out", "With --autopilot herdwatch: the herdwatch counters' JSON, written at exit", "PATH"},
    {"herdwatch-at", "With --autopilot herdwatch: day (walk up to a herd and watch it) or night (a bedded herd, then a fox) [default: day]", "WHEN"},
    {"creature-count", "With --benchmark creatures: creatures driven, 0 for the A/B base [default: 96]", "N"},
    {"weatherwatch-role", "With --autopilot weatherwatch: a survey role, e.g. rain (stand and watch it come), shower (walk out of it) or firerain (light a tree and watch the rain reach it) [default: rain]", "ROLE"},
    {"weatherwatch-out", "With --autopilot weatherwatch: the role's counters as JSON, written at exit", "PATH"},
    {"weatherwatch-face", "With --autopilot weatherwatch: the yaw to stand facing in place of upwind (glide's --weather off arm: the weather-on row's face_deg, so both fly one course)", "DEG"},
    {"name", "Player name (--connect, the menu); saved to settings.json ($XDG_DATA_HOME/terravell-zint, else ~/.local/share/terravell-zint; next to the exe in a portable install) [default: the saved name, else the name dialog asks it; automated runs: player-<pid>]", "NAME"},
    {"admin-token-file", "With --connect: present the server's admin token (<world>/admin.token) once after joining; the F2 panel's tools need it", "PATH"},
    {"frametime-out", "Frame-time JSON written by --benchmark, or by --connect (borderless window of --resolution, vsync off; initial load + 5 s warm-up, 60 s recorded, exit)", "PATH"},
    {"frame-trace", "With --benchmark: per-frame phase timings and counters as CSV to PATH (client::frame_trace; spike diagnosis, off by default)", "PATH"},
    {"gpu-timings", "With --benchmark: the GPU time per render pass (render diagnostics over timestamp queries) in the JSON's gpu member, null without timestamp support; with --path: each pass's mean and median logged at the end", std::nullopt},
    {"bench-seconds", "Seconds of frames recorded after the warm-up by --benchmark and by --connect with --frametime-out, 5..=600 [default: 60; weather-rain and weather-storm: 20]", "N"},
    {"preset", "raster-high or raster-low [default: raster-high]", "NAME"},
    {"horizon", "Far-LOD horizon in metres, clamped to 0..=4096 [default: the preset's, raster-high 4096, raster-low 2048]", "M"},
    {"disable", "Features off, comma-separated: lod, clouds, foliage, waves, marks (A/B); water, shadows, ssao, blocklight (bisects)", "LIST"},
    {"m4-config", "`all` or comma-separated parts ssao, shadows, moon, envmap, casters: each takes M4's setting (the E235 P-config, one-part A/Bs); automated runs and debug builds only", "PARTS"},
    {"lightwatch-at", "With --autopilot torchlight|overlook: run the script at night, noon or sun:<deg> (the morning sun's elevation, 0-90)", "TIME"},
    {"lightwatch-out", "With --autopilot torchlight|overlook: the lightwatch counters' JSON (without it the script runs with no frame readback)", "PATH"},
    {"seed", "World seed for --offline, --scene, --benchmark and a new --singleplayer world; script seed for --autopilot [default: 42]", "N"},
    {"worldgen", "Terrain for --offline: terrain-v2, terrain-v1 or flat [default: terrain-v2]", "ID"},
    {"audio", "With --connect or --offline: off, speakers, headphones (HRTF) or mono (the master summed to mono, no HRTF) [default: speakers]; off builds no sound and opens no device; harness modes are always off", "MODE"},
    {"volume", "Master volume 0..1 [default: 1]", "F"},
    {"mute", "Master gain 0 after the peak meter: the device and meters run, nothing is heard", std::nullopt},
    {"sound-log", "Write the sound decision log (its last entries) as JSON lines to PATH at exit", "PATH"},
    {"dynamics", "Window gain of big events: comfortable or cinematic [default: comfortable]; not saved", "MODE"},
    {"music", "Music Frequency: off, rare, default or frequent [default: the saved one; automated runs: default]; not saved", "FREQ"},
    {"music-volume", "Music volume 0..1 on top of --volume [default: the saved one, else 1]; not saved", "F"},
    {"music-first-s", "Harness: the first gameplay piece S (0..600) seconds after Playing; not saved", "S"},
    {"resolution", "Capture size (--path, --material-test 1920x1080; --scene 2560x1440), window size (--offline, --connect), requested surface (--benchmark, --connect with --frametime-out: 2560x1440)", "WxH"},
    {"fire-sync", "One seed and phase for every fire cell (E246's desync probe); with --scene, --benchmark or --autopilot, or a debug build", std::nullopt},
    {"fire-wind", "Ground wind for the fire look, m/s >= 0; with --scene, --benchmark or --autopilot, or a debug build", "X"},
    {"fire-cells", "--benchmark fire: N >= 1 burning cells nearest the centre [default: 300]", "N"},
    {"fire-at", "--benchmark fire: night or noon [default: night]", "TIME"},
    {"fire-fuel", "--benchmark fire: leaves (canopies), wood (planks huts) or mixed", "FUEL"},
    {"fire-beyond", "--benchmark fire: 1-16 far fires of 300 cells beyond the view, 500-1500 m out (E262)", "N"},
    {"firewatch-role", "With --autopilot firewatch: solo (light a tree near the spawn and watch it), far (light one 500-700 m out) or watch (stand at the spawn facing it) [default: solo]", "ROLE"},
    {"firewatch-out", "With --autopilot firewatch: the counters' JSON (E260-E262; watch: the capture beside it as .png)", "PATH"},
    {"relief-side", "Relief map side in texels of 4 x 4 blocks: 0 (off) or a power of two >= 128 [default: 512]", "N"},
};
// Ties the table to the count that the header publishes, so code that sees only the header can use
// the number as a compile-time constant while the rows stay private to this file. With the count
// at 80, an 81st row makes std::size give 81 and the build stops here until CLIENT_OPTION_COUNT is
// raised to 81; a removed row stops it the same way. Only the number is compared: a name entered
// twice, two rows swapped or a placeholder left out would still compile, so those need checking by
// eye when the table is edited.
static_assert(std::size(OPTIONS) == CLIENT_OPTION_COUNT);

// The usage line and the option rows together, as one description of the command line. It is built
// from OPTIONS itself, so a new row reaches it with no second list to update. Being constexpr, it
// is complete before any code runs, and so is OPTIONS; a static initialiser in another source file
// can therefore call the accessors below without depending on the order in which files are
// initialised. It has to stand after OPTIONS, since its initialiser names that array.
constexpr game::cli::CommandLineSpec SPEC{"client [OPTIONS]", OPTIONS};

}  // namespace

// A view of the rows, not a copy: the span takes its length from the array's type, so it covers
// exactly the CLIENT_OPTION_COUNT entries checked above. The array has static storage, which lets
// a caller keep the span for the whole run without owning or freeing anything. The elements are
// const, so rows can't be changed through it. Finding an option this way means walking the span
// and comparing names, because position follows the help listing and not the alphabet.
std::span<const OptionSpec> client_options() { return OPTIONS; }

// Gives the same rows as client_options(), with the usage line added, for callers that need the
// full description. The reference is to a constant that lives as long as the program, so it can be
// held without a copy and each call returns the same object. SPEC has internal linkage, which
// makes this function the way for other source files to reach it.
const game::cli::CommandLineSpec& client_command_line() { return SPEC; }

}  // namespace client::app
