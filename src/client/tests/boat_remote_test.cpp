// Other players' boat hulls: one child each, shown while its player rides a boat.
#include <gtest/gtest.h>

#include "client/boat/boat_plugin.hpp"
#include "client/render/draw.hpp"
#include "engine/hierarchy.hpp"
#include "game/mirror/remote.hpp"

namespace client::boat::boat_remote_test {
namespace {

// Runs show_remote_boats over two players that carry the same PlayerState, of which one also has a
// RemoteBuffer. Each pass writes new flags to both and runs the system again, so the hull found in
// the first pass can be compared with the later ones.
TEST(RemoteBoats, AHullIsSpawnedOnceAndFollowsTheBoatFlag) {
    engine::World w;
    w.insert_resource(BoatHullAssets{});
    game::protocol::PlayerState s;
    const engine::Entity remote = w.spawn(s, game::mirror::RemoteBuffer{});
    const engine::Entity own = w.spawn(s);
    const auto hulls = [&](engine::Entity e) {
        std::vector<engine::Entity> out;
        for (const engine::Entity c : w.children(e))
            if (w.has<Hull>(c)) out.push_back(c);
        return out;
    };
    show_remote_boats(w);
    EXPECT_TRUE(hulls(remote).empty()) << "never boarded: no hull";
    struct Step {
        std::uint8_t flags;
        bool shown;
    };
    std::optional<engine::Entity> hull;
    // Bit 0x08 decides: 0x08 shows the hull, 0x00 hides it without removing it, and 0x09 shows it
    // again with another bit set.
    for (const Step st : {Step{0x08, true}, Step{0x00, false}, Step{0x09, true}}) {
        w.get_mut<game::protocol::PlayerState>(remote)->flags = st.flags;
        w.get_mut<game::protocol::PlayerState>(own)->flags = st.flags;
        show_remote_boats(w);
        // Must stop the test on failure, since the lines below index the first hull.
        ASSERT_EQ(hulls(remote).size(), 1u);
        if (!hull) hull = hulls(remote)[0];
        EXPECT_EQ(hulls(remote)[0], *hull) << "the same hull each time";
        EXPECT_EQ(w.get<visuals::Visibility>(*hull)->visible, st.shown) << int(st.flags);
        EXPECT_FLOAT_EQ(w.get<render::Transform>(*hull)->translation.y, -0.65f);
        EXPECT_TRUE(hulls(own).empty()) << "the local player is not handled here";
    }
}

}  // namespace
}  // namespace client::boat::boat_remote_test
