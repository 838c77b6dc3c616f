#pragma once
// The layer's plugins. Both programs add ReplicationPlugins (the shared registries, the server
// half and the client half), then register the protocol, then add their transport.
#include <cstdint>
#include <string_view>

#include "engine/app.hpp"
#include "game/replication/registration.hpp"

namespace game::replication {

// Resource: the finished protocol hash, fixed when the app's plugins are finished.
struct ProtocolHash {
    std::uint64_t value = 0;
};

// The finished hash, or the hash of what was registered so far before that.
std::uint64_t protocol_hash(const engine::World& world);

struct ReplicationSharedPlugin {
    std::string_view name() const { return SHARED_PLUGIN_NAME; }
    void build(engine::App& app) const;
    void finish(engine::App& app) const;
};

struct ReplicationServerPlugin {
    std::string_view name() const { return "game::replication::ReplicationServerPlugin"; }
    void build(engine::App& app) const;
};

struct ReplicationClientPlugin {
    std::string_view name() const { return "game::replication::ReplicationClientPlugin"; }
    void build(engine::App& app) const;
};

struct ReplicationPlugins {
    std::string_view name() const { return "game::replication::ReplicationPlugins"; }
    void build(engine::App& app) const;
};

}  // namespace game::replication
