// What departed clients leave behind is freed over the ticks after they leave: the held parts'
// budget, and a crowd leaving together through the whole server in the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/tests/waits.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "server/fluids/wire/send.hpp"
#include "server/players/departed_parts.hpp"
#include "server/streaming/stream_session.hpp"
#include "server/testing/server_harness.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace server_players_departures_test {

namespace {

using server::players::DepartedParts;

// Counts its own destruction, so a test sees when a held part is really freed.
struct Freed {
    std::shared_ptr<int> count;
    explicit Freed(std::shared_ptr<int> c) : count(std::move(c)) {}
    Freed(Freed&& o) noexcept = default;
    ~Freed() {
        if (count) ++*count;
    }
};

TEST(DepartedParts, FreesOldestFirstWithinTheBudgetAndAtLeastOnePart) {
    struct Case {
        const char* name;
        std::vector<std::size_t> parts;
        std::size_t budget;
        std::vector<std::size_t> freed_per_release;  // elements each release frees, until empty
    };
    const Case cases[] = {
        {"two small parts fit, the third waits", {3000, 3000, 5000}, 4096, {6000, 5000, 0}},
        {"a part above the budget still goes alone", {10000, 10}, 4096, {10000, 10, 0}},
        {"empty parts are not held", {0, 0}, 4096, {0}},
        {"all in one release", {1, 2, 3}, 4096, {6, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DepartedParts held;
        auto count = std::make_shared<int>(0);
        std::size_t total = 0;
        for (std::size_t n : c.parts) {
            held.hold(Freed(count), n);
            total += n;
        }
        EXPECT_EQ(held.elements(), total);
        // Holding moves the part in (the moved-from shell counts nothing); a part of no
        // elements is not held, so it goes at once.
        const int shells = static_cast<int>(std::ranges::count(c.parts, std::size_t{0}));
        EXPECT_EQ(*count, shells);
        int released_parts = 0;
        for (std::size_t expected : c.freed_per_release) {
            const std::size_t parts_before = held.parts();
            EXPECT_EQ(held.release(c.budget), expected);
            released_parts += static_cast<int>(parts_before - held.parts());
            EXPECT_EQ(*count, shells + released_parts) << "a released part is destroyed at once";
        }
        EXPECT_EQ(held.parts(), 0u);
        EXPECT_EQ(held.elements(), 0u);
    }
}

// Views loaded as a client with no round trip would acknowledge them.
void acknowledge_all(server::testing::ServerHarness& h, engine::Entity c) {
    auto& s = *h.world().get_mut<server::streaming::StreamSession>(c);
    s.in_flight.clear();
    s.in_flight_bytes = 0;
    s.frames_acked = s.frames_sent;
}

bool view_loaded(server::testing::ServerHarness& h, engine::Entity c) {
    const auto& s = *h.world().get<server::streaming::StreamSession>(c);
    return s.view && s.want_cursor == s.wanted_chunks.size();
}

// A crowd that leaves in one frame: its fluid sessions' chunk sets wait in the departed parts
// instead of being freed in that frame, go a budget a tick after it, and the views are still
// released until the world holds no chunk of theirs.
TEST(PlayersDepartures, ACrowdLeavingTogetherIsFreedOverTheTicksAfter) {
    server::testing::HarnessOptions options;
    options.config.worldgen = voxel_core::worldgen::WorldgenKind::Flat;
    auto started = server::testing::ServerHarness::start(options);
    ASSERT_TRUE(started) << started.error().message;
    auto& h = *started;
    std::vector<engine::Entity> crowd;
    for (int i = 0; i < 8; ++i) crowd.push_back(h.connect_client());
    h.step();
    for (engine::Entity c : crowd)
        h.world().send(game::replication::FromClient<game::protocol::ClientSettings>{c, {6, false, 0}});

    // Loaded, and the fluid side has followed every chunk frame.
    const auto tracked = [&] {
        std::size_t n = 0;
        for (engine::Entity c : crowd) n += h.world().get<server::fluids::FluidSession>(c)->tracked.size();
        return n;
    };
    const auto loaded = [&] {
        for (engine::Entity c : crowd) {
            acknowledge_all(h, c);
            const auto* fluid = h.world().get<server::fluids::FluidSession>(c);
            const auto* stream = h.world().get<server::streaming::StreamSession>(c);
            if (!view_loaded(h, c) || fluid->tracked.size() != stream->known_chunks.size()) return false;
        }
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (!loaded()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the crowd's views did not load";
        h.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // chunk loads run on worker threads
    }
    const std::size_t elements = tracked();
    ASSERT_GT(elements, 8 * server::players::DEPARTED_ELEMENTS_PER_TICK / 8) << "views too small to show the spread";
    ASSERT_GT(h.world().resource<server::world::World>().chunks.size(), 0u);

    for (engine::Entity c : crowd) h.disconnect_client(c);
    const DepartedParts& parts = h.world().resource<DepartedParts>();
    EXPECT_GE(parts.elements(), elements) << "the sets wait to be freed";
    EXPECT_EQ(parts.parts(), crowd.size());

    std::size_t ticks = 0;
    std::size_t held = parts.elements();
    while (parts.elements() > 0) {
        h.step();
        ++ticks;
        // One part (a session's sets) may take the tick over its budget, never more.
        const std::size_t one_part = elements / crowd.size() * 2;
        EXPECT_LE(held - parts.elements(), server::players::DEPARTED_ELEMENTS_PER_TICK + one_part);
        held = parts.elements();
        ASSERT_LT(ticks, 10'000u) << "the departed parts were never freed";
    }
    EXPECT_GT(ticks, 1u) << "a crowd's parts are spread over ticks";

    // The views go too: every chunk the crowd held is let go.
    const auto released_until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (!h.world().resource<server::world::World>().chunks.empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), released_until)
            << "the crowd's chunks were not released: " << h.world().resource<server::world::World>().chunks.size();
        h.step();
    }
}

}  // namespace

}  // namespace server_players_departures_test
