#pragma once
// The players tab, as the program adds it after the play layer:
//
//   app.add_plugin(client::players_tab::PlayersTabPlugin{});
//
// While Tab is held in play the tab lists everyone on the server: avatar,
// name, distance, ping and a teleport control. "Ask to teleport" sends a
// TpaRequest and reads "sent" for 10 s; the server's line "<name> wants to
// teleport to you" offers Accept and Decline for 60 s, answered as
// "/tpaccept" or "/tpdeny" in chat.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "game/mirror/session.hpp"
#include "ui_toolkit/style/color.hpp"

namespace client::players_tab {

using Duration = std::chrono::nanoseconds;
using game::mirror::PlayerNameEntry;

inline constexpr Duration SENT_LIFETIME = std::chrono::seconds(10);
inline constexpr Duration INCOMING_LIFETIME = std::chrono::seconds(60);
inline constexpr Duration ROW_REFRESH = std::chrono::milliseconds(500);
inline constexpr std::string_view ASK_TEXT = "Ask to teleport";
inline constexpr std::string_view SENT_TEXT = "sent";

struct PlayersTabNode {};
// A root still to be filled: the sorted entries and the own id the sort used.
struct Unfilled {
    std::vector<PlayerNameEntry> entries;
    std::optional<std::uint32_t> own;
};
struct TabRow {
    std::uint32_t id = 0;
};
struct RowName {};
struct DistanceText {
    std::uint32_t id = 0;
};
struct PingText {
    std::uint32_t id = 0;
};
struct PingDot {
    std::uint32_t id = 0;
};
struct TpSlot {
    std::uint32_t id = 0;
};
// On a teleport button that can be pressed.
struct TpButton {
    std::uint32_t id = 0;
};
struct Answer {
    enum Value : std::uint8_t { Accept = 0, Decline = 1 };
    Value value = Accept;
};

// Resources. Instants are on the real-time clock.
struct SentRequest {
    std::uint32_t id = 0;
    Duration at{0};
};
struct SentRequests {
    std::vector<SentRequest> requests;
};
struct IncomingRequest {
    std::uint32_t id = 0;
    Duration at{0};
    friend bool operator==(const IncomingRequest&, const IncomingRequest&) = default;
};
struct Incoming {
    std::optional<IncomingRequest> request;
};

struct PanelMetrics {
    float name_size, name_weight, label_weight, label_spacing_em;
    float avatar, avatar_radius, initial_size, value_size, button_size, dot;
    float distance_width, ping_width, teleport_width;
    float pad_x, pad_y, row_radius, row_height;
};
const PanelMetrics& panel_metrics(std::size_t players);
std::size_t rows_per_column(std::size_t players);

// Own row first, then lower-cased names byte by byte, then ids; stable.
std::vector<PlayerNameEntry> sort_players(std::vector<PlayerNameEntry> entries, std::optional<std::uint32_t> own);
std::string name_initial(std::string_view name);
// HSL(FNV-1a mod 360, 85 %, 78 %); hue 77 for an empty name.
ui_toolkit::Color avatar_color(std::string_view name);
float avatar_hue(std::string_view name);
std::string distance_text(float metres);
std::optional<ui_toolkit::Color> ping_color(std::optional<std::uint32_t> ms);
std::string ping_text(std::optional<std::uint32_t> ms);

// The root of a new tab, waiting to be filled.
engine::Entity sorted_player_list(engine::Commands& commands, const std::vector<PlayerNameEntry>& players,
                                  std::optional<std::uint32_t> own);
void fill_players_tab(engine::World& world);
// Switches every teleport button of the player to "sent" (restore false) or back.
void tp_button_label(engine::World& world, std::uint32_t id, bool restore);

class TogglePlayersTab {
public:
    void operator()(engine::World& world);

private:
    bool seen_ = false;
};
void send_tp_requests(engine::World& world);
void answer_tp_requests(engine::World& world);
void age_sent_requests(engine::World& world);

// The pending request after this frame's answers and chat lines (as the system computes it).
class TrackIncomingRequests {
public:
    void operator()(engine::World& world);

private:
    Duration stamp_ = Duration::min();
};
class RefreshPlayerRows {
public:
    void operator()(engine::World& world);

private:
    std::optional<Duration> next_;
};

// Whether a sent chat line answers a request: its first word is "/tpaccept" or "/tpdeny".
bool answers_request(std::string_view line);

struct PlayersTabPlugin {
    std::string_view name() const { return "client::players_tab::PlayersTabPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::players_tab
