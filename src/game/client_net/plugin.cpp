/*
 * Wires the client's messages, resources and systems into the app. Messages and resources are
 * added only where absent, so whatever was inserted earlier stays. Receivers run as one chain in
 * PreUpdate after the replication receive set, the column request runs in PostUpdate before the
 * send set, and the fixed tick reconciles, records, predicts and sends in that order. Systems
 * share data through the resources set up here, and some of these are reset on leaving the
 * connected state.
 */
#include "game/client_net/plugin.hpp"

#include "engine/fatal.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "game/client_net/config.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/client_net/systems.hpp"
#include "game/mirror/column_tops.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/far_fires.hpp"
#include "game/mirror/lod_store.hpp"
#include "game/mirror/object_mirror.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/weather_view.hpp"
#include "game/replication/client.hpp"
#include "game/replication/sets.hpp"

namespace game::client_net {
namespace {

// Leaves an existing message store alone, so another plugin may register the same type first.
template <typename T>
void add_message_once(engine::App& app) {
    if (app.world().get_resource<engine::Messages<T>>() == nullptr) app.add_message<T>();
}

// The resource already present wins and the value passed in is discarded. A config or a loss rate
// inserted before this plugin therefore stays in force.
template <typename T>
void init_once(engine::App& app, T value = T{}) {
    if (!app.world().has_resource<T>()) app.insert_resource(std::move(value));
}

}  // namespace

void ClientNetPlugin::build(engine::App& app) const {
    add_message_once<mirror::ChunkEvent>(app);
    add_message_once<mirror::FxEvent>(app);
    add_message_once<mirror::BlockBroken>(app);
    add_message_once<mirror::BlockPlaced>(app);
    add_message_once<mirror::StrikeSeen>(app);

    init_once<mirror::ClientWorld>(app);
    init_once<objects::WorldObjects>(app);
    init_once<mirror::ObjectResidency>(app);
    init_once<mirror::ObjectFeedback>(app);
    init_once<ClientNetConfig>(app);
    init_once<mirror::ClientNetStats>(app);
    init_once<InputSource>(app);
    InputHistory history;
    // Slots that no input has filled yet carry the same speed byte as a default InputSource.
    for (InputFrame& f : history.frames) f.fly_mult = SPEED_ONE;
    init_once<InputHistory>(app, history);
    init_once<CorrectionOffset>(app);
    init_once<NetSim>(app);
    init_once<mirror::EditPredictions>(app);
    init_once<mirror::ServerClock>(app);
    init_once<mirror::ChatLog>(app);
    init_once<mirror::AdminSession>(app);
    init_once<mirror::PlayerNames>(app);
    init_once<mirror::LodStore>(app);
    init_once<mirror::PlayerPingTable>(app);
    init_once<mirror::ColumnTops>(app);
    init_once<mirror::FarFireList>(app);
    init_once<mirror::WeatherView>(app);

    using engine::system;
    using replication::ClientSet;
    // The order matters inside the chain: players are tagged before remote states are buffered,
    // because buffering looks only at entities that have a RemoteBuffer. The chain starts after
    // Receive so that it works on what arrived this frame.
    app.add_systems(engine::PreUpdate,
                    engine::chain(system("client_net::apply_world_msg", ApplyWorldMsg{}),
                                  system("client_net::track_load_progress", TrackLoadProgress{}),
                                  system("client_net::tag_replicated_players", tag_replicated_players),
                                  system("client_net::buffer_remote_states", buffer_remote_states),
                                  system("client_net::watch_debris", WatchDebris{}),
                                  system("client_net::watch_creatures", watch_creatures),
                                  system("client_net::receive_chat", receive_chat),
                                  system("client_net::present_admin_token", PresentAdminToken{}),
                                  system("client_net::apply_admin_status", apply_admin_status),
                                  system("client_net::send_player_name", SendPlayerName{}),
                                  system("client_net::receive_player_list", receive_player_list),
                                  system("client_net::receive_pings", receive_pings),
                                  system("client_net::receive_fx", receive_fx),
                                  system("client_net::apply_lod_msg", apply_lod_msg),
                                  system("client_net::apply_column_tops", apply_column_tops),
                                  system("client_net::apply_far_fires", apply_far_fires),
                                  system("client_net::update_weather_view", update_weather_view),
                                  system("client_net::receive_strikes", receive_strikes))
                        .after(ClientSet::Receive));

    // These resources describe one connection, so they are reset on the way out and the next
    // connection does not start with old fires, weather or objects.
    const auto leaving = engine::on_exit(replication::ClientState::Connected);
    app.add_systems(leaving, system("client_net::clear_far_fires", clear_far_fires));
    app.add_systems(leaving, system("client_net::reset_weather_view", reset_weather_view));
    app.add_systems(leaving, system("client_net::reset_object_mirrors", reset_object_mirrors));
    app.add_systems(leaving, system("client_net::forget_server_ticks", forget_server_ticks));

    // Placed ahead of Send so that a request written this frame is there when that set runs.
    app.add_systems(engine::PostUpdate,
                    system("client_net::request_column_tops", request_column_tops).before(ClientSet::Send));

    // Reconciling first rebuilds the prediction up to the last recorded frame. Recording then adds
    // at most one frame, predicting applies just that one, and the batch carries it out in the
    // same tick. With recording after predicting, a key press would move the player one tick
    // later.
    app.add_systems(engine::FixedUpdate,
                    engine::chain(system("client_net::reconcile_own_player", ReconcileOwnPlayer{}),
                                  system("client_net::record_input", record_input),
                                  system("client_net::predict_own_player", predict_own_player),
                                  system("client_net::send_input_batch", SendInputBatch{}),
                                  system("client_net::send_chunk_ack", SendChunkAck{})));

    // The time plugin must already have inserted its clock; without it the start ends here with a
    // message naming the cause.
    auto* virtual_time = app.world().get_resource_mut<engine::VirtualTime>();
    if (virtual_time == nullptr) engine::fatal("ClientNetPlugin needs the time plugin added before it");
    // Limits one frame's step of the virtual clock to 125 ms, which bounds the fixed ticks, and so
    // the inputs recorded and predicted, that follow a long stall.
    virtual_time->set_max_delta(std::chrono::milliseconds(125));
}

}  // namespace game::client_net
