/*
 * Builds an app from MinimalPlugins and checks that the requested pool sizes reach the TaskPools
 * resource and that a closure posted by an io job during Update runs in that same update, after
 * PostUpdate. The numbers pushed into one shared vector record the order.
 */
#include "engine/default_plugins.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/app.hpp"
#include "engine/time.hpp"

namespace engine::default_plugins_test {
namespace {

using namespace std::chrono_literals;

TEST(DefaultPlugins, MinimalPluginsSizeThePoolsAndRunPostedClosuresInLast) {
    App app;
    app.add_plugin(MinimalPlugins{TaskPoolCounts{.compute = 3, .async_compute = 2, .io = 1}});
    ASSERT_TRUE(app.is_added("engine::TaskPoolsPlugin"));
    ASSERT_TRUE(app.is_added("engine::TimePlugin"));
    EXPECT_EQ(app.world().resource<TaskPools>().compute.thread_count(), 3u);
    EXPECT_EQ(app.world().resource<TaskPools>().async_compute.thread_count(), 2u);

    std::vector<int> order;
    app.add_systems(Update, system("post_from_a_job", [&order](World& w) {
                        if (!order.empty()) return;
                        order.push_back(1);
                        MainThreadQueue queue = w.resource<MainThreadQueue>();
                        // Waiting ensures that the closure is queued before Update ends.
                        w.resource_mut<TaskPools>()
                            .io.spawn([queue, &order]() mutable { queue.post([&order] { order.push_back(3); }); })
                            .wait();
                    }));
    app.add_systems(PostUpdate, system("after_update", [&order](World&) {
                        // Pushes only while the closure has not run. Had it run before this stage,
                        // the vector would read 1, 3 and the check would fail.
                        if (order.size() == 1) order.push_back(2);
                    }));
    app.update();
    // The closure posted during Update ran on the main thread after PostUpdate, in the same update.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(app.world().resource<FrameCount>().value, 1u);
}

}  // namespace
}  // namespace engine::default_plugins_test
