// The local world: load order, the viewer's chunk, and streaming round a moving viewer with a
// stub generator on the real task pools.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/render/draw.hpp"
#include "client/singleplayer/local_world.hpp"
#include "client/visuals/scene.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/column_tops.hpp"

namespace client_singleplayer_local_world_test {

namespace {

using namespace client::singleplayer;
using namespace std::chrono_literals;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

std::atomic<int> generated{0};

LocalChunk stub_chunk(std::uint64_t context, ChunkPos pos) {
    ++generated;
    LocalChunk out{voxel_core::chunk_from_parts({static_cast<std::uint16_t>(context)}, 0, {}), std::nullopt, std::nullopt, std::nullopt};
    if (pos.y == 0) out.tops = voxel_core::tops::ColumnHeights{};
    return out;
}

TEST(LocalWorld, ColumnsLayersAndTheViewersChunk) {
    const std::vector<ColumnOffset> two = {{0, 0}, {-1, 0}, {0, -1}, {0, 1}, {1, 0}, {-1, -1}, {-1, 1},
                                           {1, -1}, {1, 1}, {-2, 0}, {0, -2}, {0, 2}, {2, 0}};
    EXPECT_EQ(columns_within(2), two);
    EXPECT_EQ(columns_within(0), (std::vector<ColumnOffset>{{0, 0}}));
    EXPECT_TRUE(columns_within(-1).empty());
    std::vector<std::int32_t> layers;
    for (const ChunkPos& p : wanted_chunks({{0, 0}}, chunk_of_point(0, 40, 0))) layers.push_back(p.y);
    EXPECT_EQ(layers, (std::vector<std::int32_t>{1, 0, 2, -1, 3, -2, 4, 5}));
    EXPECT_EQ(wanted_chunks(two, {3, 0, 4}).size(), 13u * 8);
    EXPECT_EQ(wanted_chunks(two, {3, 0, 4})[8].x, 2);
    EXPECT_EQ(chunk_of_point(-0.5f, 0, 0).x, -1);
    EXPECT_EQ(chunk_of_point(31.9f, 0, 0).x, 0);
    EXPECT_EQ(chunk_of_point(32.0f, 0, 0).x, 1);
    EXPECT_EQ(chunk_of_point(std::nanf(""), 0, 0).x, 0);
}

struct Local {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    engine::Entity viewer;
    explicit Local(std::int32_t radius) {
        app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app->add_plugin(LocalWorldPlugin{stub_chunk, 1, radius});
        app->finish();
        app->cleanup();
        viewer = w().spawn(client::render::Transform{{16.0f, 40.0f, 16.0f}}, client::visuals::ChunkViewer{});
    }
    engine::World& w() { return app->world(); }
    bool idle() { return w().resource<LocalWorldIdle>().idle; }
    std::size_t chunks() { return w().resource<game::mirror::ClientWorld>().chunks.size(); }
    void move_to(float x, float y, float z) { w().get_mut<client::render::Transform>(viewer)->translation = {x, y, z}; }
    // Frames until idle; the events of every frame are counted.
    std::pair<int, int> settle() {
        int loaded = 0, unloaded = 0;
        for (int i = 0; i < 2000; ++i) {
            app->update();
            for (const ChunkEvent& e : w().read<ChunkEvent>()) (e.kind == ChunkEventKind::Loaded ? loaded : unloaded)++;
            if (idle()) break;
            std::this_thread::sleep_for(1ms);
        }
        return {loaded, unloaded};
    }
};

TEST(LocalWorld, StreamsRoundTheViewerKeepsItsRimAndDropsWhatIsFar) {
    Local l(3);
    const std::size_t in_range = columns_within(3).size() * LAYERS;  // 29 columns, 232 chunks
    l.app->update();
    // More than 64 missing: 64 jobs run and the world is not idle.
    EXPECT_EQ(l.w().resource<LocalWorld>().pending.size(), MAX_LOCAL_JOBS);
    EXPECT_FALSE(l.idle());
    auto [loaded, unloaded] = l.settle();
    ASSERT_TRUE(l.idle());
    EXPECT_EQ(l.chunks(), in_range);
    EXPECT_EQ(loaded + 0u, in_range);
    EXPECT_EQ(l.w().resource<game::mirror::ColumnTops>().tops.size(), columns_within(3).size());

    // One chunk east: nothing within radius + 1 goes; only the new rim is generated.
    generated = 0;
    l.move_to(48.0f, 40.0f, 16.0f);
    std::tie(loaded, unloaded) = l.settle();
    EXPECT_EQ(unloaded, 0);
    EXPECT_EQ(loaded, generated.load());
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded + 0u, in_range / 2);

    // Up a layer: the list is rebuilt, nothing unloads or loads.
    l.move_to(48.0f, 70.0f, 16.0f);
    std::tie(loaded, unloaded) = l.settle();
    EXPECT_EQ(std::pair(loaded, unloaded), std::pair(0, 0));
    EXPECT_EQ(l.w().resource<LocalWorld>().centre->y, 2);

    // Far away: every old chunk unloads with its column tops, and the new place fills.
    l.move_to(5000.0f, 40.0f, 16.0f);
    std::tie(loaded, unloaded) = l.settle();
    EXPECT_EQ(unloaded + 0u, in_range + 8 * 7);  // the first place and the rim it grew
    EXPECT_EQ(l.chunks(), in_range);
    EXPECT_EQ(l.w().resource<game::mirror::ColumnTops>().tops.size(), columns_within(3).size());

    // A second viewer stops the streaming.
    const engine::Entity other = l.w().spawn(client::render::Transform{}, client::visuals::ChunkViewer{});
    l.app->update();
    EXPECT_FALSE(l.idle());
    l.w().despawn(other);
    l.app->update();
    EXPECT_TRUE(l.idle());
}

}  // namespace

}  // namespace client_singleplayer_local_world_test
