#pragma once
// A headless app on a clock the test moves by hand, with a mirrored world to break and walk in.
#include <chrono>
#include <memory>

#include "engine/app.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::fx::testing {

struct FxApp {
    engine::App app;
    engine::World& w = app.world();
    std::shared_ptr<engine::Instant> clock = std::make_shared<engine::Instant>(std::chrono::steady_clock::now());

    FxApp() {
        w.insert_resource(engine::Clock{[c = clock] { return *c; }});
        app.add_plugin(engine::TimePlugin{});
        w.insert_resource(game::mirror::ClientWorld{});
    }
    void step(double seconds = 0.0) {
        *clock += std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(seconds));
        app.update();
    }
    game::mirror::ClientWorld& mirror() { return w.resource_mut<game::mirror::ClientWorld>(); }
    void put_chunk(voxel_core::ChunkPos p, voxel_core::Chunk c) {
        mirror().insert_chunk(p, std::make_shared<const voxel_core::Chunk>(std::move(c)));
    }
};

// A chunk whose cells below local height `top` hold `ground`, air above.
inline voxel_core::Chunk floor_chunk(std::uint16_t ground, int top) {
    voxel_core::Chunk c;
    for (int y = 0; y < top; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x)
                voxel_core::chunk_set_block(c, voxel_core::LocalPos{std::uint8_t(x), std::uint8_t(y), std::uint8_t(z)}, ground);
    return c;
}

}  // namespace client::fx::testing
