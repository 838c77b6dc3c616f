/*
 * Builds the tables that drive replication while the app is being set up. Each operation extends
 * the ProtocolHasher and then stores type-erased functions in ReplicationRules or MessageRegistry,
 * so the sending and receiving systems can work without knowing T. Rule indexes come from call
 * order and the hash covers that order, so client and server must make the same calls in the same
 * sequence.
 */
#pragma once
// The registration operations: each appends its hash entry first, then registers.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engine/app.hpp"
#include "game/replication/channels.hpp"
#include "game/replication/messages.hpp"
#include "game/replication/protocol_hasher.hpp"
#include "game/replication/rules.hpp"

namespace game::replication {

// The name the replication plugins are found by.
inline constexpr std::string_view SHARED_PLUGIN_NAME = "game::replication::ReplicationSharedPlugin";

namespace detail {
// The layer's resources, or a fatal error naming the missing one.
template <typename R>
R& layer_resource(engine::App& app) {
    // Looked up on each call and returned as a reference, so callers need no null check: a missing
    // resource ends in the fatal error.
    R* r = app.world().get_resource_mut<R>();
    if (r == nullptr) engine::fatal(fmt::format("replication: resource {} missing; add the replication plugins first",
                                                engine::type_name<R>()));
    return *r;
}
}  // namespace detail

// Adds the rule for T. An absent mode behaves as OnChange, but it is passed to rule_name as
// absent, so the name that enters the hash can tell a default from an explicit choice.
template <typename T>
void replicate(engine::App& app, std::string_view type_path, RuleFns<T> fns, std::optional<ReplicationMode> mode,
               std::uint64_t priority) {
    auto& hasher = detail::layer_resource<ProtocolHasher>(app);
    auto& rules = detail::layer_resource<ReplicationRules>(app);
    // The server keeps one bit per rule in a 64-bit set, so rule 63 is the last that fits; the
    // 65th registration is fatal.
    if (rules.rules.size() >= MAX_RULES) engine::fatal(fmt::format("replication: more than {} rules", MAX_RULES));
    const std::string name = rule_name(type_path, mode);
    hasher.rule(priority, name);
    // The position in this vector becomes the rule's number on the wire.
    rules.rules.push_back(make_rule<T>(name, priority, mode.value_or(ReplicationMode::OnChange), fns));
}

// How one message type is written and read. Both are plain function pointers, so the closures
// below can copy them and outlive this struct.
template <typename T>
struct MessageFns {
    using Write = void (*)(protocol::Writer&, const T&);
    using Read = protocol::WireResult<T> (*)(protocol::Cursor&);
    Write write = nullptr;
    Read read = nullptr;
};

// The functions made from the type's codec.
template <typename T>
MessageFns<T> default_message_fns() {
    MessageFns<T> fns;
    fns.write = [](protocol::Writer& w, const T& v) { protocol::Codec<T>::put(w, v); };
    fns.read = [](protocol::Cursor& in) { return protocol::read<T>(in); };
    return fns;
}

// Registers T for the client-to-server direction and returns its channel. Both T and FromClient<T>
// are added to the app, because the same registration serves the client, which drains T, and the
// server, which receives FromClient<T>.
template <typename T>
std::uint8_t add_client_message(engine::App& app, std::string_view type_path, ChannelKind kind,
                                MessageFns<T> fns = default_message_fns<T>()) {
    auto& hasher = detail::layer_resource<ProtocolHasher>(app);
    hasher.client_message(type_path);
    hasher.channel_kind(static_cast<std::uint8_t>(kind));
    const std::uint8_t channel = detail::layer_resource<ChannelRegistry>(app).create_client_channel(kind);
    app.add_message<T>();
    app.add_message<FromClient<T>>();
    ClientMessageEntry e;
    e.type_path = std::string(type_path);
    e.channel = channel;
    e.type = engine::type_index<T>();
    e.drain = [write = fns.write](engine::World& w, std::vector<protocol::Bytes>& out) {
        // One payload per message, in the order the world yields them.
        for (const T& m : w.read<T>()) {
            protocol::Bytes b;
            protocol::Writer writer(b);
            write(writer, m);
            out.push_back(std::move(b));
        }
    };
    e.receive = [read = fns.read](engine::World& w, engine::Entity client, std::span<const std::uint8_t> bytes) {
        protocol::Cursor in(bytes);
        auto m = read(in);
        // On failure nothing is sent to the world; the caller gets the reader's error and decides
        // what to do with the packet.
        if (!m) return protocol::WireResult<void>(std::unexpected(m.error()));
        w.send(FromClient<T>{client, std::move(*m)});
        return protocol::WireResult<void>{};
    };
    detail::layer_resource<MessageRegistry>(app).client.push_back(std::move(e));
    return channel;
}

// The mirror of add_client_message: the server drains ToClients<T>, and the client receives a
// plain T without any sender attached.
template <typename T>
std::uint8_t add_server_message(engine::App& app, std::string_view type_path, ChannelKind kind,
                                MessageFns<T> fns = default_message_fns<T>()) {
    auto& hasher = detail::layer_resource<ProtocolHasher>(app);
    hasher.server_message(type_path);
    hasher.channel_kind(static_cast<std::uint8_t>(kind));
    const std::uint8_t channel = detail::layer_resource<ChannelRegistry>(app).create_server_channel(kind);
    app.add_message<T>();
    app.add_message<ToClients<T>>();
    ServerMessageEntry e;
    e.type_path = std::string(type_path);
    e.channel = channel;
    e.type = engine::type_index<T>();
    e.drain = [write = fns.write](engine::World& w, std::vector<EncodedMessage>& out) {
        for (const ToClients<T>& m : w.read<ToClients<T>>()) {
            // The mode stays beside the payload and is not encoded, so one encoding can serve all
            // the receivers it selects.
            EncodedMessage enc{m.mode, {}};
            protocol::Writer writer(enc.payload);
            write(writer, m.message);
            out.push_back(std::move(enc));
        }
    };
    e.receive = [read = fns.read](engine::World& w, std::span<const std::uint8_t> bytes) {
        protocol::Cursor in(bytes);
        auto m = read(in);
        if (!m) return protocol::WireResult<void>(std::unexpected(m.error()));
        w.send(std::move(*m));
        return protocol::WireResult<void>{};
    };
    detail::layer_resource<MessageRegistry>(app).server.push_back(std::move(e));
    return channel;
}

// Fatal unless T was registered as a server-to-client message.
template <typename T>
void make_independent(engine::App& app) {
    // Call it after add_server_message<T>, since only entries already registered are searched. The
    // mark enters the hash too, so two ends that disagree on it get different digests.
    auto& registry = detail::layer_resource<MessageRegistry>(app);
    for (auto& e : registry.server) {
        if (e.type != engine::type_index<T>()) continue;
        detail::layer_resource<ProtocolHasher>(app).independent(e.type_path);
        e.independent = true;
        return;
    }
    engine::fatal(fmt::format("replication: {} marked independent but not registered as a server message",
                              engine::type_name<T>()));
}

// Appends program values after the registrations.
inline ProtocolHasher& protocol_hasher(engine::App& app) { return detail::layer_resource<ProtocolHasher>(app); }

}  // namespace game::replication
