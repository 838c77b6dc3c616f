/*
 * Turns small constant tables into the values the UI scenes display: saved worlds, release notes,
 * server replies, players and chat. Neither the clock nor a random source is read, so "last
 * played" times are subtracted from a fixed base and the later panel players are computed from
 * their id. The functions share no mutable state and can be called in any order. The notes alone
 * pass through a parser.
 */
#include "client/scene_harness/ui_fixtures.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "engine/fatal.hpp"

namespace client::scene_harness {
namespace {

// One saved world in compact form: `age_s` counts back from PLAYED_BASE_S and `mib` is whole
// mebibytes, both converted in fake_worlds.
struct WorldRow {
    std::uint64_t seed;
    std::string_view name, terrain;
    std::uint64_t age_s;
    std::uint64_t mib;
    bool thumbnail;
};
constexpr WorldRow WORLDS[] = {
    {42, "Harbor Town", "terrain-v4", 7200, 84, true},
    {1907, "Village Build", "terrain-v4", 93600, 61, true},
    {5511, "Forest Camp", "terrain-v3", 266400, 47, false},
    {88, "Sunset Plateau", "terrain-v4", 720000, 120, true},
};
constexpr std::uint64_t CREATED_S = 1789596000;
// Lies 1440000 s after CREATED_S; a larger `age_s` would put a world's last play before its
// creation. The oldest row, 720000 s, stays well inside.
constexpr std::uint64_t PLAYED_BASE_S = 1791036000;
constexpr std::uint64_t PLAY_S = 10800;
// The odd 0.3 MiB, so every size shows one decimal.
constexpr std::uint64_t SIZE_TAIL = 314572;

// Fixed, so the card does not follow each release's own notes.
constexpr std::string_view NOTES_JSON = R"({
  "title": "Install & update",
  "bullets": [
    "Install once, then update from the main menu",
    "Downloads in the background · restart when ready",
    "Your worlds and settings live in %APPDATA%\\terravell-zint"
  ]
}
)";

game::status::ServerStatus answer(std::string_view name, std::string_view motd, std::string_view terrain,
                                  std::uint16_t players, std::uint32_t protocol) {
    // Matched by position, so the order here has to follow ServerStatus.
    return {protocol, "0.1.21", std::string(name), std::string(motd), std::string(terrain), 0, players, 64};
}

}  // namespace

std::vector<app::WorldSummary> fake_worlds(const std::filesystem::path& root) {
    std::vector<app::WorldSummary> out;
    for (const WorldRow& r : WORLDS) {
        app::WorldSummary s;
        s.folder = root / r.name;
        s.name = std::string(r.name);
        s.last_played_s = PLAYED_BASE_S - r.age_s;
        s.seed = r.seed;
        s.worldgen = std::string(r.terrain);
        // Only the path is set, no image is written here; Forest Camp keeps the field's default.
        if (r.thumbnail) s.thumbnail = s.folder / "thumb.jpg";
        s.created_s = CREATED_S;
        s.play_s = PLAY_S;
        // For Harbor Town 84 * 1048576 + 314572 = 88394956 bytes, about 84.3 MiB.
        s.size = r.mib * 1048576 + SIZE_TAIL;
        out.push_back(std::move(s));
    }
    return out;
}

frontend::Notes whats_new_fixture() {
    // The raw string keeps both backslashes of the path and JSON reads them as one; a single one
    // before "terravell" would parse as a tab.
    auto notes = frontend::read_whats_new(NOTES_JSON);
    if (!notes) engine::fatal("the notes fixture parses");
    return std::move(*notes);
}

FakeServers fake_servers() {
    // Addresses that lead nowhere: a reserved top-level name and the documentation range.
    // The last server runs a newer protocol than this build's, so one row shows another version.
    const std::uint32_t own = frontend::BUILD_PROTOCOL;
    FakeServers f;
    // One address with a port and one without for the `.invalid` names. Entries pair with `rows`
    // by index, so the silent server still needs its NoReply.
    f.entries = {{"Friends build", "friends-build.invalid"},
                 {"Physics lab", "192.0.2.20:24650"},
                 {"Old test server", "192.0.2.7:24660"},
                 {"Nightly build", "nightly.invalid:24650"}};
    f.rows = {frontend::Reply{answer("Friends build", "Cathedral project, bring stone", "terrain-v4", 6, own), 38},
              frontend::Reply{answer("Physics lab", "Bridges, dams and demolition", "flat", 14, own), 142},
              frontend::NoReply{},
              frontend::Reply{answer("Nightly build", "Tomorrow's game, today", "terrain-v4", 3, own + 1), 54}};
    return f;
}

std::vector<std::pair<std::uint32_t, std::string_view>> fake_hud_players() {
    // These ids are separate from the panel's: id 2 is luka here but mari in fake_player.
    return {{1, "mari"}, {2, "luka"}, {3, "nino"}, {4, "dato"}, {5, "ana"}, {6, "gio"}};
}

FakePlayer fake_player(std::uint32_t id) {
    struct Named {
        std::string_view name;
        float distance;
        std::uint16_t ping;
    };
    static constexpr Named FIRST[] = {{"player", 0, 1},    {"mari", 42, 38},     {"luka", 118, 45},
                                      {"nino", 640, 61},   {"giorgi", 1200, 80}, {"ana", 2900, 97}};
    static constexpr std::string_view NAMES[] = {"dato",  "eka",    "gio",   "irakli", "keti",  "levan",
                                                 "nika",  "salome", "sandro", "tamar", "beka",  "zura"};
    if (id >= 1 && id <= 6) {
        const Named& n = FIRST[id - 1];
        return {std::string(n.name), n.distance, n.ping};
    }
    // Ids from 7 up are computed: id 7 gives k = 0, "dato", 12 blocks, 18 ms. An id of 0 would
    // wrap round here, so ids start at 1.
    const std::uint32_t k = id - 7;
    std::string name(NAMES[k % 12]);
    // The second pass through the names starts at suffix 2: id 19 has k = 12 and becomes "dato2",
    // id 64 has k = 57 and becomes "tamar5". No name of FIRST is in NAMES, so names stay unique.
    if (k >= 12) name += std::to_string(k / 12 + 1);
    const float distance = std::fmod(static_cast<float>(k) * 97.3f, 3400.0f) + 12.0f;
    // The ping lies in 18..277 and fits 16 bits; k = 57 gives 2109 % 260 + 18 = 47.
    return {std::move(name), distance, static_cast<std::uint16_t>((37 * k) % 260 + 18)};
}

std::vector<std::pair<std::uint32_t, std::string_view>> fake_chat_lines() {
    return {{1, "the bridge fell again"}, {2, "nice debris though"}, {1, "bring stone bricks to spawn"}};
}

}  // namespace client::scene_harness
