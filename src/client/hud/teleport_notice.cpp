#include "client/hud/teleport_notice.hpp"

#include "client/ui/shell_types.hpp"
#include "game/protocol/chat.hpp"

namespace client::hud {

std::optional<std::string_view> teleport_asker(const game::mirror::ChatLine& line, const game::mirror::PlayerNames& names) {
    // Only the server's own lines: a player typing the phrase asks nothing.
    if (line.from != 0 && line.from != game::protocol::chat::FROM_SERVER) return std::nullopt;
    const std::string_view text = line.text;
    const std::size_t at = text.find(TELEPORT_PHRASE);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(0, at);
    for (const auto& p : names.players)
        if (p.name == name) return name;
    return std::nullopt;
}

void NotifyTeleportRequests::operator()(engine::World& w) {
    if (!w.resource_changed<game::mirror::ChatLog>()) return;
    const auto& log = w.resource<game::mirror::ChatLog>();
    const auto& names = w.resource<game::mirror::PlayerNames>();
    for (const auto& line : log.lines) {
        if (line.received <= last_scanned_) continue;
        if (teleport_asker(line, names)) w.send(ui::Toast{line.text, ui::ToastKind::Info});
    }
    if (!log.lines.empty()) last_scanned_ = std::max(last_scanned_, log.lines.back().received);
}

}  // namespace client::hud
