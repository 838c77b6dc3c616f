// A connection's per-second byte series in the assembled server over a long connection.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/tests/scratch.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/testing/server_harness.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "test_paths.hpp"

namespace server_traffic_in_app_test {

namespace {

using namespace std::chrono_literals;

// Only a metrics report reads the series back: a run without one keeps its newest seconds, where
// a player connected for a month held four bytes for every second of it (64 of them 660 MB).
TEST(TrafficInApp, AMonthLongConnectionKeepsEverySecondOnlyForAReport) {
    constexpr std::size_t MONTH_S = 30 * 86400;
    struct Case {
        const char* name;
        bool report;
    };
    for (const Case& c : {Case{"no report", false}, Case{"metrics report", true}}) {
        server::testing::HarnessOptions options;
        options.config.worldgen = voxel_core::worldgen::WorldgenKind::Flat;
        if (c.report)
            options.config.metrics_out =
                test_scratch::removed_after_passing(std::filesystem::path(TZN_TEST_SCRATCH) / "traffic-in-app.json");
        auto started = server::testing::ServerHarness::start(std::move(options));
        ASSERT_TRUE(started.has_value()) << c.name;
        server::testing::ServerHarness& h = *started;
        const engine::Entity client = h.connect_client();
        h.step(2);
        auto* stream = h.world().get_mut<server::streaming::StreamSession>(client);
        ASSERT_NE(stream, nullptr) << c.name;
        stream->connected_at -= std::chrono::seconds(MONTH_S);
        h.step(2);
        const std::size_t kept = h.world().get<server::streaming::StreamSession>(client)->second_totals.size();
        if (c.report) {
            EXPECT_GE(kept, MONTH_S) << c.name;
        } else {
            EXPECT_LE(kept, 1280u) << c.name;
            EXPECT_GE(kept, 600u) << c.name;
        }
    }
}

}  // namespace

}  // namespace server_traffic_in_app_test
