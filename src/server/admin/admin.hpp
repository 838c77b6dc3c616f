#pragma once
// Admin rights and admin commands: a session is admin by the policy or by presenting the
// server's token once; admin sessions may set the day clock within bounds and a rate.
#include <string_view>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"

namespace server::admin {

// The names of the systems this header's code adds.
inline constexpr std::string_view ON_ADMIN_AUTH = "server::on_admin_auth";
inline constexpr std::string_view CLOCK_COMMAND = "server::clock::clock_command_system";

// Every session gets its AdminSession, set from the admin policy; the AdminAuth and AdminCmd
// handlers.
struct AdminPlugin {
    std::string_view name() const { return "server::admin::AdminPlugin"; }
    void build(engine::App& app) const;
};

inline constexpr std::string_view NOT_ADMIN = "not admin";
inline constexpr std::string_view OVER_THE_RATE = "over the rate";

// 64 hex digits equal to the server's 64 bytes, compared without stopping at the first
// difference, so the time taken tells nothing about the token.
bool admin_token_valid(std::string_view offered, std::string_view server_token);

// "SetTime { day_fraction: 0.5 }": the variant, then its field in braces.
std::string admin_cmd_text(const game::protocol::AdminCmd& cmd);

// This update's AdminAuth messages; each answered with AdminStatus unless repeated.
// Needs AdminToken and ServerStats.
void on_admin_auth(engine::World& world);

// This update's AdminCmd messages, applied to DayClock. Needs ServerStats and DayClock; asks
// for a level.json rewrite when the server runs on a world folder.
void on_admin_cmd(engine::World& world);

}  // namespace server::admin
