/*
 * Keeps the time of the last sign of life from the world and sends one toast when the silence
 * lasts too long. Either sign restarts the clock and re-arms the toast; while not connected the
 * clock is cleared, so silence is counted afresh from the first connected run.
 */
#include "client/hud/connection_notice.hpp"

#include "client/ui/shell_types.hpp"
#include "engine/time.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/client.hpp"

namespace client::hud {

void WarnUnstableConnection::operator()(engine::World& w) {
    const auto* real = w.get_resource<engine::RealTime>();
    const std::chrono::nanoseconds now = real ? real->elapsed : std::chrono::nanoseconds(0);
    const bool messages = !w.read<game::protocol::world_msg::WorldMsg>().empty();
    // The run in which the ping table first appears does not count as activity, only later changes
    // to it.
    const bool pinged = w.has_resource<game::mirror::PlayerPingTable>() &&
                        w.resource_changed<game::mirror::PlayerPingTable>() &&
                        !w.resource_added<game::mirror::PlayerPingTable>();
    if (messages || pinged) {
        last_activity = now;
        warned = false;
        return;
    }
    const auto* client = w.get_resource<game::replication::ReplicationClient>();
    if (!client || client->status != game::replication::ClientState::Connected) {
        last_activity.reset();
        return;
    }
    if (!last_activity) last_activity = now;
    if (!warned && now >= *last_activity && now - *last_activity > std::chrono::seconds(4)) {
        warned = true;
        w.send(ui::Toast{"Connection unstable", ui::ToastKind::Warning});
    }
}

}  // namespace client::hud
