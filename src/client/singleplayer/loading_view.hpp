#pragma once
// What the player sees while Loading: a header naming what is joined, one row per stage with
// its detail, a tip card, the current stage in words, the percentage and a bar of 32 segments.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/singleplayer/loading.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/icons.hpp"
#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "game/net/address.hpp"

namespace client::singleplayer {

inline constexpr std::size_t SEGMENTS = 32;
inline constexpr float TIP_SECONDS = 8.0f;
inline constexpr float ICON_TURN_SECONDS = 1.6f;  // one turn of an active stage's icon

struct LoadingRoot {};

struct StageRow {
    engine::Entity icon, label, detail;
    LoadStage stage = LoadStage::Starting;
    std::uint8_t drawn = 255;  // the last StageState drawn; 255 never
};

// Resource: the view's nodes, while it exists.
struct LoadingUi {
    std::uint64_t seg_count = 0;
    std::uint8_t seg_full = 2;  // 2: never drawn
    std::vector<StageRow> rows;
    engine::Entity current, percent;
    std::array<engine::Entity, SEGMENTS> segments{};
    engine::Entity tip_counter, tip_title, tip_body;
    engine::Entity root, title, stages, tip;
    float fitted_width = 0.0f, fitted_height = 0.0f, fitted_header = 0.0f;  // the room the last fit was made for
};

struct Tip {
    std::string title;
    std::string body;
};
// Resource, while the view exists.
struct TipCycle {
    std::vector<Tip> tips;
    std::size_t index = 0;
    double switched_at = 0.0;
};

std::vector<Tip> parse_tips(std::string_view text);
std::string loading_header_text(const std::optional<game::net::SocketAddr>& address, const std::optional<std::string>& name,
                                const std::optional<std::string>& world, const std::optional<std::uint64_t>& seed);
std::string stage_detail_text(const LoadProgress& p, LoadStage stage);
// The percentage shown and the filled segment count.
std::uint32_t percent_of(float fraction);
std::uint64_t segments_of(float fraction);

// Spawns the tree under a new LoadingRoot and inserts LoadingUi; `initial` decides which rows exist.
void spawn_loading_screen(engine::World& world, const ui::UiFonts& fonts, const ui::IconSet* icons,
                          std::string_view header, const LoadProgress& initial);
void refresh_loading_view(engine::World& world);
// Keeps the view's parts apart in a window narrower than the one it is drawn for (4:3 or 5:4 at
// a large interface scale): the title shrinks to its row, and the stage list and the tip card
// narrow side by side, the card growing upwards as far as the header, and left out where even
// narrowed it has no room.
void fit_loading_view(engine::World& world);
// The next tip now ("Next tip"), and by itself every TIP_SECONDS of real time.
void next_tip(engine::World& world);
void rotate_tips(engine::World& world);

// The scene harness's loading scene: a fixed wait, no server or network.
LoadProgress loading_fixture_progress();
void loading_fixture(engine::World& world);

// The view's systems, tips and cancel, as the loading plugin adds them.
void add_loading_view(engine::App& app);

}  // namespace client::singleplayer
