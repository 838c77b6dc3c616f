#pragma once
// The resources the haze cards read and write, in a bare world: what the fire plugin's other
// parts, the frame spans and the renderer's mesh store hold in the game. The haze tests and its
// benchmark both start from it.
#include "client/spans/frame_spans.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/fire_state.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/fire/haze.hpp"
#include "client/render/draw.hpp"
#include "engine/world.hpp"
#include "renderer/assets.hpp"

namespace client::fire {

inline void insert_haze_world(engine::World& w, renderer::RenderAssets& assets) {
    w.insert_resource(FireClusters{});
    w.insert_resource(BurningCells{});
    w.insert_resource(FlameMeshing{});
    w.insert_resource(FireQuality{});
    w.insert_resource(FireStats{});
    w.insert_resource(client::spans::FrameSpans{});
    w.insert_resource(HazeCards{});
    w.insert_resource(client::render::MeshAssets{&assets});
}

}  // namespace client::fire
