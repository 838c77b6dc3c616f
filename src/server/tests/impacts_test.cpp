// Impacts break what they strike hard enough: at most 256 a tick, the rest wait in arrival
// order and go first the next tick unless their block changed meanwhile.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "server/impact/impacts.hpp"
#include "voxel_core/blocks.hpp"

namespace server_impacts_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace im = server::impact;
using voxel_core::BlockId;
using voxel_core::BlockPos;

struct Cells {
    std::map<std::tuple<int, int, int>, BlockId> blocks;
    std::vector<std::pair<BlockPos, BlockId>> broken;
    im::ImpactWorld view() {
        return {[this](BlockPos p) -> std::optional<BlockId> {
                    const auto it = blocks.find({p.x, p.y, p.z});
                    return it != blocks.end() ? std::optional<BlockId>(it->second) : std::nullopt;
                },
                [this](BlockPos p, BlockId b) {
                    broken.emplace_back(p, b);
                    return true;
                }};
    }
};

sim::BodyImpact strike(BlockPos cell, float mass, float speed) {
    sim::BodyImpact i;
    i.block = cell;
    i.body = {1, 0};
    i.mass = mass;
    i.speed = speed;
    return i;
}

TEST(Impacts, ThreeHundredStrikesBreak256AndTheRestWaitForTheNextTick) {
    Cells c;
    std::vector<sim::BodyImpact> reports;
    for (int i = 0; i < 300; ++i) {
        // Each strike carries 0.5 x 4100 x 10^2 = 205000 against the planks' 20000, so strength
        // decides nothing here and only the limit of 256 a tick holds strikes back.
        c.blocks[{i, 0, 0}] = blocks::PLANKS;
        reports.push_back(strike({i, 0, 0}, 10000.0f, 10.0f));
    }
    im::Impacts impacts;
    im::impacts_step(impacts, reports, c.view());
    EXPECT_EQ(c.broken.size(), 256u);
    EXPECT_EQ(impacts.waiting.size(), 44u);
    EXPECT_EQ(impacts.waiting_max, 44u);
    // The cell at 256 was replaced meanwhile: dropped and counted; the others break first.
    c.blocks[{256, 0, 0}] = blocks::STONE;
    c.broken.clear();
    // Cells 256 to 299 were waiting. 256 is dropped as stale, 257 to 299 make 43 breaks, and the
    // new strike on 299 is the 44th, since the map still shows planks there.
    im::impacts_step(impacts, {strike({299, 0, 0}, 10000.0f, 10.0f)}, c.view());
    ASSERT_EQ(c.broken.size(), 44u);
    EXPECT_EQ(c.broken[0].first, (BlockPos{257, 0, 0}));
    EXPECT_EQ(impacts.stale, 1u);
    EXPECT_EQ(impacts.waited_run, 43u);
    EXPECT_TRUE(impacts.waiting.empty());
    EXPECT_EQ(impacts.breaks, 256u + 44u);
}

TEST(Impacts, TheEnergyIsCappedAt4100KgAndTntIsLit) {
    // 0.5 x 4100 x 2^2 = 8200: leaves (2000) break, planks (20000) do not.
    EXPECT_TRUE(im::strike_breaks(blocks::LEAVES, 10000.0f, 2.0f));
    // Without the cap, 10000 kg would give 20000, the planks' own figure.
    EXPECT_FALSE(im::strike_breaks(blocks::PLANKS, 10000.0f, 2.0f));
    EXPECT_FALSE(im::strike_breaks(blocks::STONE, 1e9f, 100.0f)) << "stone never breaks by load";
    EXPECT_FALSE(im::impact_breakable(blocks::STONE));
    EXPECT_TRUE(im::impact_breakable(blocks::PLANKS));
    Cells c;
    c.blocks[{0, 0, 0}] = blocks::TNT;
    c.blocks[{1, 0, 0}] = blocks::PLANKS;
    im::Impacts impacts;
    sim::BodyImpact other = strike({1, 0, 0}, 10000.0f, 10.0f);
    // This strike has the energy to break the planks, but it is marked as having hit a body, so
    // the cell must stay whole and only the TNT may appear in the record.
    other.hit_body = true;
    im::impacts_step(impacts, {strike({0, 0, 0}, 10000.0f, 10.0f), other}, c.view());
    EXPECT_EQ(c.broken, (std::vector<std::pair<BlockPos, BlockId>>{{{0, 0, 0}, blocks::TNT_LIT}}));
}

}  // namespace

}  // namespace server_impacts_test
