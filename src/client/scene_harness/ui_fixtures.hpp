#pragma once
// The made-up content of the UI scenes: saved worlds, servers with their answered statuses,
// the HUD's players, hotbar, clock and chat. Constants only: the same in every run, so the
// captured layout can be held against its reference.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/app/worlds.hpp"
#include "client/frontend/main_menu.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/status_query.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/app.hpp"
#include "engine/stages.hpp"

namespace client::scene_harness {

// The four saved worlds, each in `root` joined with its name.
std::vector<app::WorldSummary> fake_worlds(const std::filesystem::path& root);

struct FakeServers {
    std::vector<frontend::ServerEntry> entries;
    std::vector<frontend::RowStatus> rows;  // one a saved server, in the same order
};
// The four saved servers: three answered, one silent, the last of another protocol.
FakeServers fake_servers();

// The release notes the menu's card shows, read from their JSON text; stops the run when that
// text does not read.
frontend::Notes whats_new_fixture();

// The HUD's six players, (id, name).
std::vector<std::pair<std::uint32_t, std::string_view>> fake_hud_players();

// A player of the players panel, ids 1 (the own player) to 64.
struct FakePlayer {
    std::string name;
    float distance = 0.0f;  // blocks from the own player
    std::uint16_t ping = 0;  // ms
};
inline constexpr std::uint32_t PANEL_PLAYERS = 64;
FakePlayer fake_player(std::uint32_t id);

// The three chat lines, (sender id, text).
std::vector<std::pair<std::uint32_t, std::string_view>> fake_chat_lines();

// Runs `build` once, in the first frame with the fonts and the icons: the UI scenes build their
// screens then.
template <typename Build>
void on_fonts_ready(engine::App& app, std::string_view name, Build build) {
    app.add_systems(engine::Update, engine::system(std::string(name), [build, done = false](engine::World& w) mutable {
                                        if (done || !w.has_resource<ui::FontsReady>() || !w.has_resource<ui::IconSet>()) return;
                                        done = true;
                                        build(w);
                                    }).in_set(ui::UI_SET));
}

}  // namespace client::scene_harness
