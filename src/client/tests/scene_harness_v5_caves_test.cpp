// The terrain-v5 cave light checks on made-up samples and small worlds: the cave-dark rule at its
// bounds, the mouth's near and deep crops with the control that must fail, the cavern's emitter
// halo and near-emitter ratio, the hand-over of other scenes and the report, the view's sky levels
// grown at once against the one-cell search, and the ray census through fixture worlds.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "base/tests/scratch.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scene_harness/sky_light_batch.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scene_harness/v5_caves.hpp"
#include "client/scene_harness/v5_census.hpp"
#include "client/tests/cave_room.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "test_paths.hpp"

namespace client_scene_harness_v5_caves_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace fs = std::filesystem;
using namespace client::scene_harness;

// A sample whose lit cell is `front`, seen from above, at the top-left pixel of half cell `cell`.
CropSample at(glm::ivec3 front, std::uint32_t width, std::uint32_t cell, std::uint8_t block_light, std::optional<std::uint8_t> sky,
              std::uint16_t block = blocks::STONE) {
    // The cell is the block one below the front with its normal pointing up, so cell + normal
    // gives back the lit cell.
    CropSample s;
    s.cell = front - glm::ivec3(0, 1, 0);
    s.normal = {0, 1, 0};
    s.block = block;
    s.block_light = block_light;
    s.sky = sky;
    const std::uint32_t hw = width / 2;
    // Half cells are numbered row by row, each covering 2 x 2 pixels. With width 96 a row has 48
    // of them, so cell 50 is row 1, column 2, and its pixel is 2 * 96 + 4 = 196.
    s.pixel = std::uint64_t{2 * (cell / hw)} * width + 2 * (cell % hw);
    return s;
}

// A capture that starts out black, with four bytes per pixel. Tests paint single sample pixels on
// it and then wrap it in the context the checks take.
struct Capture {
    std::uint32_t width, height;
    std::vector<std::uint8_t> image;
    // The 64-bit factor comes first so that the whole product is computed in 64 bits.
    Capture(std::uint32_t w, std::uint32_t h) : width(w), height(h), image(4ull * w * h, 0) {}

    // Writes the three colour bytes of the sample's own pixel and leaves alpha and the cell's
    // other three pixels alone.
    void grey(const CropSample& s, std::uint8_t g) {
        for (int k = 0; k < 3; ++k) image[4 * s.pixel + static_cast<std::uint64_t>(k)] = g;
    }
    CaveLightContext context(std::string_view scene, std::vector<CropSample> samples) const {
        // The fifth value is the number of rays, one per half cell, against which shares are
        // taken: 48 * 24 = 1152 for a 96 x 48 capture.
        return {scene, image, width, height, std::uint64_t{width / 2} * (height / 2), std::move(samples)};
    }
};

TEST(V5Caves, CaveDarkRuleAtItsBounds) {
    // The next double after 2/255 shows that the limit itself still passes. The failure text
    // rounds it to 2.00, so message and limit look the same.
    const double above = std::nextafter(2.0 / 255.0, 1.0);
    struct Case {
        const char* what;
        LevelStats stats;
        std::optional<std::string> failure;
    };
    // The sample count is judged first: the 999-sample row also breaks the mean and cluster
    // limits, yet only the count is named. The cluster limit is exclusive, so 63 px passes and 64
    // px fails.
    const Case cases[] = {
        {"999 samples, whatever they show", {999, 1.0, 4000}, "999 samples < 1000"},
        {"a mean of exactly 2/255 and a 63 px cluster", {1000, 2.0 / 255.0, 63}, std::nullopt},
        {"the first mean above 2/255", {1000, above, 0}, "level-0 mean luma 2.00/255 > 2/255"},
        {"a 64 px cluster", {1000, 0.0, 64}, "level-0 cluster of 64 px brighter than 16/255 (max 64 px)"},
    };
    for (const Case& c : cases) EXPECT_EQ(cave_dark_rule(c.stats), c.failure) << c.what;
    EXPECT_EQ(rule_verdict_text(std::nullopt), "Ok(())");
    // Quotes and backslashes inside the message are escaped.
    EXPECT_EQ(rule_verdict_text(std::string("a \"b\" \\ c")), "Err(\"a \\\"b\\\" \\\\ c\")");
}

TEST(V5Caves, CaveDarkJudgesOnlyTheLevelZeroCells) {
    // The two counts sit on either side of the 1000-sample minimum. The other 153 or 152 cells are
    // lit, so a check that counted them would have enough samples in both runs.
    for (const std::uint32_t level0 : {999u, 1000u}) {
        Capture cap(96, 48);  // 1152 cells
        std::vector<CropSample> samples;
        for (std::uint32_t i = 0; i < 1152; ++i) {
            // Cells past the level-0 ones are lit, and bright, and take no part.
            const bool dark = i < level0;
            // Block light 3 is what takes a cell out of the level-0 crop; the sky level is 0 for
            // dark and bright cells alike.
            samples.push_back(at({0, 10, 0}, cap.width, i, dark ? 0 : 3, std::uint8_t{0}));
            // Grey 200 is far above the 16/255 cluster threshold, so bright cells that leaked into
            // the mask would show up in the cluster size and in the mean.
            cap.grey(samples.back(), dark ? 1 : 200);
        }
        base::json::Value report = base::json::Value::object();
        CaveLightOutcome out;
        cave_dark_check(cap.context("v5-cave-dark", samples), report, out);
        ASSERT_EQ(out.info.size(), 1u);
        if (level0 == 999) {
            EXPECT_EQ(out.failures, std::vector<std::string>{"level-0 crop: 999 samples < 1000"});
            EXPECT_EQ(out.info[0], "scene v5-cave-dark: E141 c level-0 crop mean 1.00/255 (<= 2) cluster 0 px (< 64) samples 999 "
                                   "(>= 1000): Err(\"999 samples < 1000\")");
        } else {
            EXPECT_TRUE(out.failures.empty());
            EXPECT_TRUE(out.info[0].ends_with("samples 1000 (>= 1000): Ok(())")) << out.info[0];
        }
        EXPECT_EQ(report.at_pointer("/e141c/level0/samples")->as_u64(), level0);
        // Grey 1 reads as 1.0 here, so the report holds the mean times 255 and not the 0..1 value
        // that the rule takes.
        EXPECT_NEAR(*report.at_pointer("/e141c/level0/mean_luma")->as_f64(), 1.0, 1e-9) << "on the 0..255 scale";
        EXPECT_EQ(report.at_pointer("/e141c/level0/cluster_px")->as_u64(), 0u) << "the bright lit cells are not in the mask";
    }
}

TEST(V5Caves, MouthNearAndDeepCropsAndTheControl) {
    const glm::ivec3 opening(MOUTH_OPENING);
    struct Case {
        const char* what;
        std::uint32_t near, deep;
        std::uint8_t near_grey, deep_grey;
        std::vector<std::string> failures;
    };
    // The control applies the cave-dark rule to the crop without a mask and has to fail. Only the
    // first row has the 1000 samples that rule needs, and being black it passes, which is the
    // fault reported; the rows of 100 or 200 samples fail it by count. Near 16 against deep 5
    // clears 3 x 5 = 15, while 14 does not. In the last row deep is 100 of 1152 rays, or 0.0868,
    // but near is 0.
    const Case cases[] = {
        {"a black capture of 1152 samples: the control passes", 600, 552, 0, 0, {"control: the cave-dark rule passes unmasked"}},
        {"deep black, near lit", 100, 100, 30, 0, {}},
        {"near 3 x deep", 100, 100, 16, 5, {}},
        {"near under 3 x deep", 100, 100, 14, 5, {"near-opening 14.00 < 3 x deep 5.00"}},
        {"nothing near the opening", 0, 100, 0, 5, {"near 0.0000 or deep 0.0868 < 0.01 of the rays", "near-opening 0.00 < 3 x deep 5.00"}},
    };
    for (const Case& c : cases) {
        Capture cap(96, 48);
        std::vector<CropSample> samples;
        for (std::uint32_t i = 0; i < c.near + c.deep; ++i) {
            const bool near = i < c.near;
            // Exactly 4 blocks out is near, exactly 20 deep.
            samples.push_back(at(opening + (near ? glm::ivec3(0, 0, i % 2 ? 4 : 1) : glm::ivec3(i % 2 ? 20 : 30, 0, 0)), cap.width,
                                 i, 0, std::uint8_t{0}));
            cap.grey(samples.back(), near ? c.near_grey : c.deep_grey);
        }
        base::json::Value report = base::json::Value::object();
        CaveLightOutcome out;
        mouth_in_check(cap.context("v5-mouth-in", samples), report, out);
        EXPECT_EQ(out.failures, c.failures) << c.what;
        // The count is asserted because the control's line is read at index 3, and further down
        // the ratio line at index 2.
        ASSERT_EQ(out.info.size(), 4u) << c.what;
        EXPECT_TRUE(out.info[3].ends_with("(must fail)")) << out.info[3];
        EXPECT_NE(report.at_pointer("/e141c/control_unmasked/samples"), nullptr);
        EXPECT_EQ(report.at_pointer("/crops/deep-20m/samples")->as_u64(), c.deep) << c.what;
    }
    Capture cap(96, 48);
    // One near sample and no deep one: 1 of 1152 rays prints as 0.0009, and the ratio has to come
    // out without a deep value to divide by.
    std::vector<CropSample> samples = {at(opening + glm::ivec3(0, 0, 1), cap.width, 0, 0, 0)};
    cap.grey(samples[0], 3);
    CaveLightOutcome out;
    base::json::Value report = base::json::Value::object();
    mouth_in_check(cap.context("v5-mouth-in", samples), report, out);
    EXPECT_TRUE(out.info[2].starts_with("scene v5-mouth-in: E141 c near-opening 3.00/255 (0.0009 of rays) deep 0.00/255 (0.0000 of "
                                        "rays) ratio 13"))
        << "a deep crop of luma 0 prints a very large ratio: " << out.info[2];
}

TEST(V5Caves, EmitterHaloOnScreen) {
    constexpr std::uint32_t W = 24, H = 24, HW = 12;
    // With nothing to measure from, each cell stays at infinity. The map has one entry per half
    // cell, 12 x 12 here.
    EXPECT_EQ(emitter_distance_map({}, W, H), std::vector<float>(HW * HW, std::numeric_limits<float>::infinity()))
        << "no emitter on screen";
    // The lantern in row 5, column 5 is the only source. The stone at cell 0 must not act as one,
    // or d[0] would be 0.
    const std::vector<CropSample> samples = {at({0, 0, 0}, W, 5 * HW + 5, 0, std::nullopt, blocks::LANTERN),
                                             at({0, 0, 0}, W, 0, 0, std::nullopt, blocks::STONE)};
    const std::vector<float> d = emitter_distance_map(samples, W, H);
    EXPECT_EQ(d[5 * HW + 5], 0.0f);
    EXPECT_EQ(d[5 * HW + 7], 4.0f) << "two cells of two pixels across";
    EXPECT_EQ(d[6 * HW + 6], 2.0f * 1.4142135f);
    EXPECT_EQ(d[0], 2.0f * (5.0f * 1.4142135f));
    // Distance is counted in steps between neighbouring cells, not as a straight line. From row 5,
    // column 5 to row 11, column 0 it takes five diagonal steps and one straight, 2 * (7.07 + 1) =
    // 16.14 px, where the straight line would be 15.62.
    EXPECT_EQ(d[11 * HW + 0], 2.0f * (5.0f * 1.4142135f + 1.0f));
}

TEST(V5Caves, CavernGlowAgainstTheUnlitRock) {
    // The world's one torch near the view and one in a chunk far from it.
    game::mirror::ClientWorld world;
    auto near_chunk = std::make_shared<voxel_core::Chunk>();
    voxel_core::chunk_set_block(*near_chunk, voxel_core::LocalPos{10, 10, 10}, blocks::TORCH);
    auto far_chunk = std::make_shared<voxel_core::Chunk>();
    voxel_core::chunk_set_block(*far_chunk, voxel_core::LocalPos{1, 1, 1}, blocks::TORCH);
    struct Case {
        const char* what;
        bool torch;
        std::uint8_t near_grey;
        std::uint64_t near_samples;
        std::vector<std::string> failures;
    };
    // The unlit rock is grey 10, so the factor of 8 puts the limit at 80: grey 81 passes and 79
    // fails. Without the near torch no sample qualifies, and the empty crop breaks both the count
    // and the ratio.
    const Case cases[] = {
        {"8.1 x the unlit rock", true, 81, 100, {}},
        {"7.9 x", true, 79, 100, {"near-emitter 79.00 < 8 x level-0 10.00"}},
        {"no light block in the chunks about the view", false, 81, 0,
         {"near-emitter 0 or level-0 100 samples < 100", "near-emitter 0.00 < 8 x level-0 10.00"}},
    };
    for (const Case& c : cases) {
        // The world is shared by the rows, so the chunks of the row before are dropped first.
        world.chunks.clear();
        world.insert_chunk({0, 0, 0}, c.torch ? near_chunk : std::make_shared<voxel_core::Chunk>());
        // This torch is five chunks, or 160 blocks, away. It is present in every row, yet the
        // emitter count stays at 1 or 0, which shows that the search is limited to chunks about
        // the view.
        world.insert_chunk({5, 0, 0}, far_chunk);
        Capture cap(64, 24);  // a halo of 2 px
        // The torch's own face at cell 0; cell 1 lies exactly at the halo and is left out.
        std::vector<CropSample> samples = {at({10, 11, 10}, cap.width, 0, 15, std::nullopt, blocks::TORCH),
                                           at({10, 10, 13}, cap.width, 1, 9, std::nullopt)};
        for (std::uint32_t i = 0; i < 100; ++i) {
            // 4 blocks from the torch is near; sqrt 17 is not.
            samples.push_back(at(i % 2 ? glm::ivec3(14, 10, 10) : glm::ivec3(10, 10, 6), cap.width, 40 + i, 6, std::nullopt));
            cap.grey(samples.back(), c.near_grey);
            samples.push_back(at({14, 11, 10}, cap.width, 140 + i, 6, std::nullopt));
            // These samples are one block higher, at distance sqrt(16 + 1), just over the limit of
            // 4. Their grey of 250 would raise the near mean sharply if they were let in.
            cap.grey(samples.back(), 250);
            samples.push_back(at({20, 10, 10}, cap.width, 240 + i, 0, std::uint8_t{0}));
            cap.grey(samples.back(), 10);
        }
        const CaveLightContext ctx = cap.context("v5-cavern-glow", samples);
        base::json::Value report = base::json::Value::object();
        CaveLightOutcome out;
        // The level-0 statistics are handed in ready made, 100 samples at 10.0, and are not taken
        // from the grey 10 samples in the context.
        cavern_glow_check(ctx, world, CropStats{100, 10.0, 10.0, 10.0, 10.0}, report, out);
        EXPECT_EQ(out.failures, c.failures) << c.what;
        EXPECT_EQ(report.at_pointer("/e141c/emitter_cells")->as_u64(), c.torch ? 1u : 0u) << c.what;
        EXPECT_EQ(report.at_pointer("/crops/near-emitter/samples")->as_u64(), c.near_samples) << c.what;
        if (c.torch && c.failures.empty()) {
            EXPECT_EQ(out.info.back(), "scene v5-cavern-glow: E141 c near-emitter (halo 2 px out) 81.00/255 (100 samples) level-0 "
                                       "10.00/255 (100 samples) ratio 8.1 (>= 8)");
        }
    }
}

// The sealed room: no opening for sky light to come in by.
game::mirror::ClientWorld sealed_room() { return client::scene_harness::test_worlds::cave_room(false); }

// Runs the shared setup on its own first and then the full entry point, through real rays in a
// closed room, to show which scene is judged by which rule and when a report file is written.
TEST(V5Caves, SetupThroughAWorldAndTheHandOver) {
    const game::mirror::ClientWorld world = sealed_room();
    const CameraTransform camera{{16.0f, 14.0f, 16.0f}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)};
    // Grey 3 is just above the limit of 2, so a level-0 rule that is applied has to fail.
    const std::vector<std::uint8_t> lit(4ull * 96 * 48, 3);
    base::json::Value report = base::json::Value::object();
    CaveLightOutcome mouth;
    // 96 x 48 gives 48 * 24 = 1152 rays, and in a closed room none of them is lost, hence the
    // share of 1.0 below.
    const CaveLightSetup setup = cave_light_setup("v5-mouth-in", world, camera, lit, 96, 48, report, mouth);
    // Every ray meets the sealed room's walls: all of them unlit, at sky level 0.
    EXPECT_EQ(setup.level0.samples, 1152u);
    EXPECT_EQ(mouth.failures, std::vector<std::string>{"level-0 mean luma 3.00/255 > 2/255"});
    EXPECT_EQ(mouth.info, std::vector<std::string>{"scene v5-mouth-in: crop level-0 luma 3.0 rgb 3.0 3.0 3.0 samples 1152"});
    EXPECT_EQ(report.at_pointer("/crops/level-0/share_of")->as_f64(), 1.0);
    CaveLightOutcome dark;
    // The setup applies the plain level-0 limit to the mouth scene but not to this one. The same
    // picture still fails further down, where the full check runs the cave-dark rule.
    cave_light_setup("v5-cave-dark", world, camera, lit, 96, 48, report, dark);
    EXPECT_TRUE(dark.failures.empty()) << "the cave far from an opening answers to its own rule only";

    const fs::path dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "v5-caves");
    const V5CaveResult valley = v5_caves_checks({"v5-valley", lit, 96, 48, dir / "v5-valley.png", camera}, world);
    EXPECT_FALSE(valley.failure);
    EXPECT_TRUE(valley.info.empty());
    // The scene name decides before anything is written, so an unrelated scene leaves neither a
    // message nor a file.
    EXPECT_FALSE(fs::exists(dir / "v5-valley.json")) << "another scene writes no report";
    const V5CaveResult cave = v5_caves_checks({"v5-cave-dark", lit, 96, 48, dir / "v5-cave-dark.png", camera}, world);
    EXPECT_EQ(cave.failure, "v5-cave-dark: level-0 crop: level-0 mean luma 3.00/255 > 2/255");
    ASSERT_TRUE(fs::exists(dir / "v5-cave-dark.json"));
    base::json::Value sorted = base::json::Value::object();
    sorted.set("b", 1);
    // set hands back the value it stored, so "d" lands inside "a". Keys go in out of order at both
    // depths, and the text has to come out sorted at both.
    sorted.set("a", base::json::Value::object()).set("d", 2);
    sorted.find("a")->set("c", 3);
    EXPECT_EQ(sorted_report_text(sorted), "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}\n");
}

TEST(V5Caves, AJudgedRunOfACaveScene) {
    const fs::path dir = test_scratch::fresh_folder(TZN_TEST_SCRATCH, "v5-caves-judged");
    SceneRun run;
    run.row = scene_row_by_name("v5-cave-dark")->row;
    run.capture_path = dir / "v5-cave-dark.png";
    run.width = 96;
    run.height = 48;
    run.camera = {{16.0f, 14.0f, 16.0f}, glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(1.0f)};
    // Every second pixel grey 90, the rest white: the cells' pixels read 90.
    renderer::image::Rgba8Image striped{96, 48, std::vector<std::uint8_t>(96 * 48 * 4, 255)};
    // The width is even, so an even index means an even column, which is where each half cell's
    // top-left pixel lies. Reading that pixel gives 90; averaging the cell's four would give
    // 172.5.
    for (std::size_t p = 0; p < 96 * 48; p += 2) striped.pixels[p * 4] = striped.pixels[p * 4 + 1] = striped.pixels[p * 4 + 2] = 90;
    // Without a world the cave scene fails outright instead of passing unjudged.
    EXPECT_EQ(judge_capture(run, striped, {}).failure, "cave light: no scene world");
    const game::mirror::ClientWorld world = sealed_room();
    JudgeInputs inputs;
    // Only the address is handed over, so the world has to outlive the judging.
    inputs.world = &world;
    const Judgement judged = judge_capture(run, striped, inputs);
    EXPECT_EQ(judged.failure, "v5-cave-dark: level-0 crop: level-0 mean luma 90.00/255 > 2/255");
    EXPECT_EQ(judged_line(run, judged), "scene v5-cave-dark: judged by cave light");
    EXPECT_TRUE(fs::exists(dir / "v5-cave-dark.json"));
}

// Compares the batched sky levels with the single-cell search over the same random rock, cell by
// cell. The single search is the reference, so a change to both at once would go unnoticed here.
TEST(V5Caves, ViewSkyLevelsAreTheOneCellSearchs) {
    // Chunk columns -2..2; under open air at y 64 and up, a rock of random holes over layers 0 and
    // 1, capped at y 60..63 where x < 0, solid below; one column's top chunk missing.
    std::mt19937 rng(7);
    std::bernoulli_distribution hole(0.42);
    game::mirror::ClientWorld w;
    // One solid and one empty chunk are shared by the uniform layers; being const, they can't be
    // changed through one place and so alter the rest.
    const auto stone = std::make_shared<const voxel_core::Chunk>(blocks::STONE);
    const auto air = std::make_shared<const voxel_core::Chunk>();
    for (std::int32_t cx = -2; cx <= 2; ++cx)
        for (std::int32_t cz = -2; cz <= 2; ++cz)
            for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
                // Leaves the column at chunk 2, 2 without its top chunk, so that some searches
                // have no answer.
                if (cx == 2 && cz == 2 && cy == voxel_core::MAX_CHUNK_Y) continue;
                if (cy < 0 || cy > 1) {
                    w.insert_chunk({cx, cy, cz}, cy < 0 ? stone : air);
                    continue;
                }
                auto c = std::make_shared<voxel_core::Chunk>(blocks::STONE);
                for (std::uint8_t y = 0; y < 32; ++y)
                    for (std::uint8_t z = 0; z < 32; ++z)
                        for (std::uint8_t x = 0; x < 32; ++x) {
                            // Layer 1 starts at y 32, so local y 28 to 31 is world y 60 to 63. The
                            // cap shuts the holes off from the open air above where x is negative.
                            const bool cap = cx < 0 && cy == 1 && y >= 28;
                            if (!cap && hole(rng)) voxel_core::chunk_set_block(*c, {x, y, z}, blocks::AIR);
                        }
                w.insert_chunk({cx, cy, cz}, c);
            }
    std::uniform_int_distribution<std::int32_t> xz(-40, 71), depth(20, 70);
    std::vector<glm::ivec3> cells;
    for (int i = 0; i < 1500; ++i) cells.emplace_back(xz(rng), depth(rng), xz(rng));
    // The world's floor and roof, and cells beside the column not all loaded.
    cells.insert(cells.end(), {{5, -64, 5}, {5, -65, 5}, {5, 191, 5}, {5, 192, 5}, {40, 50, 40}, {63, 40, 63}, {-33, 40, 0}});
    // Each method gets its own workspace, so neither can profit from what the other left behind.
    // The batch's workspace is used again for the empty list at the end.
    SkyLightWorkspace one, all;
    const std::vector<std::optional<std::uint8_t>> batch = sky_light_batch(all, w, cells);
    std::array<int, 17> seen{};  // levels 0..15 and none
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::optional<std::uint8_t> expected = compute_sky_light(one, w, cells[i]);
        ASSERT_EQ(batch[i], expected) << cells[i].x << " " << cells[i].y << " " << cells[i].z;
        // Slot 16 gathers the cells without an answer, next to the levels 0 to 15.
        ++seen[expected ? *expected : 16];
    }
    // The cells cover unlit, partly lit, open and unanswered ones.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[15], 0);
    EXPECT_GT(seen[16], 0);
    int between = 0;
    for (int level = 1; level < 15; ++level) between += seen[static_cast<std::size_t>(level)];
    // Guards against a world that is merely black or open: levels 1 to 14 are where the two
    // searches could drift apart.
    EXPECT_GT(between, 50);
    EXPECT_TRUE(sky_light_batch(all, w, {}).empty());
}

// Compares the whole-grid pass with single rays over the same world, so the grid's shortcut may
// not change what a ray meets.
TEST(V5Caves, TheSampleGridMeetsWhatEachRayMeets) {
    // Sparse stone over chunks out to 5 either way, well past the rays' 64 blocks, some of it
    // within their reach; the grid lays out stop bits for the chunks within reach only.
    std::mt19937 rng(3);
    // At 0.004 a chunk of 32768 cells holds about 131 stones, thin enough for rays to travel far
    // and for some to meet nothing.
    std::bernoulli_distribution rock(0.004);
    game::mirror::ClientWorld w;
    for (std::int32_t cx = -5; cx <= 5; ++cx)
        for (std::int32_t cz = -5; cz <= 5; ++cz)
            for (std::int32_t cy = 0; cy <= 1; ++cy) {
                auto c = std::make_shared<voxel_core::Chunk>();
                for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i)
                    if (rock(rng)) voxel_core::chunk_set_block(*c, i, blocks::STONE);
                w.insert_chunk({cx, cy, cz}, c);
            }
    // The turn about a slanted axis keeps the rays off the block axes, so they cross cell borders
    // in x, y and z.
    const CameraTransform camera{{3.5f, 30.0f, -7.25f}, glm::angleAxis(0.4f, glm::normalize(glm::vec3(0.3f, 1.0f, 0.1f))),
                                 glm::vec3(1.0f)};
    constexpr std::uint32_t W = 64, H = 36;
    const std::vector<CropSample> grid = light_crop_grid(w, camera, W, H, nullptr);
    std::vector<CropSample> one;
    // Rays go row by row over the even pixels, and those that meet nothing are left out. The grid
    // has to return its hits in this same order, because the lists are compared by index.
    for (std::uint32_t j = 0; j < H / 2; ++j)
        for (std::uint32_t i = 0; i < W / 2; ++i)
            if (auto s = cpu_light_ray(w, camera, W, H, nullptr, 2 * i, 2 * j)) one.push_back(*s);
    ASSERT_EQ(grid.size(), one.size());
    // Two empty lists would agree as well, so a fair number of the 32 * 18 = 576 rays has to hit
    // something.
    ASSERT_GT(grid.size(), 100u);
    for (std::size_t k = 0; k < grid.size(); ++k) {
        ASSERT_EQ(grid[k].pixel, one[k].pixel);
        ASSERT_EQ(grid[k].cell, one[k].cell) << grid[k].pixel;
        ASSERT_EQ(grid[k].normal, one[k].normal) << grid[k].pixel;
    }
}

TEST(V5Census, RaysHitsAndReach) {
    // The camera heights are set from the column's top, not from a fixed number, so the test
    // follows the fixture's ground level.
    const std::int32_t ground = fixture_column_top(FIXTURE_FLAT, CENSUS_SEED, 0, 0);
    // A camera without rotation looks along -z; a quarter turn about x of -90 degrees points it
    // straight down, and +90 degrees straight up.
    const glm::quat down = glm::angleAxis(-1.5707964f, glm::vec3(1, 0, 0)), up = glm::angleAxis(1.5707964f, glm::vec3(1, 0, 0));
    const auto camera = [](glm::vec3 eye, glm::quat r) { return CameraTransform{eye, r, glm::vec3(1.0f)}; };
    const Census flat = ray_census(FIXTURE_FLAT, camera({0.5f, static_cast<float>(ground) + 10.5f, 0.5f}, down), 640, 360);
    // One ray per 2 x 2 pixels: 320 * 180 = 57600, and for 64 x 36 it is 576.
    EXPECT_EQ(flat.rays, 57600u);
    ASSERT_EQ(flat.hits.size(), 57600u);
    for (const CensusHit& h : flat.hits) ASSERT_TRUE(h.kind == CensusKind::Block && h.cell.y == ground);
    // The eye lies 2.5 below the ground cell's base, inside solid rock. The rays are still
    // counted, but none of them yields a hit.
    const Census buried = ray_census(FIXTURE_FLAT, camera({0.5f, static_cast<float>(ground) - 2.5f, 0.5f}, down), 64, 36);
    EXPECT_EQ(buried.rays, 576u);
    EXPECT_TRUE(buried.hits.empty()) << "a camera inside a solid block";
    EXPECT_TRUE(ray_census(FIXTURE_FLAT, camera({0.5f, 100.0f, 0.5f}, up), 64, 36).hits.empty()) << "up out of the world";
    const Census lake = ray_census(10, camera({16.5f, 70.5f, 16.5f}, down), 16, 16);
    ASSERT_FALSE(lake.hits.empty());
    EXPECT_EQ(lake.hits[0].kind, CensusKind::Water);
    // A water hit is told apart by its kind; its block field reads as air.
    EXPECT_EQ(lake.hits[0].block, blocks::AIR);
    // The light cave's torch, seen from above it.
    const Census cave = ray_census(FIXTURE_LIGHT, camera({4.5f, 42.5f, 4.5f}, down), 32, 32);
    EXPECT_TRUE(std::ranges::any_of(cave.hits, [](const CensusHit& h) {
        return h == CensusHit{CensusKind::Block, blocks::TORCH, {4, 39, 4}};
    }));
    CensusWorker worker(FIXTURE_FLAT, camera({0.5f, static_cast<float>(ground) + 10.5f, 0.5f}, down), 64, 36);
    // The worker gets the same view as the first census at a smaller size, so each of its 576 rays
    // has to hit.
    EXPECT_EQ(worker.take().hits.size(), 576u);

    // The mean goes out on the 0 to 255 scale, 0.5 * 255 = 127.5, with the keys in sorted order.
    EXPECT_EQ(base::json::to_json_text(cave_stats_json({120, 0.5, 7}), base::json::Style::compact()),
              "{\"cluster_px\":7,\"mean_luma\":127.5,\"samples\":120}");
    // JSON has no NaN, so a mean that isn't a number is written as null.
    EXPECT_EQ(base::json::to_json_text(cave_stats_json({1, std::nan(""), 0}), base::json::Style::compact()),
              "{\"cluster_px\":0,\"mean_luma\":null,\"samples\":1}");
}

}  // namespace

}  // namespace client_scene_harness_v5_caves_test
