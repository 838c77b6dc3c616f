#include "server/movement/movement_plugin.hpp"

#include "engine/stages.hpp"
#include "game/replication/sets.hpp"
#include "server/admin/admin.hpp"
#include "server/movement/bodies.hpp"
#include "server/movement/input_session.hpp"
#include "server/movement/intake.hpp"
#include "server/movement/movement_tick.hpp"
#include "server/players/client_session.hpp"
#include "server/players/join.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"

namespace server::movement {

void MovementPlugin::build(engine::App& app) const {
    app.init_resource<MovementStats>();
    // Every session gets its input queue and body record with it, and the body goes with it.
    app.world().require<players::ClientSession, InputSession>();
    app.world().require<players::ClientSession, BodySession>();
    app.world().on_remove<BodySession>(remove_player_body);
    app.add_systems(engine::PreUpdate,
                    engine::system(std::string(movement::ON_INPUT_BATCH), on_input_batch)
                        .after(game::replication::ServerSet::Receive)
                        .after(players::JOIN_NEW_CLIENTS)
                        .after(admin::ON_ADMIN_AUTH));
    // The input half of the fixed tick: the input moves the players, then their bodies follow,
    // before the simulation step.
    app.add_systems(engine::FixedUpdate,
                    engine::chain(engine::system(std::string(APPLY_PLAYER_INPUT), apply_player_input),
                                  engine::system(std::string(SYNC_PLAYER_BODIES), sync_player_bodies))
                        .after(runtime::DECIDE_SIM_STEP)
                        .before(SimSet));
    sections::add_report_section(app, "players", players_metrics_section);
}

}  // namespace server::movement
