#include "game/shared_plugin.hpp"

#include "game/protocol/chat.hpp"
#include "game/protocol/components.hpp"
#include "game/protocol/far_fires.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/weather.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/registration.hpp"

namespace game::protocol {
namespace {

using replication::ReadContext;
using replication::ReplicationMode;
using replication::RuleFns;
using K = net::ChannelKind;

// The pose readers also keep the entity's short history of received poses.
template <typename Pose>
WireResult<Pose> read_recorded(const ReadContext& ctx, Cursor& in) {
    PoseReadContext<Pose> pctx{ctx.tick, nullptr};
    if (!ctx.entity.is_none() && ctx.world.is_alive(ctx.entity)) {
        if (!ctx.world.has<PoseHistory<Pose>>(ctx.entity)) ctx.world.insert(ctx.entity, PoseHistory<Pose>{});
        pctx.history = ctx.world.get_mut<PoseHistory<Pose>>(ctx.entity);
    }
    return read_pose(pctx, in);
}

template <typename Pose>
RuleFns<Pose> pose_rule_fns() {
    RuleFns<Pose> fns = replication::default_rule_fns<Pose>();
    fns.read = read_recorded<Pose>;
    fns.read_in_place = [](const ReadContext& ctx, Cursor& in, Pose& existing) {
        return read_in_place<Pose>([&ctx](Cursor& c) { return read_recorded<Pose>(ctx, c); }, in, existing);
    };
    fns.skip = [](const ReadContext& ctx, Cursor& in) {
        return skip_value([&ctx](Cursor& c) { return read_recorded<Pose>(ctx, c); }, in);
    };
    return fns;
}

template <typename T>
RuleFns<T> rule_fns() {
    if constexpr (std::is_same_v<T, debris::DebrisPose> || std::is_same_v<T, creature::CreaturePose>) {
        return pose_rule_fns<T>();
    } else {
        return replication::default_rule_fns<T>();
    }
}

template <typename T>
void add_component(engine::App& app, const Registration& r) {
    replication::replicate<T>(app, r.type_path, rule_fns<T>(), r.mode, 1);
}

template <typename T>
void add_client_message(engine::App& app, const Registration& r) {
    replication::add_client_message<T>(app, r.type_path, r.channel);
}

template <typename T>
void add_server_message(engine::App& app, const Registration& r) {
    replication::add_server_message<T>(app, r.type_path, r.channel);
    replication::make_independent<T>(app);
}

template <typename T>
constexpr Registration component(std::string_view path, std::optional<ReplicationMode> mode = std::nullopt) {
    return Registration{Registration::Kind::Component, path, K::ReliableOrdered, mode, add_component<T>};
}

template <typename T>
constexpr Registration client_message(std::string_view path, K kind) {
    return Registration{Registration::Kind::ClientMessage, path, kind, std::nullopt, add_client_message<T>};
}

template <typename T>
constexpr Registration server_message(std::string_view path, K kind) {
    return Registration{Registration::Kind::ServerMessage, path, kind, std::nullopt, add_server_message<T>};
}

const Registration REGISTRATIONS[] = {
    component<PlayerId>("game::protocol::PlayerId"),
    component<PlayerState>("game::protocol::PlayerState"),
    component<debris::DebrisShape>("game::protocol::debris::DebrisShape", ReplicationMode::Once),
    component<debris::DebrisPose>("game::protocol::debris::DebrisPose"),
    component<creature::CreatureKind>("game::protocol::creature::CreatureKind", ReplicationMode::Once),
    component<creature::CreaturePose>("game::protocol::creature::CreaturePose"),
    component<creature::CreatureAct>("game::protocol::creature::CreatureAct"),
    client_message<ClientSettings>("game::protocol::ClientSettings", K::ReliableOrdered),
    client_message<InputBatch>("game::protocol::InputBatch", K::Unreliable),
    client_message<EditRequest>("game::protocol::EditRequest", K::ReliableOrdered),
    client_message<ChunkAck>("game::protocol::ChunkAck", K::Unreliable),
    server_message<world_msg::WorldMsg>("game::protocol::world_msg::WorldMsg", K::ReliableOrdered),
    client_message<chat::ChatSend>("game::protocol::chat::ChatSend", K::ReliableOrdered),
    server_message<chat::ChatMsg>("game::protocol::chat::ChatMsg", K::ReliableOrdered),
    client_message<AdminAuth>("game::protocol::AdminAuth", K::ReliableOrdered),
    server_message<AdminStatus>("game::protocol::AdminStatus", K::ReliableOrdered),
    server_message<fx::FxBatch>("game::protocol::fx::FxBatch", K::Unreliable),
    server_message<lod::LodMsg>("game::protocol::lod::LodMsg", K::ReliableOrdered),
    client_message<AdminCmd>("game::protocol::AdminCmd", K::ReliableOrdered),
    client_message<players::PlayerName>("game::protocol::players::PlayerName", K::ReliableOrdered),
    server_message<players::PlayerList>("game::protocol::players::PlayerList", K::ReliableOrdered),
    client_message<players::TpaRequest>("game::protocol::players::TpaRequest", K::ReliableOrdered),
    server_message<players::PlayerPings>("game::protocol::players::PlayerPings", K::ReliableOrdered),
    client_message<TopsRequest>("game::protocol::TopsRequest", K::ReliableOrdered),
    server_message<far_fires::FarFires>("game::protocol::far_fires::FarFires", K::Unreliable),
    server_message<weather::WeatherMsg>("game::protocol::weather::WeatherMsg", K::ReliableOrdered),
    server_message<weather::Strike>("game::protocol::weather::Strike", K::Unreliable),
};

}  // namespace

std::span<const Registration> protocol_registrations() { return REGISTRATIONS; }

void register_protocol(engine::App& app, std::span<const Registration> registrations, const ProgramValues& values) {
    if (!app.is_added(replication::SHARED_PLUGIN_NAME)) {
        engine::fatal("the replication plugins must be added before SharedPlugin");
    }
    for (const auto& r : registrations) r.add(app, r);
    append_program_values(replication::protocol_hasher(app), values);
}

void SharedPlugin::build(engine::App& app) const {
    register_protocol(app, protocol_registrations(), builtin_program_values());
}

}  // namespace game::protocol
