#pragma once
// Player names and the player list: every session is named at join, may choose its own name
// once with PlayerName, and every client is sent the whole PlayerList when a name is set or a
// session goes.
#include <string_view>

#include "engine/app.hpp"

namespace server::players {

// The names of the systems this header's code adds.
inline constexpr std::string_view SEND_PLAYER_LIST = "server::names::send_player_list";
inline constexpr std::string_view ON_PLAYER_NAME = "server::names::on_player_name";

// Resource: the player list must be sent again.
struct ListDirty {
    bool value = false;
};

struct NamesPlugin {
    std::string_view name() const { return "server::names::NamesPlugin"; }
    void build(engine::App& app) const;
};

// Removal and addition hooks of ClientSession.
void name_session_on_add(engine::World& world, engine::Entity connection);
void mark_list_on_remove(engine::World& world, engine::Entity connection);

// Systems.
void on_player_name(engine::World& world);
void send_player_list(engine::World& world);

}  // namespace server::players
