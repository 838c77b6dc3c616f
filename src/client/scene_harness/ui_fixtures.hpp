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

}  // namespace client::scene_harness
