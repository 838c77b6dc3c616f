#pragma once
// Two dozen remote players without a server, for the "players" scene and the players
// benchmark: standing, walking and running in circles, swimming to and fro, sitting in boats
// and falling, their replicated state written every frame from a fixed choreography so the
// remote-player drawing sees them as if a server had sent them. Held still (the scene), the
// choreography stops at t = 2 s, each model's animation is paused at a fixed pose and a check
// at the end of the settle says whether every model came up dressed as expected.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/app.hpp"
#include "game/protocol/messages.hpp"

namespace client::scene_harness {

inline constexpr std::uint32_t STAGED_PLAYERS = 24;
inline constexpr std::uint32_t LAYERS_PER_MODEL = 4;
// Each staged model is counted ready twice: once inspected, once frozen at its pose.
inline constexpr std::uint64_t STAGED_MODEL_COUNTS = 2 * STAGED_PLAYERS;
// The choreography's time while it is held still.
inline constexpr double HELD_STAGE_S = 2.0;

// On each staged player entity: its index, 0 to 23.
struct Staged {
    std::uint32_t index = 0;
};

// On a staged player whose animation is paused at its pose.
struct Frozen {};

// The state of staged player `index` at `t` seconds; an index above 23 is fatal.
game::protocol::PlayerState stage_player(std::uint32_t index, double t);

// Of `entities`, those that still exist, are named one of the four layer parts exactly and
// are hidden, added to `count`.
std::uint64_t hidden_layer_count(const engine::World& w, std::span<const engine::Entity> entities, std::uint64_t count);

// The players' line, and whether it tells of a complete scene.
struct PlayersReport {
    std::uint64_t ready = 0, hidden = 0;
    std::uint32_t mips_done = 0, mips_total = 0;
};
std::string players_line(const PlayersReport& r);
bool players_report_ok(const PlayersReport& r);

void spawn_staged_players(engine::World& w);
void pose_staged_players(engine::World& w, bool animate);
void freeze_staged_players(engine::World& w);
void players_scene_check(engine::World& w);

// `animate` lets the players move with the real-time clock; without it they are held and
// checked.
struct PlayersFixture {
    bool animate = false;

    std::string_view name() const { return "client::scenes::players::PlayersFixture"; }
    void build(engine::App& app) const;
};

}  // namespace client::scene_harness
