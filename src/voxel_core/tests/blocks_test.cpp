/*
 * Pins the block table and the lookups built on it. Expected values are written out for chosen
 * rows, while the fast copies used by light, meshing and falling are compared with the table id by
 * id. The fingerprint tests first fix the byte string of a single kind, then edit copies of the
 * table to see which columns change the hash. The table itself is only read or copied here, so no
 * test depends on another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/light/block_light.hpp"
#include "voxel_core/light/emitter_scan.hpp"
#include "voxel_core/mesh/face_mesher.hpp"
#include "voxel_core/structure/falling.hpp"

namespace voxel_core::blocks_test {
namespace {

TEST(BlocksTest, TableShape) {
    auto table = block_table();
    ASSERT_EQ(table.size(), 48u);
    EXPECT_EQ(table[0].name, "air");
    EXPECT_EQ(table[47].name, "birch_log");
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].solid, block_is_solid(static_cast<BlockId>(i))) << table[i].name;
        EXPECT_EQ(table[i].spare, 0);
    }
    // Ids past the last row count as solid although they have no definition, so a caller that
    // needs a BlockDef must check for null even where the solid test said yes.
    EXPECT_TRUE(block_is_solid(48));
    EXPECT_TRUE(block_is_solid(0x7FFF));
    EXPECT_EQ(block_def(48), nullptr);
    ASSERT_NE(block_def(47), nullptr);

    const BlockDef& air = table[blocks::AIR];
    EXPECT_FALSE(air.light.has_value());
    EXPECT_EQ(air.material, Material::None);
    EXPECT_TRUE(std::isinf(air.load_limit));
    EXPECT_EQ(air.density, 0.0f);
    const BlockDef& fire = table[blocks::FIRE];
    ASSERT_TRUE(fire.light.has_value());
    EXPECT_EQ(*fire.light, (BlockLight{13, 9, 3, true}));
    EXPECT_EQ(fire.density, 0.0f);
    EXPECT_EQ(table[blocks::ICE].friction, 0.05f);
    EXPECT_EQ(table[blocks::CONCRETE].hardness, 1.8f);
    EXPECT_EQ(table[blocks::LANTERN].light, (BlockLight{15, 12, 9, false}));
    EXPECT_EQ(table[blocks::BIRCH_LOG].faces, (std::array<std::uint8_t, 6>{46, 46, 9, 9, 46, 46}));
    EXPECT_TRUE(table[blocks::RED_SAND].loose);
    EXPECT_FALSE(table[blocks::SALT_CRUST].loose);
}

// The light flood, the emitter scan, the mesher, the fall rules and the solid mask each keep
// their own view of the kinds for speed; every id, known or not, must read the same through each.
TEST(BlocksTest, EveryFastCopyOfTheTableAgreesWithIt) {
    // The counter is 32 bits wide because a 16-bit one would wrap after 0xFFFF and the loop would
    // not end.
    for (std::uint32_t i = 0; i <= 0xFFFF; ++i) {
        const auto id = static_cast<BlockId>(i);
        const BlockDef* def = block_def(id);
        ASSERT_EQ(def != nullptr, i < BLOCK_KIND_COUNT) << i;
        EXPECT_EQ(block_is_solid(id), def == nullptr || def->solid) << i;
        EXPECT_EQ(structure::block_is_loose(id), def == nullptr || (def->solid && def->loose)) << i;
        const bool emits = def != nullptr && def->light.has_value();
        ASSERT_EQ(light::is_emitter_id(id), emits) << i;
        for (unsigned f = 0; f < 6; ++f) EXPECT_EQ(mesh::mesh_face_layer(id, f), def != nullptr ? def->faces[f] : 0) << i;
        if (!emits) continue;
        const BlockLight& l = *def->light;
        // The emitter tables are indexed from the first emitter id, so ids without light have to
        // be skipped before this subtraction.
        const unsigned kind = id - light::FIRST_EMITTER_ID;
        const light::EmitterLight& e = light::EMITTER_LIGHT[kind];
        // Flames carry their brightest channel as a fourth level and steady lights carry 0: fire
        // at 13, 9, 3 gives 13, the lantern at 15, 12, 9 gives 0.
        const std::uint8_t flicker = l.flame ? std::max({l.r, l.g, l.b}) : std::uint8_t{0};
        EXPECT_EQ(e.level, (std::array<std::uint8_t, 4>{l.r, l.g, l.b, flicker})) << def->name;
        EXPECT_EQ(e.solid, def->solid) << def->name;
        // Flame sits in the lowest byte, then red, green and blue going up, so fire packs to
        // 0x03090D01.
        const std::uint32_t word = (l.flame ? 1u : 0u) | std::uint32_t{l.r} << 8 | std::uint32_t{l.g} << 16 |
                                   std::uint32_t{l.b} << 24;
        EXPECT_EQ(light::EMITTER_WORDS[kind], word) << def->name;
    }
}

TEST(BlocksTest, LookupByNameOrId) {
    struct Case {
        const char* text;
        std::optional<BlockId> want;
    };
    // Matching is exact: a change of case, a lost letter or a trailing space makes it fail.
    // Numbers must be bare digits naming an existing row, and one too big for 32 bits must give
    // nothing instead of wrapping onto a valid id.
    const Case cases[] = {
        {"air", 0},     {"birch_log", 47}, {"stone", 1},  {"47", 47},     {"0", 0},
        {"48", {}},     {"", {}},          {"Stone", {}}, {"ston", {}},   {"stone ", {}},
        {"-1", {}},     {"+1", {}},        {"1x", {}},    {"99999999999", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(block_by_name_or_id(c.text), c.want) << c.text;
    }
    EXPECT_EQ(block_id_by_name("47"), std::nullopt);
    // Two rows sharing a name would fail here, as one lookup cannot return both ids.
    for (std::size_t i = 0; i < BLOCK_KIND_COUNT; ++i) {
        EXPECT_EQ(block_id_by_name(block_table()[i].name), static_cast<BlockId>(i));
    }
}

TEST(BlocksTest, FingerprintStringLayout) {
    EXPECT_EQ(block_table_fingerprint_bytes(block_table()).size(), 1926u);

    const BlockDef stone = block_table()[blocks::STONE];
    auto bytes = block_table_fingerprint_bytes(std::span<const BlockDef>(&stone, 1));
    // 38 bytes for the kind plus the trailing 2.
    ASSERT_EQ(bytes.size(), 39u);
    const std::vector<std::uint8_t> want = {
        5, 's', 't', 'o', 'n', 'e', 1, 0, 0, 0, 0, 0, 0,
        0x00, 0xC0, 0x28, 0x45,  // 2700.0f
        0,
        0x9A, 0x99, 0x19, 0x3F,  // 0.6f
        0x00, 0x00, 0xC0, 0x40,  // 6.0f
        0x00, 0x00, 0x80, 0x7F,  // +inf
        0, 0, 0, 0, 255, 255, 255, 255, 2};
    EXPECT_EQ(bytes, want);

    const BlockDef torch = block_table()[blocks::TORCH];
    auto tb = block_table_fingerprint_bytes(std::span<const BlockDef>(&torch, 1));
    // The light takes four bytes, red, green, blue and flame, ahead of the closing 2. Stone, with
    // no light, has 255 in all four.
    EXPECT_EQ(std::vector<std::uint8_t>(tb.end() - 5, tb.end()), (std::vector<std::uint8_t>{14, 10, 5, 1, 2}));
    EXPECT_EQ(block_table_fingerprint(), block_table_fingerprint(block_table()));
}

TEST(BlocksTest, FingerprintCoversEveryColumnButMaterial) {
    const std::vector<BlockDef> original(block_table().begin(), block_table().end());
    const std::uint64_t base_fp = block_table_fingerprint(original);
    // Each edit has to give dirt a value it does not already hold, or the hash would stay the
    // same. The full-white light still differs from the no-light bytes because its flame byte is
    // 1, not 255.
    const std::function<void(BlockDef&)> edits[] = {
        [](BlockDef& d) { d.name = "dirty"; },
        [](BlockDef& d) { d.density += 1.0f; },
        [](BlockDef& d) { d.friction = 0.5f; },
        [](BlockDef& d) { d.hardness = 5.0f; },
        [](BlockDef& d) { d.load_limit = 1.0f; },
        [](BlockDef& d) { d.catch_ = 1; },
        [](BlockDef& d) { d.burn = 1; },
        [](BlockDef& d) { d.spare = 0x100; },
        [](BlockDef& d) { d.light = BlockLight{255, 255, 255, true}; },
        [](BlockDef& d) { d.faces[5] = 9; },
        [](BlockDef& d) { d.solid = false; },
        [](BlockDef& d) { d.loose = true; },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        auto table = original;
        edits[i](table[blocks::DIRT]);
        EXPECT_NE(block_table_fingerprint(table), base_fp) << "edit " << i;
    }
    auto table = original;
    table[blocks::DIRT].material = Material::Rock;
    EXPECT_EQ(block_table_fingerprint(table), base_fp);
}

}  // namespace
}  // namespace voxel_core::blocks_test
