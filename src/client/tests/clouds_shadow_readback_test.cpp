// The main world's half of the cloud shadow map's readback: the request reaches the render
// side's queue, and the texels land on the request's entity only once the render side wrote them.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "client/clouds/render.hpp"
#include "client/clouds/shadow_readback.hpp"
#include "engine/world.hpp"

namespace client::clouds::clouds_shadow_readback_test {
namespace {

TEST(ShadowReadback, TheTexelsLandOnTheEntityOnceTheRenderSideWroteThem) {
    engine::World w;
    w.insert_resource(CloudRenderShared{});
    const auto queue = w.resource<CloudRenderShared>().state->readbacks;
    const engine::Entity e = request_shadow_map_readback(w);
    ASSERT_EQ(queue->slots.size(), 1u);
    deliver_shadow_readbacks(w);
    w.apply_commands();
    EXPECT_EQ(w.get<ShadowMapTexels>(e), nullptr) << "nothing read yet";
    ASSERT_NE(w.get<ShadowMapReadback>(e), nullptr);
    {
        const std::scoped_lock held(queue->slots[0]->lock);
        queue->slots[0]->bytes = std::vector<std::uint8_t>(8 * 8 * 4, 7);
        queue->slots[0]->width = queue->slots[0]->height = 8;
    }
    deliver_shadow_readbacks(w);
    w.apply_commands();
    const auto* texels = w.get<ShadowMapTexels>(e);
    ASSERT_NE(texels, nullptr);
    EXPECT_EQ(texels->bytes, std::vector<std::uint8_t>(8 * 8 * 4, 7));
    EXPECT_EQ(texels->width, 8u);
    EXPECT_EQ(w.get<ShadowMapReadback>(e), nullptr) << "delivered once";
}

TEST(ShadowReadback, WithoutTheCloudsRenderSideTheRequestCompletesEmpty) {
    engine::World w;
    const engine::Entity e = request_shadow_map_readback(w);
    deliver_shadow_readbacks(w);
    w.apply_commands();
    const auto* texels = w.get<ShadowMapTexels>(e);
    ASSERT_NE(texels, nullptr);
    EXPECT_TRUE(texels->bytes.empty());
}

}  // namespace
}  // namespace client::clouds::clouds_shadow_readback_test
