/*
 * Adds the slowdown, inspect and shared-server pause states to an app that already carries the HUD
 * fixture. The functions run while the app is being set up and leave resources, a plugin and
 * per-frame systems behind; nothing is drawn here directly. What they insert replaces the HUD
 * fixture's value of the same type, so the HUD has to be added first. The world card helper also
 * serves the single-player pause scene.
 */
#include "client/scene_harness/ui_fixtures_play.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "client/hud/placement.hpp"
#include "client/pause/pause.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/client.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

using engine::App;
using engine::World;
namespace wm = game::protocol::world_msg;

constexpr std::int32_t COLUMN_X = 0, COLUMN_Z = -14, COLUMN_BOTTOM = 65, COLUMN_TOP = 70;
constexpr float LENS_NEAR = 0.1f, LENS_FAR = 1000.0f;
constexpr std::int32_t SLAB_Y = 71, SLAB_Z0 = -16, SLAB_Z1 = -12, SLAB_X0 = -3, SLAB_X1 = 3;

}  // namespace

void add_slowdown_notice(App& app) {
    if (!app.world().has_resource<engine::Messages<wm::WorldMsg>>()) app.add_message<wm::WorldMsg>();
    // Ordered before the pill's update so that the notice sent in a frame can be read in that same
    // frame.
    app.add_systems(engine::Update, engine::system("client::scenes::ui::post_slowdown_notice", [](World& w) {
                                        w.send(wm::WorldMsg{wm::Slowdown{SLOWDOWN_PERCENT, SLOWDOWN_SIMS}});
                                    }).before("client::hud::update_slowdown_pill"));
}

BlockList inspect_fixture_blocks() {
    BlockList list;
    // Both ends of each range count: the column gives 70 - 65 + 1 = 6 cells and the slab 5 rows of
    // z by 7 of x = 35, so 41 in all. A changed bound needs a changed INSPECT_FIXTURE_CELLS.
    list.cells.reserve(INSPECT_FIXTURE_CELLS);
    for (std::int32_t y = COLUMN_BOTTOM; y <= COLUMN_TOP; ++y)
        list.cells.push_back({{COLUMN_X, y, COLUMN_Z}, voxel_core::blocks::BRICKS});
    for (std::int32_t z = SLAB_Z0; z <= SLAB_Z1; ++z)
        for (std::int32_t x = SLAB_X0; x <= SLAB_X1; ++x) list.cells.push_back({{x, SLAB_Y, z}, voxel_core::blocks::PLANKS});
    return list;
}

void add_inspect_card(App& app) {
    app.insert_resource(inspect_fixture_blocks());
    app.add_systems(engine::Update, engine::system("client::scenes::ui::block_list_system", block_list_system));
    // The scene's camera looks along -z at the brick's near face; nothing else aims here.
    hud::Target aim;
    aim.hit = hud::Target::Hit{INSPECT_TARGET, {0, 0, 1}};
    app.insert_resource(aim);
    app.insert_resource(ui::UiOpenRequest::Inspect);
    // The card places itself through the game camera's lens; the scene camera is given its own.
    app.add_systems(engine::Update, engine::system("client::scenes::ui::lens_for_hud", [](World& w) {
                                        // The entities are collected first and given their lens
                                        // afterwards, because inserting a component changes the
                                        // storages the query is walking. An entity that has its
                                        // lens no longer matches, so later frames do nothing
                                        // unless a new viewer turns up.
                                        std::vector<engine::Entity> bare;
                                        w.query<const visuals::ChunkViewer>().without<visuals::CameraVisuals>().each(
                                            [&](engine::Entity e, const visuals::ChunkViewer&) { bare.push_back(e); });
                                        for (engine::Entity e : bare) {
                                            visuals::CameraVisuals lens;
                                            lens.projection = renderer::Perspective{SCENE_FOV_Y, 1.0f, LENS_NEAR, LENS_FAR};
                                            w.insert(e, lens);
                                        }
                                    }));
}

void add_shared_pause_menu(App& app) {
    app.add_plugin(pause::PausePlugin{});
    // Takes the place of the HUD fixture's player names, leaving the two that the card is to
    // count.
    app.insert_resource(game::mirror::PlayerNames{{{1, "mari"}, {2, "luka"}}});
    // The link's smoothed round trip is what the card shows as the ping.
    game::replication::ReplicationClient link;
    link.status = game::replication::ClientState::Connected;
    link.stats.rtt_ms = 38.0;
    app.insert_resource(std::move(link));
    app.insert_resource(fixture_world_card("Friends build", false));
    app.insert_resource(ui::UiOpenRequest::Pause);
}

pause::WorldCard fixture_world_card(std::string name, bool local) {
    pause::WorldCard card;
    card.seed = 42;
    card.name = std::move(name);
    card.terrain = "terrain-v4";
    // The moment of the call, the only value here that differs between two runs with the same
    // arguments.
    card.session_start = std::chrono::steady_clock::now();
    card.mode = "Creative";
    card.base_play_seconds = 52320;  // 14 h 32 min
    card.player_limit = 64;
    card.local = local;
    return card;
}

}  // namespace client::scene_harness
