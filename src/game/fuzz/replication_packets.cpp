// The replication layer's packets from an untrusted peer: the client applies what claims to
// come from the server, the server what claims to come from an authorised client. The first
// byte picks the channel.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/app.hpp"
#include "engine/log.hpp"
#include "game/replication/client.hpp"
#include "game/replication/packets.hpp"
#include "game/replication/server.hpp"
#include "game/replication/shared.hpp"
#include "game/replication/tick.hpp"
#include "game/shared_plugin.hpp"

namespace {

using namespace game;

// Builds both ends once: a client marked connected and a running server that has taken in peer 1.
// The id 1 here is the one later packets are sent under, so the two must agree.
struct Apps {
    engine::App client;
    engine::App server;

    Apps() {
        engine::log::set_filter(engine::log::Filter(engine::log::Level::Off));
        for (engine::App* app : {&client, &server}) {
            app->add_plugin(replication::ReplicationPlugins{});
            app->add_plugin(protocol::SharedPlugin{});
            (void)app->prepare();
        }
        replication::ReplicationClient rc;
        rc.status = replication::ClientState::Connected;
        client.world().insert_resource(std::move(rc));
        auto& srv = server.world().resource_mut<replication::ReplicationServer>();
        srv.running = true;
        // The connection and the protocol hash are both queued before the single update, so the
        // server meets them in the same frame. The hash is computed from the server's own world.
        srv.events.push_back({replication::ReplicationServer::Event::Kind::Connected, 1, {}, {}});
        srv.received.push_back({1, replication::ClientChannel::ProtocolHash,
                                replication::encode_protocol_hash(replication::protocol_hash(server.world()))});
        server.update();
        // Something to mutate, so acknowledgements find pending messages.
        server.world().spawn(replication::Replicated{}, protocol::PlayerId{1});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the life of the process, so whatever an input leaves
    // behind is met by the next one unless it is cleared below.
    static Apps* apps = new Apps();
    // Without a first byte there is no channel to read, and the payload's start would lie past its
    // end.
    if (size == 0) return 0;
    const std::uint8_t channel = data[0];
    protocol::Bytes payload(data + 1, data + size);

    auto& rc = apps->client.world().resource_mut<replication::ReplicationClient>();
    rc.status = replication::ClientState::Connected;
    // The remainder keeps the channel within 0..15: a first byte of 35 picks channel 3. The client
    // gets a copy of the payload because the server's packet takes the original by move.
    rc.received.push_back({static_cast<std::uint8_t>(channel % 16), payload});
    apps->client.update();
    // The client is reset after each input, which is why its status is set to connected again
    // before the next packet.
    replication::reset_client(apps->client.world());

    auto& srv = apps->server.world().resource_mut<replication::ReplicationServer>();
    srv.received.push_back({1, static_cast<std::uint8_t>(channel % 16), std::move(payload)});
    apps->server.world().resource_mut<replication::ReplicationTick>().increment();
    apps->server.update();
    // The server is not rebuilt between inputs, so its queues are emptied here to keep them from
    // growing from one input to the next.
    apps->server.world().resource_mut<replication::ReplicationServer>().outgoing.clear();
    apps->server.world().resource_mut<replication::ReplicationServer>().disconnects.clear();
    return 0;
}
