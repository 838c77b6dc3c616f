#pragma once
// One copy of the cloud shadow map from the GPU, asked for by an entity: the main world spawns
// the request and hands its slot to the render side, which reads the map's texels after its
// next shadow pass; the next update puts them on the entity as ShadowMapTexels. The requester
// despawns the entity.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/app.hpp"

namespace renderer {
struct FrameContext;
}

namespace client::clouds {

struct CloudRenderState;

// Shared by the request's entity and the render side. A map the render side cannot read
// completes with no bytes, so that a requester never waits on it for ever.
struct ShadowReadbackSlot {
    std::mutex lock;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::uint32_t width = 0, height = 0;
};

// The slots the render side has yet to serve.
struct ShadowReadbackQueue {
    std::mutex lock;
    std::vector<std::shared_ptr<ShadowReadbackSlot>> slots;
};

// Component: a readback asked for and not delivered yet.
struct ShadowMapReadback {
    std::shared_ptr<ShadowReadbackSlot> slot = std::make_shared<ShadowReadbackSlot>();
};

// Component: the delivered map, RGBA8, width x height texels, row by row from texel (0, 0).
struct ShadowMapTexels {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0, height = 0;
};

// Spawns the request's entity; without the clouds' render side it completes with no texels.
engine::Entity request_shadow_map_readback(engine::World& w);

// Reads the map for each queued request; true when any was served.
bool run_shadow_readbacks(renderer::FrameContext& ctx, CloudRenderState& s);
// Moves finished copies onto their entities as ShadowMapTexels.
void deliver_shadow_readbacks(engine::World& w);

}  // namespace client::clouds
