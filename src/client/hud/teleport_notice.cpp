#include "client/hud/teleport_notice.hpp"

#include "client/ui/shell_types.hpp"
#include "game/protocol/chat.hpp"

namespace client::hud {

bool teleport_request_line(const game::mirror::ChatLine& line) {
    // Only the server's own lines: a player typing the phrase asks nothing.
    if (line.from != 0 && line.from != game::protocol::chat::FROM_SERVER) return false;
    return std::string_view(line.text).find(TELEPORT_PHRASE) != std::string_view::npos;
}

std::optional<std::string_view> teleport_asker(const game::mirror::ChatLine& line, const game::mirror::PlayerNames& names) {
    if (!teleport_request_line(line)) return std::nullopt;
    const std::string_view text = line.text;
    const std::string_view name = text.substr(0, text.find(TELEPORT_PHRASE));
    for (const auto& p : names.players)
        if (p.name == name) return name;
    return std::nullopt;
}

void NotifyTeleportRequests::operator()(engine::World& w) {
    if (!w.resource_changed<game::mirror::ChatLog>()) return;
    const auto& log = w.resource<game::mirror::ChatLog>();
    for (const auto& line : log.lines) {
        if (line.received <= last_scanned_) continue;
        // Also when the asker is not listed yet: the line's own /tpaccept still answers it.
        if (teleport_request_line(line)) w.send(ui::Toast{line.text, ui::ToastKind::Info});
    }
    if (!log.lines.empty()) last_scanned_ = std::max(last_scanned_, log.lines.back().received);
}

}  // namespace client::hud
