// The server's command line as a user meets it: the real program, its exact
// output and its exit status.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/options/options.hpp"
#include "server/tests/server_process.hpp"

namespace server_command_line_test {

namespace {

using server_test::run_server;

// Builds the whole expected stderr of a usage error, final newline included. refusal("--seed given
// twice") gives "error: --seed given twice", then the help hint on a line of its own. The tests
// compare it for equality, so one extra line on stderr fails them.
std::string refusal(const std::string& message) { return "error: " + message + "\nRun with --help for usage.\n"; }

// Starts the real program once per row and compares both streams in full. A usage error must end
// with status 2 and leave stdout empty, while the help goes to stdout with status 0 and leaves
// stderr empty.
TEST(ServerCommandLine, HelpAndRefusals) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // Both lists must name their entries in the order the program prints them, because the
    // messages are compared whole. A new probe or generator has to be added here at the same
    // place.
    const std::string probes = "dry, anywhere, flat-cells, no-douse, no-wind-server, low-tops, no-melt, fog-stuck";
    const std::string generators =
        "terrain-v1 or terrain-v2 or flat or terrain-v3 or flat-coast or flat-river or terrain-v4 or terrain-v5";
    // Rows with two faults fix which one is reported: an unknown probe name comes before the
    // missing --weather on, --bind before --day-length, and the missing --devtools before a bad
    // --sim-distance. Refused numbers are shown as parsed, not as typed: 1e300 becomes a 1 with
    // 300 zeros, and 0.99999999 becomes 1, its nearest 32-bit float, which falls outside 0..1.
    // Port 24650 is refused for --status because it is the default game port and the row gives no
    // --bind. The bytes C2 85 are one control character, U+0085, though neither byte is an ASCII
    // control.
    const std::vector<Case> cases = {
        {{"--help"}, 0, game::cli::print_usage(server::options::server_command_line()), ""},
        {{"--bogus"}, 2, "", refusal("unknown option --bogus")},
        {{"--world"}, 2, "", refusal("--world needs a value <DIR>")},
        {{"--stop-on-eof=1"}, 2, "", refusal("--stop-on-eof takes no value")},
        {{"--seed", "1", "--seed=2"}, 2, "", refusal("--seed given twice")},
        {{"--sim-distance", "1"}, 2, "", refusal("--sim-distance 1 not 0 or in 2..=32")},
        {{"--sim-distance", "33"}, 2, "", refusal("--sim-distance 33 not 0 or in 2..=32")},
        {{"--max-view-radius", "13"}, 2, "", refusal("--max-view-radius 13 not in 2..=12")},
        {{"--max-clients", "0"}, 2, "", refusal("--max-clients 0 not in 1..=64")},
        {{"--physics-threads", "65"}, 2, "", refusal("--physics-threads 65 not in 1..=64")},
        {{"--day-length", "59.5"}, 2, "", refusal("--day-length 59.5 not in 60..=86400")},
        {{"--day-length", "NaN"}, 2, "", refusal("--day-length NaN not in 60..=86400")},
        {{"--time-of-day", "1"}, 2, "", refusal("--time-of-day 1 not in 0..1")},
        {{"--cloud-time", "67108864"}, 2, "", refusal("--cloud-time 67108864 not in 0.0..67108863.96875")},
        {{"--cloud-time", "1e300"}, 2, "",
         refusal("--cloud-time 1" + std::string(300, '0') + " not in 0.0..67108863.96875")},
        {{"--cloud-time", "-2.5e-7"}, 2, "", refusal("--cloud-time -0.00000025 not in 0.0..67108863.96875")},
        {{"--day-length", "3e38"}, 2, "", refusal("--day-length 3" + std::string(38, '0') + " not in 60..=86400")},
        {{"--day-length", "86400.01"}, 2, "", refusal("--day-length 86400.01 not in 60..=86400")},
        {{"--time-of-day", "0.99999999"}, 2, "", refusal("--time-of-day 1 not in 0..1")},
        {{"--time-of-day", "-0.25"}, 2, "", refusal("--time-of-day -0.25 not in 0..1")},
        {{"--exit-after", "-5"}, 2, "",
         refusal("--exit-after -5: cannot convert float seconds to Duration: value is negative")},
        {{"--status", "24650"}, 2, "", refusal("--status 24650 not off or a port other than the game port")},
        {{"--status", "65536"}, 2, "", refusal("--status 65536 not off or a port other than the game port")},
        {{"--server-name="}, 2, "", refusal("--server-name \"\" not 1..=32 bytes without control chars")},
        {{"--server-name", std::string(33, 'n')}, 2, "",
         refusal("--server-name \"" + std::string(33, 'n') + "\" not 1..=32 bytes without control chars")},
        {{"--server-name", "a\tb"}, 2, "", refusal("--server-name \"a\\tb\" not 1..=32 bytes without control chars")},
        {{"--server-name", "x\xC2\x85y"}, 2, "",
         refusal("--server-name \"x\\u{85}y\" not 1..=32 bytes without control chars")},
        {{"--motd", std::string(65, 'm')}, 2, "",
         refusal("--motd \"" + std::string(65, 'm') + "\" not at most 64 bytes without control chars")},
        {{"--fire-spread", "yes"}, 2, "", refusal("--fire-spread yes not on or off")},
        {{"--admin-policy", "root"}, 2, "", refusal("--admin-policy root not all or token")},
        {{"--creatures", "OFF"}, 2, "", refusal("--creatures OFF not on, off or stress")},
        {{"--weather", "maybe"}, 2, "", refusal("--weather maybe not on or off")},
        {{"--weather", "off", "--weather-probe", "dry"}, 2, "", refusal("--weather-probe needs --weather on")},
        {{"--weather", "off", "--weather-probe", "nope"}, 2, "", refusal("--weather-probe nope not one of " + probes)},
        {{"--worldgen", "nope"}, 2, "", refusal("--worldgen nope: unknown worldgen \"nope\": expected " + generators)},
        {{"--bind", "nope", "--day-length", "1"}, 2, "",
         refusal("--bind nope: invalid socket address \"nope\" (expected IP:PORT)")},
        {{"--out", "x.json", "--area-km", "32", "--hours", "5"}, 2, "", refusal("--out needs --weather-survey")},
        {{"--hours", "5"}, 2, "", refusal("--hours needs --weather-survey")},
        {{"--weather-role", "rain"}, 2, "", refusal("--weather-warp and --weather-role go together")},
        {{"--weather-warp", "s.json"}, 2, "", refusal("--weather-warp and --weather-role go together")},
        {{"--weather-warp", "s.json", "--weather-role", "rain", "--seed", "5"}, 2, "",
         refusal("--weather-warp sets --seed")},
        {{"--devtools-name", "x", "--sim-distance", "1"}, 2, "", refusal("--devtools-name needs --devtools")},
        {{"--weather-survey", "--weather-role", "rain"}, 2, "",
         refusal("--weather-survey takes no --weather-warp or --weather-role")},
        {{"--weather-survey", "--hours", "0"}, 2, "", refusal("--hours 0: at least 1")},
        {{"--weather-survey", "--area-km", "40"}, 2, "", refusal("--area-km 40: a multiple of 16 up to 256")},
        {{"--weather-survey", "--seed", "4294967296"}, 2, "",
         refusal("--seed 4294967296: the weather's seed is 32-bit")},
    };
    for (const Case& c : cases) {
        const server_test::Outcome r = run_server(c.args);
        std::string shown;
        // The joined arguments name the failing row. The checks below are EXPECTs, so one bad row
        // does not hide the rows after it.
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

// The --help row above compares with print_usage itself, so a change of layout or wording passes
// there. This test holds literal text and catches it.
TEST(ServerCommandLine, HelpListsTheOptionsInOrder) {
    const server_test::Outcome r = run_server({"--help"});
    ASSERT_EQ(r.status, 0);
    // Adjacent literals join, so these are four strings. The last one spans two lines and thereby
    // also requires --help to come directly after --devtools-name.
    const std::vector<std::string> expected_lines = {
        "  --bind <ADDR>                UDP address to listen on; port 0 picks a free port [default: "
        "127.0.0.1:24650]\n",
        "  --physics-threads <N>        Bullet threads, 1..=64 [default: 8]\n",
        "  --fire-spread <on|off>       Fire spread rule; overrides level.json rules.fire_spread and writes it back"
        "                    [default: the stored rule, on in a new world]\n",
        "  --devtools-name <NAME>       Endpoint name with --devtools [default: server]\n"
        "  --help                       Print this help\n",
    };
    std::size_t at = 0;
    for (const auto& line : expected_lines) {
        // Each search starts where the previous match ended, so a line that exists but stands too
        // early is reported as missing.
        const std::size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found + line.size();
    }
    EXPECT_TRUE(r.out.starts_with("Usage: server [OPTIONS]\n\nOptions:\n"));
    std::size_t option_lines = 0;
    // The newline and two spaces before the dashes match only at the start of a line, so an option
    // named inside a description is not counted. The first option counts too, as the newline after
    // "Options:" precedes it.
    for (std::size_t p = r.out.find("\n  --"); p != std::string::npos; p = r.out.find("\n  --", p + 1)) ++option_lines;
    EXPECT_EQ(option_lines, 32u);  // 31 options and --help
}

// A world in a folder whose name is not UTF-8 (a home folder named in an older encoding, as a
// client passes it on) opens, and its metrics land in it; a text option stays text.
TEST(ServerCommandLine, AWorldFolderNeedNotBeNamedInUtf8) {
    const auto base = server_test::fresh_dir("not-utf8");
    // F6 is a byte that never occurs in valid UTF-8. The hex escape ends there because "r" is not
    // a hex digit.
    const auto world = base / "j\xF6rg" / "w";
    // The path is passed once as a separate argument and once after "=", so both spellings must
    // carry the raw byte through. Port 0 avoids a clash with other servers, and --exit-after 0
    // lets the run end by itself.
    const server_test::Outcome r =
        run_server({"--world", world.string(), "--metrics-out=" + (world / "m.json").string(), "--worldgen", "flat",
                    "--bind", "127.0.0.1:0", "--status", "off", "--exit-after", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(world / "level.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(world / "m.json"));
    // Arguments are counted from 1 after the program name: --server-name is 1 and its value is 2.
    EXPECT_EQ(run_server({"--server-name", "j\xF6rg"}).err, refusal("argument 2 is not valid UTF-8"));
    std::filesystem::remove_all(base);
}

// The report is written at the stop, maybe hours in: a folder or a pipe at its path is refused
// before the world is opened, as the survey refuses its --out.
TEST(ServerCommandLine, AMetricsPathThatCannotTakeTheReportIsRefusedAtStart) {
    const auto base = server_test::fresh_dir("metrics-out");
    std::filesystem::create_directories(base / "folder");
    // Nothing reads this pipe. A plain open for writing would wait for a reader, so the program
    // has to refuse the path without blocking on it.
    ASSERT_EQ(::mkfifo((base / "pipe").c_str(), 0600), 0);
    { std::ofstream(base / "file") << "x"; }
    // Appending "" leaves a trailing slash and so an empty file name, while ".." is a name that
    // can only mean a folder. The last path has a regular file where its parent folder should be.
    // All pairs must deduce to the same type, a path and a C string, or the braced list does not
    // compile.
    for (const auto& [out, reason] :
         {std::pair{base / "folder", "is a folder"}, std::pair{base / "pipe", "not a regular file"},
          std::pair{base / "absent" / "", "names no file"}, std::pair{base / "absent" / "..", "names no file"},
          std::pair{base / "file" / "m.json", "its folder is not a folder"}}) {
        const server_test::Outcome r = run_server({"--world", (base / "w").string(), "--metrics-out", out.string(), "--bind",
                                                   "127.0.0.1:0", "--status", "off", "--exit-after", "0"});
        // These refusals end with 1 and carry no help hint, unlike the usage errors, which end
        // with 2. That is why refusal() is not used for the text below.
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "error: " + out.string() + ": " + reason + "\n");
        // The world folder does not exist before the run, so its absence afterwards shows that the
        // path was checked before anything was created. The folder name is shared by all five
        // runs, so one run that creates it also fails the later ones.
        EXPECT_FALSE(std::filesystem::exists(base / "w")) << out;
    }
    std::filesystem::remove_all(base);
}

TEST(ServerCommandLine, InstalledProgramNeedsWorld) {
    // A hard link keeps the program's own path in the install folder.
    const auto install = server_test::fresh_dir("install");
    const auto program = install / "server";
    std::error_code ec;
    // Hard links cannot cross file systems, so this fails where the build and the test folder lie
    // on different ones. The error code overload turns that into a skip instead of an exception.
    std::filesystem::create_hard_link(server_test::SERVER_PATH, program, ec);
    if (ec) GTEST_SKIP() << "cannot link the program: " << ec.message();
    {
        // With this file beside the program, a start without --world is expected to be refused.
        // The inner block closes the stream, so the file is complete before the program starts.
        std::ofstream(install / "sq.version") << "1\n";
    }
    // --world is left out on purpose. If the refusal were lost, --exit-after 0 would still end the
    // run instead of leaving the test waiting for the server.
    server_test::ServerProcess p({"--exit-after", "0"}, program);
    p.close_stdin();
    const auto r = p.finish();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, refusal("an installed server needs --world DIR (the default target/worlds/dev would sit in the "
                             "install folder, which the next update replaces)"));
    std::filesystem::remove_all(install);
}

}  // namespace

}  // namespace server_command_line_test
