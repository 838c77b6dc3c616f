// The torch ring checks' radial bins, reach and kink at their bounds, the ring verdicts on a
// made-up cave floor, and the torch prop checks' part boxes and their view past the blocks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/scene_harness/light_checks.hpp"
#include "client/scene_harness/light_model.hpp"
#include "client/scene_harness/light_props.hpp"
#include "client/scene_harness/light_rings.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/tests/mirror_blocks.hpp"
#include "voxel_core/blocks.hpp"

namespace client_scene_harness_light_rings_test {

namespace {

namespace blocks = voxel_core::blocks;
using namespace client::scene_harness;
using game::mirror::ClientWorld;

// The count matters as much as the values: the tests below expect a bin from 200 equal-distance
// samples and none from 199, so n places a bin just on or just under that bound.
std::vector<RingSample> at(float d, std::size_t n, double luma = 10.0) { return std::vector<RingSample>(n, {d, luma}); }

// The two vectors must be different objects, because inserting a vector's own range into itself is
// undefined.
void append(std::vector<RingSample>& to, const std::vector<RingSample>& more) { to.insert(to.end(), more.begin(), more.end()); }

// The cases fix how a span is cut into bins. The span over the width is rounded, half up, and is
// at least one: 1.0 / 5.0 and 1.0 / -1.0 both give one bin, 2.5 / 1.0 gives three. A bin's value
// is the median of its lumas, and a bin with fewer than 200 samples is kept in place but not
// present.
TEST(LightRings, Bins) {
    struct Case {
        const char* what;
        std::vector<RingSample> samples;
        float width, from, to;
        std::vector<std::optional<double>> bins;
    };
    // With 100 values of 10 and 100 of 20, the two middle ones differ, so the median of an even
    // count has to be their mean, 15.
    std::vector<RingSample> even = at(1.2f, 100, 10.0);
    append(even, at(1.3f, 100, 20.0));
    // The span is half open. The 200 samples at 1.0 fill the bin [1.0, 1.5), while the 300 at 2.0
    // fall outside and leave [1.5, 2.0) empty although they would be enough for it.
    std::vector<RingSample> edges = at(1.0f, 200, 5.0);
    append(edges, at(2.0f, 300, 9.0));
    std::vector<RingSample> last = at(2.9f, 200, 7.0);
    append(last, at(0.1f, 200, 3.0));
    const Case cases[] = {
        {"200 values, an even count", even, 1.0f, 1.0f, 2.0f, {15.0}},
        {"199 values", at(1.5f, 199), 1.0f, 1.0f, 2.0f, {std::nullopt}},
        {"a width past the span: one bin", at(1.5f, 200), 5.0f, 1.0f, 2.0f, {10.0}},
        {"from counts, to does not", edges, 0.5f, 1.0f, 2.0f, {5.0, std::nullopt}},
        {"2.5 bins round to 3; the last takes the rest", last, 1.0f, 0.0f, 2.5f, {3.0, std::nullopt, std::nullopt}},
        {"a negative width: one bin", at(1.5f, 200), -1.0f, 1.0f, 2.0f, {10.0}},
    };
    for (const Case& c : cases) {
        const std::vector<RingBin> bins = light_ring_samples(c.samples, c.width, c.from, c.to);
        // A wrong bin count ends the test here, since the loop below indexes both vectors by the
        // same i.
        ASSERT_EQ(bins.size(), c.bins.size()) << c.what;
        for (std::size_t i = 0; i < bins.size(); ++i) {
            EXPECT_EQ(bins[i].present, c.bins[i].has_value()) << c.what << " " << i;
            if (c.bins[i]) {
                EXPECT_DOUBLE_EQ(bins[i].median, *c.bins[i]) << c.what << " " << i;
            }
        }
    }
    // 2.5 bins of 1 over [0, 2.5): the value at 2.9 is outside, the one at 2.4 goes to the last bin.
    std::vector<RingSample> beyond = at(2.4f, 200, 7.0);
    EXPECT_TRUE(light_ring_samples(beyond, 1.0f, 0.0f, 2.5f)[2].present);
}

// Reach and kink both tell "not measurable" from a number: a missing reference bin gives nullopt,
// while a reference with nothing brighter gives 0.
TEST(LightRings, ReachAndKink) {
    std::vector<RingSample> s = at(14.0f, 200, 40.0);
    EXPECT_EQ(light_ring_reach(s), 0.0f) << "no bin 3 above the reference";
    // 43 is exactly 3 above the reference of 40, so the bound is inclusive. The sample at 4.2 lies
    // in the half-metre bin [4.0, 4.5), whose outer edge is the expected reach.
    append(s, at(4.2f, 200, 43.0));
    // This bin is far brighter but nearer the torch, so it must not pull the reach in from 4.5:
    // distance decides, not luma.
    append(s, at(2.2f, 200, 80.0));
    EXPECT_EQ(light_ring_reach(s), 4.5f) << "the outer edge of the farthest bin 3 above";
    EXPECT_EQ(light_ring_reach(at(14.0f, 199, 40.0)), std::nullopt) << "no reference bin";

    // Builds bins straight from medians, with nullopt standing for a bin that is not present, so
    // the kink is tested apart from the binning.
    const auto bins = [](std::vector<std::optional<double>> m) {
        std::vector<RingBin> out;
        for (const auto& v : m) out.push_back(v ? RingBin{true, *v} : RingBin{});
        return out;
    };
    // A kink compares one step with the steps on both sides, which takes four bins in a row; three
    // bins give only two steps.
    EXPECT_EQ(light_ring_kink(bins({1.0, 2.0, 3.0})), std::nullopt);
    // Seven bins, but the gap at index 3 lies in every run of four, so no window is complete.
    // Steps are not bridged across a missing bin.
    EXPECT_EQ(light_ring_kink(bins({1.0, 2.0, 3.0, std::nullopt, 5.0, 6.0, 7.0})), std::nullopt);
    // Steps 0, 3, 0: the middle step stands 3 off its neighbours' mean.
    const auto k = light_ring_kink(bins({10.0, 10.0, 13.0, 13.0, 13.0}));
    ASSERT_TRUE(k.has_value());
    EXPECT_DOUBLE_EQ(k->first, 3.0);
    // The index names the bin on the far side of the odd step: the jump from bin 1 to bin 2
    // reports 2.
    EXPECT_EQ(k->second, 2u);
    // The same kink twice: the later window.
    const auto later = light_ring_kink(bins({10.0, 10.0, 12.0, 12.0, 12.0, 14.0, 14.0}));
    ASSERT_TRUE(later.has_value());
    EXPECT_DOUBLE_EQ(later->first, 2.0);
    EXPECT_EQ(later->second, 5u);
}

// A cave floor west of its torch (4, 39, 4): 300 samples every 0.25 m of distance, each its own
// pixel of a grey `profile(d)`.
struct Floor {
    std::vector<CropSample> samples;
    std::vector<std::uint8_t> image;
    explicit Floor(double (*profile)(float)) {
        // Four bytes a pixel. The 19200 pixels have to hold 6000 * 3 = 18000 samples; more than
        // 6400 distances would make the fill below run past the end.
        image.resize(160 * 120 * 4, 0);
        for (int i = 0; i < 6000; ++i) {
            // The half-step offset of 0.00125 keeps the distances off the bin edges, so rounding
            // cannot move a sample into the neighbouring bin. The last one is just under 15 m,
            // past the 14 m reference.
            const float d = 0.00125f + 0.0025f * static_cast<float>(i);
            for (int copy = 0; copy < 3; ++copy) {
                CropSample s;
                // Read before the push at the end of the loop, so the pixel equals the sample's
                // own index.
                s.pixel = samples.size();
                // West of x = 0 the floor matters: at d = 5 the point is x = -0.5 in cell -1,
                // where a plain cast would give 0. The cell is y 38 because its top face is at 39.
                s.cell = {static_cast<int>(std::floor(4.5f - d)), 38, 4};
                s.normal = {0, 1, 0};
                s.point = {4.5f - d, 39.0f, 4.5f};
                s.block = blocks::STONE;
                s.block_light = d < 8.0f ? 5 : 0;
                // Rounding to whole greys keeps bin medians exact: around 7.625 m the profile's
                // 47.525 and 47.475 become 48 and 47, whose mean is 47.5. A profile must stay
                // within 0 to 255.
                const auto g = static_cast<std::uint8_t>(std::lround(profile(d)));
                std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(4 * s.pixel), 3, g);
                samples.push_back(s);
            }
        }
    }
    // The context views this object's samples, so the Floor has to outlive it.
    LightCheckContext context(std::string_view scene) const {
        LightCheckContext c;
        c.scene = scene;
        c.image = image;
        c.samples = samples;
        c.width = 160;
        c.height = 120;
        return c;
    }
};

TEST(LightRings, TorchVerdicts) {
    struct Case {
        const char* what;
        std::string_view scene;
        double (*profile)(float);
        bool empty;
        std::optional<std::string> failure;
    };
    // Falls by 20 per metre and is flat at 40 from 8 m on, the distance at which the floor's block
    // light also drops to 0.
    const auto smooth = [](float d) { return std::max(200.0 - 20.0 * d, 40.0); };
    // The raised band makes a step of +10 at 8.5 m and one of -10 at 9 m, each between flat
    // neighbours. Both kinks are 10, and the later one wins, hence 9.00 m in the expected message.
    const auto ringed = [](float d) { return std::max(200.0 - 20.0 * d, 40.0) + (d >= 8.5f && d < 9.0f ? 10.0 : 0.0); };
    const Case cases[] = {
        {"a smooth pool", "light-cave", smooth, false, std::nullopt},
        {"a ring at 8.5-9 m", "light-cave", ringed, false,
         "E240 light-cave: torch ring_kink_max 10.00/255 at 9.00 m > 3/255; torch luma 50.0 at 8.5-9 m > unlit 40.0 + 3"},
        {"no floor, night", "light-night", smooth, true, "E240 light-night: no torch pool with a ring profile"},
        {"no floor, from the top", "light-night-top", smooth, true,
         "E240 light-night-top: no torch pool with a ring profile; no torch pool with its 8.5-9 m ring and unlit ground"},
        {"another scene", "light-cave-noon", smooth, true, std::nullopt},
    };
    for (const Case& c : cases) {
        Floor floor(c.profile);
        // Dropping the samples alone is enough to take the floor away; the image stays filled.
        if (c.empty) floor.samples.clear();
        std::vector<std::string> info;
        EXPECT_EQ(torch_ring_checks(floor.context(c.scene), info), c.failure) << c.what;
        if (c.what == std::string("a smooth pool")) {
            ASSERT_EQ(info.size(), 2u);
            // Quarter-metre medians near 8 m run 47.5, 42.5, 40, 40. The step of 0 at 8.25 m
            // stands 1.25 off the mean of its neighbours, -2.5 and 0. The reach is 8.0 because the
            // bin [7.5, 8.0) has median 45, at least 40 + 3.
            EXPECT_EQ(info[0], "scene light-cave: E240 torch torch ring_kink_max 1.25/255 at 8.25 m luma 8.5-9m 40.0 unlit 40.0 "
                               "reach 8.0 m samples 18000");
            // Each floor sample is nearest the first torch, so the pocket torch has none. Its
            // missing figures print as n/a and do not fail the scene.
            EXPECT_EQ(info[1], "scene light-cave: E240 torch pocket-torch ring_kink_max n/a luma 8.5-9m n/a unlit 40.0 reach n/a "
                               "samples 0");
        }
    }
}

// Which one floor sample of the cave is a ring sample of its torch and its pocket torch: only
// the top of a non-light block one below the torch's cell, and only for the nearest torches,
// both of them on a tie. The tie lies on the bisector of the two torches, far enough that they
// are the nearest emitters.
TEST(LightRings, TheRingSamplesOfEachTorch) {
    // The last two fields are the sample counts expected in the torch's and the pocket torch's
    // info lines, 0 or 1 as there is a single sample.
    struct Case {
        const char* what;
        glm::vec3 point;
        glm::ivec3 normal;
        int cell_y;
        CropHit kind;
        std::uint16_t block;
        std::size_t torch, pocket;
    };
    const Case cases[] = {
        {"a stone top beside the torch", {6.5f, 39.0f, 4.5f}, {0, 1, 0}, 38, CropHit::Block, blocks::STONE, 1, 0},
        {"a side face", {6.5f, 39.0f, 4.5f}, {1, 0, 0}, 38, CropHit::Block, blocks::STONE, 0, 0},
        {"a top a block lower", {6.5f, 38.0f, 4.5f}, {0, 1, 0}, 37, CropHit::Block, blocks::STONE, 0, 0},
        {"water", {6.5f, 39.0f, 4.5f}, {0, 1, 0}, 38, CropHit::Water, blocks::AIR, 0, 0},
        {"a light block's top", {6.5f, 39.0f, 4.5f}, {0, 1, 0}, 38, CropHit::Block, blocks::MAGMA, 0, 0},
        {"nearer the lantern", {10.5f, 39.0f, -1.5f}, {0, 1, 0}, 38, CropHit::Block, blocks::STONE, 0, 0},
        {"as near both torches", {17.5f, 39.0f, 35.5f}, {0, 1, 0}, 38, CropHit::Block, blocks::STONE, 1, 1},
    };
    const std::vector<std::uint8_t> image(4, 90);
    for (const Case& c : cases) {
        CropSample s;
        s.cell = {static_cast<int>(std::floor(c.point.x)), c.cell_y, static_cast<int>(std::floor(c.point.z))};
        s.normal = c.normal;
        s.point = c.point;
        s.kind = c.kind;
        s.block = c.block;
        LightCheckContext ctx;
        ctx.scene = "light-cave";
        ctx.image = image;
        ctx.samples = std::span<const CropSample>(&s, 1);
        ctx.width = ctx.height = 1;
        std::vector<std::string> info;
        // One sample cannot fill a bin, so this failure is the same whether or not the sample was
        // taken. Only the counts in the info lines tell the cases apart.
        EXPECT_EQ(torch_ring_checks(ctx, info), "E240 light-cave: no torch pool with a ring profile") << c.what;
        ASSERT_EQ(info.size(), 2u) << c.what;
        EXPECT_TRUE(info[0].ends_with(" samples " + std::to_string(c.torch))) << c.what << ": " << info[0];
        EXPECT_TRUE(info[1].ends_with(" samples " + std::to_string(c.pocket))) << c.what << ": " << info[1];
    }
}

// Rays run along x at the prop from 3 blocks off the cell's low corner, so the distance gives the
// face that was hit: 3 - 2.3 = 0.7 for the flame, 3 - 2.4375 = 0.5625 for the post. On equal
// distances the post wins.
TEST(LightProps, PartBoxes) {
    const glm::ivec3 cell(4, 65, 1);
    const glm::vec3 c(cell);
    struct Case {
        const char* what;
        glm::vec3 origin, direction;
        std::optional<PropPart> part;
        float distance;
    };
    const Case cases[] = {
        {"through the flame", c + glm::vec3(3.0f, 0.9f, 0.5f), {-1, 0, 0}, PropPart::Flame, 2.3f},
        {"through the post", c + glm::vec3(3.0f, 0.3f, 0.5f), {-1, 0, 0}, PropPart::Post, 2.4375f},
        {"beside the post", c + glm::vec3(3.0f, 0.3f, 0.2f), {-1, 0, 0}, std::nullopt, 0.0f},
        {"over the prop", c + glm::vec3(3.0f, 1.3f, 0.5f), {-1, 0, 0}, std::nullopt, 0.0f},
        {"away from it", c + glm::vec3(3.0f, 0.9f, 0.5f), {1, 0, 0}, std::nullopt, 0.0f},
        {"from where flame meets post: both at 0", c + glm::vec3(0.5f, 0.6f, 0.5f), {1, 0, 0}, PropPart::Post, 0.0f},
    };
    for (const Case& k : cases) {
        const auto hit = torch_prop_hit(k.origin, k.direction, 2, cell);
        // The 2 is the torch's index, which the hit must hand back unchanged.
        ASSERT_EQ(hit.has_value(), k.part.has_value()) << k.what;
        if (!hit) continue;
        EXPECT_EQ(hit->part, *k.part) << k.what;
        EXPECT_EQ(hit->torch, 2u) << k.what;
        EXPECT_NEAR(hit->distance, k.distance, 1e-5f) << k.what;
    }
}

void put(ClientWorld& world, voxel_core::BlockPos p, std::uint16_t block) { mirror_test::put_block(world, p, block); }

// The night field's "torch" (4, 65, 1) seen from 5 blocks south on a 128 x 128 capture of one grey.
TEST(LightProps, FlameAndPostLumasAndWhatHidesThem) {
    // The capture is one flat grey, so the flame's p90 and the post's mean both equal it: 10
    // misses both limits and 255 passes both. The block between stands on the line of sight, and
    // the cases fix which kinds hide the prop: leaves and a lantern do, fire and a torch do not.
    struct Case {
        const char* what;
        std::uint8_t grey;
        std::optional<std::uint16_t> between;  // a block at (4, 65, 4)
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"bright", 255, std::nullopt, std::nullopt},
        {"dim", 10, std::nullopt, "light-night: E96 prop torch flame p90 10.0 < 200; E96 prop torch post mean 10.0 < 20"},
        {"behind stone", 255, blocks::STONE, "light-night: E96 prop: no torch with 12 flame and post pixels"},
        {"behind leaves", 255, blocks::LEAVES, "light-night: E96 prop: no torch with 12 flame and post pixels"},
        {"behind a lantern", 255, blocks::LANTERN, "light-night: E96 prop: no torch with 12 flame and post pixels"},
        {"through fire", 255, blocks::FIRE, std::nullopt},
        {"through a torch", 255, blocks::TORCH, std::nullopt},
    };
    for (const Case& c : cases) {
        ClientWorld world;
        if (c.between) put(world, {4, 65, 4}, *c.between);
        put(world, {4, 60, 1}, blocks::STONE);  // loads the torch's chunk
        const std::vector<std::uint8_t> image(128 * 128 * 4, c.grey);
        LightCheckContext ctx;
        ctx.scene = "light-night";
        ctx.image = image;
        ctx.width = ctx.height = 128;
        ctx.camera.translation = {4.5f, 65.6f, 6.5f};
        ctx.world = &world;
        std::vector<std::string> info;
        EXPECT_EQ(torch_prop_checks(ctx, info), c.failure) << c.what;
        ASSERT_EQ(info.size(), 3u) << c.what;
        // The wall torch has no pixels in this view and the verdict still passes, so one torch
        // measured well is enough.
        if (c.what == std::string("bright")) {
            EXPECT_TRUE(info[0].starts_with("scene light-night: E96 prop wall-torch flame p90 0.0 post mean 0.0 pixels 0/0"));
            EXPECT_TRUE(info[2].starts_with("scene light-night: E96 prop torch flame p90 255.0 post mean 255.0 pixels ")) << info[2];
        }
        // The same capture under this scene name must pass even when dim or hidden: the prop
        // verdict does not apply there.
        ctx.scene = "light-night-top";
        EXPECT_EQ(torch_prop_checks(ctx, info), std::nullopt);
    }
}

}  // namespace

}  // namespace client_scene_harness_light_rings_test
