#include "client/scene_harness/players_fixture.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "client/boat/boat_plugin.hpp"
#include "client/remote_players/remote_players.hpp"
#include "engine/fatal.hpp"
#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/mirror/remote.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/loader/asset_loader.hpp"

namespace client::scene_harness {
namespace {

namespace rp = remote_players;
using game::protocol::PlayerState;

constexpr std::string_view LOG = "client::scenes::players";
constexpr double PI = std::numbers::pi;
constexpr std::array<std::string_view, LAYERS_PER_MODEL> LAYER_NAMES{"layer_hat", "layer_belt", "layer_helmet",
                                                                     "layer_backpack"};

// Resource: the check has acted.
struct PlayersChecked {};

PlayerState with(double x, double y, double z, double vx, double vy, double vz, double yaw, double pitch,
                 std::uint8_t flags) {
    PlayerState s;
    s.pos = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    s.vel = {static_cast<float>(vx), static_cast<float>(vy), static_cast<float>(vz)};
    s.yaw = static_cast<float>(yaw);
    s.pitch = static_cast<float>(pitch);
    s.flags = flags;
    return s;
}

// std::fmod keeps the sign of its first argument, so a negative remainder is moved up by one
// period: wrap(-1, 30) gives 29.
double wrap(double v, double period) {
    const double r = std::fmod(v, period);
    return r < 0.0 ? r + period : r;
}

// Round (16.5, 45) anticlockwise in x-z, facing along the path.
PlayerState circling(double theta, double radius, double speed) {
    // The velocity is the derivative of the position only if speed equals radius times the rate of
    // theta, which callers must keep: 3 * 2.0 = 6 and 4 * 2.5 = 10. The yaw is pi - theta brought
    // into -pi..pi, so it stays bounded however long the clock runs.
    const double c = std::cos(theta), s = std::sin(theta);
    return with(16.5 + radius * c, 65.0, 45.0 + radius * s, -speed * s, 0.0, speed * c, wrap(2.0 * PI - theta, 2.0 * PI) - PI,
                0.0, rp::FLAG_GROUND);
}

// The model entity below a player entity, if it has one.
std::optional<engine::Entity> model_of(const engine::World& w, engine::Entity player) {
    // Only direct children are looked at, and the first with a PlayerModel wins.
    for (const engine::Entity c : w.children(player))
        if (w.has<rp::PlayerModel>(c)) return c;
    return std::nullopt;
}

// Depth first, without `e` itself. It appends and never clears `out`, which lets the check gather
// the parts of all models in one list.
void descendants(const engine::World& w, engine::Entity e, std::vector<engine::Entity>& out) {
    for (const engine::Entity c : w.children(e)) {
        out.push_back(c);
        descendants(w, c, out);
    }
}

}  // namespace

PlayerState stage_player(std::uint32_t index, double t) {
    constexpr double STAND_X[] = {8.5, 10.0, 11.5, 21.5, 23.0, 24.5};
    constexpr double SWIM_Z[] = {34.0, 35.5, 37.0, 38.5};
    constexpr double PITCH[] = {-PI / 6.0, 0.0, PI / 6.0};
    if (index <= 5) {
        return with(STAND_X[index], 65.0, 43.0, 0.0, 0.0, 0.0, index <= 2 ? PI : PI / 2.0, PITCH[index % 3], rp::FLAG_GROUND);
    }
    if (index <= 11) return circling(2.0 * t + (index - 6.0) * 2.0 * PI / 6.0, 3.0, 6.0);
    // Subtracting 11.5 rather than 12 starts the four runners at 45, 135, 225 and 315 degrees.
    if (index <= 15) return circling(2.5 * t + (index - 11.5) * PI / 2.0, 4.0, 10.0);
    if (index <= 19) {
        // g is the distance along a 30 m lap, 15 m out and 15 m back, with the swimmers starting
        // 7.5 m apart. At t = 2, index 16 has g = 9, so x = 18 heading towards +x; index 17 has g
        // = 16.5, so x = 22.5 heading back.
        const double g = wrap(((index - 16.0) * 0.5 + 0.4) * 15.0 + 1.5 * t, 30.0);
        const double x = g < 15.0 ? g + 9.0 : 24.0 - (g - 15.0);
        const double dir = g < 15.0 ? 1.0 : -1.0;
        return with(x, 64.1, SWIM_Z[index - 16], 1.5 * dir, 0.0, 0.0, -dir * PI / 2.0, 0.0, rp::FLAG_WATER);
    }
    if (index <= 21) return with(index == 20 ? 12.5 : 20.5, 64.8, 32.5, 0.0, 0.0, 0.0, PI / 2.0, 0.0, rp::FLAG_SEATED);
    // The height stays at 68 despite the downward velocity, so these two hang in mid-fall at any
    // t.
    if (index <= 23) return with(index == 22 ? 15.5 : 17.5, 68.0, 45.0, 0.0, -8.0, 0.0, PI, 0.0, 0);
    engine::fatal(fmt::format("stage_player: index {} is not a staged player (0..{})", index, STAGED_PLAYERS - 1));
}

std::uint64_t hidden_layer_count(const engine::World& w, std::span<const engine::Entity> entities, std::uint64_t count) {
    for (const engine::Entity e : entities) {
        const auto* name = w.get<renderer::hierarchy::Name>(e);
        const auto* visibility = w.get<renderer::hierarchy::Visibility>(e);
        // Only the entity's own flag is read: a layer that is itself visible below a hidden parent
        // is not counted.
        if (name == nullptr || visibility == nullptr || visibility->visible) continue;
        for (const std::string_view layer : LAYER_NAMES) {
            if (name->value == layer) {
                ++count;
                break;
            }
        }
    }
    return count;
}

std::string players_line(const PlayersReport& r) {
    return fmt::format("players: ready {}/{}, layers hidden {}/{}, mips {}/{}", r.ready, STAGED_PLAYERS, r.hidden,
                       STAGED_PLAYERS * LAYERS_PER_MODEL, r.mips_done, r.mips_total);
}

bool players_report_ok(const PlayersReport& r) {
    // Equality is meant both ways, so too many models or hidden layers fail too. The non-zero
    // total keeps 0/0 mips, the report's default, from passing as complete.
    return r.ready == STAGED_PLAYERS && r.hidden == STAGED_PLAYERS * LAYERS_PER_MODEL && r.mips_done == r.mips_total &&
           r.mips_total != 0;
}

void spawn_staged_players(engine::World& w) {
    for (std::uint32_t i = 0; i < STAGED_PLAYERS; ++i) {
        // Player ids run from 2 to 25 while the staged index stays 0 to 23, the range stage_player
        // accepts. The default state is overwritten by the first pose step.
        w.spawn(game::protocol::PlayerId{i + 2}, Staged{i}, game::mirror::RemoteBuffer{}, PlayerState{});
    }
}

void pose_staged_players(engine::World& w, bool animate) {
    const auto& real = w.resource<engine::RealTime>();
    const double t = animate ? real.elapsed_secs() : HELD_STAGE_S;
    // Snapshots are stamped with the running clock even when t is held, so a still player keeps
    // receiving new entries with an unchanged state.
    const std::chrono::nanoseconds now = real.elapsed;
    w.query<const Staged, game::mirror::RemoteBuffer, PlayerState>().each(
        [&](const Staged& staged, game::mirror::RemoteBuffer& buffer, PlayerState& state) {
            state = stage_player(staged.index, t);
            // As many snapshots as the network keeps: the benchmark runs for minutes.
            if (buffer.snapshots.size() >= game::mirror::REMOTE_SNAPSHOTS) buffer.snapshots.pop_front();
            buffer.snapshots.push_back({now, state});
        });
}

// Runs every frame until no player lacks Frozen. A player whose model, parts or animation player
// is not there yet is passed over and tried again on the next frame.
void freeze_staged_players(engine::World& w) {
    // Without its mip step the model is not finished loading.
    if (!w.has_resource<rp::PlayerMipsDone>()) return;
    // Collected first, so that Frozen is inserted only after the query that filters on its absence
    // has finished.
    std::vector<std::pair<engine::Entity, std::uint32_t>> thawed;
    w.query<const Staged>().without<Frozen>().each(
        [&](engine::Entity e, const Staged& staged) { thawed.emplace_back(e, staged.index); });
    if (thawed.empty()) return;
    std::uint64_t held = 0;
    const auto* clips = w.get_resource<rp::PlayerClips>();
    if (clips == nullptr) {
        // A model without clips has no pose to hold: once it has loaded every player counts as held.
        const auto* assets = w.get_resource<rp::PlayerModelAssets>();
        const auto* loader = w.get_resource<renderer::loader::AssetLoader>();
        if (assets == nullptr || loader == nullptr || loader->state(assets->gltf) != renderer::loader::LoadState::Loaded) return;
        for (const auto& [e, index] : thawed) w.insert(e, Frozen{});
        w.resource_mut<rp::PlayerModels>().ready += thawed.size();
        return;
    }
    for (const auto& [e, index] : thawed) {
        const std::optional<engine::Entity> model = model_of(w, e);
        if (!model) continue;
        const auto* parts = w.get<rp::ModelParts>(*model);
        if (parts == nullptr) continue;
        auto* player = w.get_mut<renderer::animation::AnimationPlayer>(parts->animation_player);
        if (player == nullptr) continue;
        const auto* motion = w.get<rp::Motion>(*model);
        // Other clips are stopped first so that one alone sets the pose. The seek position depends
        // on the index, 0.25 for player 0 up to 1.4 for player 23, so players sharing a clip still
        // differ.
        player->stop_all();
        player->play(clips->node(motion ? motion->kind : rp::ClipKind::Idle))
            .seek_to(0.25f + 0.05f * static_cast<float>(index))
            .pause();
        w.insert(e, Frozen{});
        ++held;
    }
    // Each player is added once, because a frozen one no longer appears in `thawed`. Counting one
    // twice would let the check start too early.
    w.resource_mut<rp::PlayerModels>().ready += held;
}

void players_scene_check(engine::World& w) {
    const rp::PlayerModels models = w.resource<rp::PlayerModels>();
    if (w.has_resource<PlayersChecked>() || models.ready < models.expected) return;
    // Set before the outcome is known, so the check reports once whether it passes or fails.
    w.insert_resource(PlayersChecked{});
    PlayersReport r;
    r.ready = w.query<const rp::ModelParts>().count();
    std::vector<engine::Entity> parts;
    w.query<const Staged>().each([&](engine::Entity e, const Staged&) {
        if (const auto model = model_of(w, e)) descendants(w, *model, parts);
    });
    r.hidden = hidden_layer_count(w, parts, 0);
    // Without this resource the report keeps 0/0 mips and therefore fails.
    if (const auto* mips = w.get_resource<rp::PlayerMipsDone>()) {
        r.mips_done = mips->done;
        r.mips_total = mips->total;
    }
    const std::string text = players_line(r);
    if (!players_report_ok(r)) {
        engine::log::error(LOG, "scene players: image check failed: {}", text);
        w.send(engine::AppExit::error(3));
        return;
    }
    engine::log::info(LOG, "{}", text);
}

void PlayersFixture::build(engine::App& app) const {
    app.add_plugin(rp::RemotePlayersPlugin{});
    // 48 counts are expected, two for each of the 24 players, starting from none.
    app.insert_resource(rp::PlayerModels{STAGED_MODEL_COUNTS, 0});
    app.add_plugin(boat::BoatPlugin{});
    app.init_resource<game::client_net::InputSource>();
    app.add_systems(engine::Startup, engine::system("client::scenes::players::spawn_staged_players", spawn_staged_players));
    // The flag is copied into the closure, which therefore does not depend on the fixture's
    // lifetime. Running before the remote-player systems lets them see this frame's state.
    app.add_systems(engine::Update, engine::system("client::scenes::players::pose_staged_players",
                                                   [animate = animate](engine::World& w) { pose_staged_players(w, animate); })
                                        .before(rp::REMOTE_PLAYERS_SYSTEMS));
    if (animate) return;
    // The chain puts the freeze first, so the check can act in the same frame in which the last
    // player is frozen.
    app.add_systems(engine::Update, engine::chain(engine::system("client::scenes::players::freeze_staged_players", freeze_staged_players),
                                                  engine::system("client::scenes::players::players_scene_check", players_scene_check))
                                        .after(rp::REMOTE_PLAYERS_SYSTEMS));
}

}  // namespace client::scene_harness
