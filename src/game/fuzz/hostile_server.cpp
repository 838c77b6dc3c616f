// What a hostile server can send a client: packets on every channel of the replication layer,
// decoded and applied by the client's networking plugin to its mirrors (chunks, fluid frames,
// far tiles, creatures and debris, weather, chat, player lists) over a few frames.
//
// Input: records of [channel][length, 2 bytes little-endian][payload]; channel 0xFF ends a
// frame instead (the clock moves on 50 ms and the app updates).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/client_net/plugin.hpp"
#include "game/mirror/client_world.hpp"
#include "game/replication/channels.hpp"
#include "game/replication/client.hpp"
#include "game/replication/shared.hpp"
#include "game/shared_plugin.hpp"
#include "voxel_core/chunk.hpp"

namespace {

using namespace game;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t END_FRAME = 0xFF;
constexpr int MAX_FRAMES = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        engine::log::set_filter(engine::log::Filter(engine::log::Level::Off));
        return true;
    }();
    (void)quiet;

    auto now = std::make_shared<Clock::time_point>(Clock::time_point{} + std::chrono::hours(1));
    engine::App app;
    app.insert_resource(engine::Clock{[now] { return *now; }});
    app.add_plugin(engine::TimePlugin{});
    app.add_plugin(engine::FrameCountPlugin{});
    app.add_plugin(replication::ReplicationPlugins{});
    app.add_plugin(protocol::SharedPlugin{});
    app.add_plugin(client_net::ClientNetPlugin{});
    if (!app.prepare()) std::abort();
    replication::ReplicationClient rc;
    rc.status = replication::ClientState::Connected;
    app.world().insert_resource(std::move(rc));
    app.update();  // the connected state takes hold
    const std::size_t channels = app.world().resource<replication::ChannelRegistry>().server.size();

    const auto frame = [&] {
        *now += std::chrono::milliseconds(50);
        app.update();
        app.world().resource_mut<replication::ReplicationClient>().outgoing.clear();
    };
    std::size_t at = 0;
    int frames = 0;
    while (at < size && frames < MAX_FRAMES) {
        const std::uint8_t channel = data[at++];
        if (channel == END_FRAME) {
            frame();
            ++frames;
            continue;
        }
        std::size_t length = 0;
        if (at < size) length = data[at++];
        if (at < size) length |= std::size_t{data[at++]} << 8;
        length = std::min(length, size - at);
        replication::ClientPacket p{static_cast<std::uint8_t>(channel % channels),
                                    protocol::Bytes(data + at, data + at + length)};
        at += length;
        app.world().resource_mut<replication::ReplicationClient>().received.push_back(std::move(p));
    }
    frame();
    frame();

    // Whatever the server said, the mirror holds only chunks within the world's layers.
    for (const auto& [pos, chunk] : app.world().resource<mirror::ClientWorld>().chunks) {
        if (pos.y < voxel_core::MIN_CHUNK_Y || pos.y > voxel_core::MAX_CHUNK_Y || !chunk) std::abort();
    }
    return 0;
}
