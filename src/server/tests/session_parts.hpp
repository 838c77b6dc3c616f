/*
 * Registers the feature sessions that must accompany a ClientSession and gives a test direct
 * access to all of them at once. The order matters: require_session_parts runs first, then the
 * ClientSession is spawned or inserted, and then parts_of looks up each part on that connection
 * entity.
 */
#pragma once
// A connection's session with every feature's part of it, for tests that build a bare world
// and reach into the parts: the features' plugins require the same parts in the app.
#include <stdexcept>

#include "engine/entity.hpp"
#include "engine/world.hpp"
#include "server/admin/admin_session.hpp"
#include "server/chat/chat_session.hpp"
#include "server/edits/edit_session.hpp"
#include "server/players/client_session.hpp"
#include "server/players/name_session.hpp"
#include "server/settings/settings_session.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/tops/tops_session.hpp"
#include "server/tpa/tpa_session.hpp"

namespace server_test {

// The player is an entity handle copied out of the ClientSession. The other eight members refer to
// components the world owns, so a write through them changes the session itself, and the struct
// must not outlive the world.
struct SessionParts {
    engine::Entity player;
    server::streaming::StreamSession& stream;
    server::settings::SettingsSession& settings;
    server::players::NameSession& name;
    server::chat::ChatSession& chat;
    server::tpa::TpaSession& tpa;
    server::admin::AdminSession& admin;
    server::tops::TopsSession& tops;
    server::edits::EditSession& edits;
};

// Every part comes with a ClientSession inserted afterwards, as in the app.
inline void require_session_parts(engine::World& world) {
    using server::players::ClientSession;
    world.require<ClientSession, server::streaming::StreamSession>();
    world.require<ClientSession, server::settings::SettingsSession>();
    world.require<ClientSession, server::players::NameSession>();
    world.require<ClientSession, server::chat::ChatSession>();
    world.require<ClientSession, server::tpa::TpaSession>();
    world.require<ClientSession, server::admin::AdminSession>();
    world.require<ClientSession, server::tops::TopsSession>();
    world.require<ClientSession, server::edits::EditSession>();
}

// Throws instead of returning null, so a connection without the part ends the test with a message
// rather than with a null dereference.
template <typename T>
T& part(engine::World& world, engine::Entity connection) {
    T* p = world.get_mut<T>(connection);
    if (p == nullptr) throw std::logic_error("the connection lacks a part of its session");
    return *p;
}

// ClientSession is looked up first, so an entity that is no client connection throws before a
// feature part is touched. The values follow the member order of SessionParts.
inline SessionParts parts_of(engine::World& world, engine::Entity connection) {
    using namespace server;
    return SessionParts{part<players::ClientSession>(world, connection).player,
                        part<streaming::StreamSession>(world, connection),
                        part<settings::SettingsSession>(world, connection),
                        part<players::NameSession>(world, connection),
                        part<chat::ChatSession>(world, connection),
                        part<tpa::TpaSession>(world, connection),
                        part<admin::AdminSession>(world, connection),
                        part<tops::TopsSession>(world, connection),
                        part<edits::EditSession>(world, connection)};
}

}  // namespace server_test
