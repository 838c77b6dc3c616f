#pragma once
// The small per-session handlers: the client's one ClientSettings, its chunk acknowledgements,
// and protocol hashes that arrive after the client already has a session.
#include <string_view>
#include <cstdint>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "server/settings/settings_session.hpp"
#include "server/streaming/stream_session.hpp"

namespace server::settings {

// The names of the systems this header's code adds.
inline constexpr std::string_view DROP_LATE_PROTOCOL_HASH = "server::drop_late_protocol_hash";
inline constexpr std::string_view ON_CLIENT_SETTINGS = "server::on_client_settings";
inline constexpr std::string_view ON_CHUNK_ACK = "server::on_chunk_ack";

// Every session gets its SettingsSession; the three systems below.
struct SettingsPlugin {
    std::string_view name() const { return "server::settings::SettingsPlugin"; }
    void build(engine::App& app) const;
};

inline constexpr std::uint16_t MAX_LOD_HORIZON_M = 4096;

// The radius a request is granted under the server's --max-view-radius.
std::uint8_t granted_view_radius(std::uint8_t requested, std::uint8_t server_max);

// Applies the first settings of a session; later ones are counted and ignored.
void apply_client_settings(SettingsSession& session, streaming::StreamSession& stream, engine::Entity client, const game::protocol::ClientSettings& m,
                           std::uint8_t server_max);
// Releases the acknowledged frames from the session's in-flight account.
void apply_chunk_ack(SettingsSession& session, streaming::StreamSession& stream, engine::Entity client, const game::protocol::ChunkAck& m);

// Systems. The first two need ServerStats and ServerConfig; the last runs between the
// transport's receive and the replication layer's.
void on_client_settings(engine::World& world);
void on_chunk_ack(engine::World& world);
void drop_late_protocol_hash(engine::World& world);

}  // namespace server::settings
