#pragma once
// A toast for each teleport request addressed to the player: the server's own
// chat line that holds " wants to teleport to you".
#include <chrono>
#include <optional>
#include <string_view>

#include "engine/world.hpp"
#include "game/mirror/session.hpp"

namespace client::hud {

inline constexpr std::string_view TELEPORT_PHRASE = " wants to teleport to you";

// Whether the line is the server's own and holds the request phrase.
bool teleport_request_line(const game::mirror::ChatLine& line);
// The asker's name when the line is such a request and names a known player.
std::optional<std::string_view> teleport_asker(const game::mirror::ChatLine& line, const game::mirror::PlayerNames& names);

class NotifyTeleportRequests {
public:
    void operator()(engine::World& w);

private:
    std::chrono::nanoseconds last_scanned_ = std::chrono::nanoseconds::min();
};

}  // namespace client::hud
