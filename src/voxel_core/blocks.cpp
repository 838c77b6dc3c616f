/*
 * Keeps the block kinds in a compile-time table indexed by block id and answers lookups by id, by
 * name or by decimal text. Static assertions tie the table to the id constants and to the solidity
 * mask in the header, so these have to change together. The table can also be written out as a
 * byte string in a fixed field order, and the hash of that string is its fingerprint. Nothing here
 * changes at run time except the built-in fingerprint, which is computed on first use.
 */
#include "voxel_core/blocks.hpp"

#include <bit>
#include <charconv>
#include <limits>

#include "base/hash.hpp"

namespace voxel_core {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// Builds one row at compile time from positional arguments. The catch and burn odds share a type,
// as do the closing solid and loose flags, so the compiler accepts either pair swapped; check the
// order when adding a row.
constexpr BlockDef def(std::string_view name, float density, float friction, float hardness, float load_limit,
                       std::uint8_t catch_odds, std::uint8_t burn, std::optional<BlockLight> light,
                       std::array<std::uint8_t, 6> faces, Material material, bool solid, bool loose) {
    BlockDef d;
    d.name = name;
    d.density = density;
    d.friction = friction;
    d.hardness = hardness;
    d.load_limit = load_limit;
    d.catch_ = catch_odds;
    d.burn = burn;
    // Has no parameter and is therefore 0 in every row, yet its two bytes still enter the
    // fingerprint.
    d.spare = 0;
    d.light = light;
    d.faces = faces;
    d.material = material;
    d.solid = solid;
    d.loose = loose;
    return d;
}

// A row's position is its block id, so a row put in the middle renumbers every later kind. A new
// kind goes at the end, together with a larger BLOCK_KIND_COUNT, a constant in the header and, if
// it is not solid, a bit in the header's mask. Faces follow the order of the Face enum: grass has
// 2 only on top, while log has 9 on top and bottom and 8 on its four sides.
constexpr std::array<BlockDef, BLOCK_KIND_COUNT> TABLE = {
    def("air", 0.0f, 0.0f, 0.0f, INF, 0, 0, std::nullopt, {0, 0, 0, 0, 0, 0}, Material::None, false, false),
    def("stone", 2700.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {0, 0, 0, 0, 0, 0}, Material::Rock, true, false),
    def("dirt", 1500.0f, 0.6f, 0.5f, INF, 0, 0, std::nullopt, {1, 1, 1, 1, 1, 1}, Material::Soil, true, false),
    def("grass", 1500.0f, 0.6f, 0.6f, INF, 0, 0, std::nullopt, {1, 1, 2, 1, 1, 1}, Material::Soil, true, false),
    def("sand", 1600.0f, 0.6f, 0.5f, INF, 0, 0, std::nullopt, {3, 3, 3, 3, 3, 3}, Material::Granular, true, true),
    def("gravel", 1700.0f, 0.6f, 0.6f, INF, 0, 0, std::nullopt, {4, 4, 4, 4, 4, 4}, Material::Granular, true, true),
    def("planks", 500.0f, 0.5f, 3.0f, 20000.0f, 5, 20, std::nullopt, {5, 5, 5, 5, 5, 5}, Material::Wood, true, false),
    def("bricks", 1900.0f, 0.6f, 6.0f, 400000.0f, 0, 0, std::nullopt, {6, 6, 6, 6, 6, 6}, Material::Masonry, true, false),
    def("cobblestone", 2400.0f, 0.6f, 6.0f, 400000.0f, 0, 0, std::nullopt, {7, 7, 7, 7, 7, 7}, Material::Rock, true, false),
    def("log", 700.0f, 0.5f, 2.0f, 40000.0f, 5, 20, std::nullopt, {8, 8, 9, 9, 8, 8}, Material::Wood, true, false),
    def("leaves", 150.0f, 0.4f, 0.2f, 2000.0f, 30, 60, std::nullopt, {10, 10, 10, 10, 10, 10}, Material::Foliage, true, false),
    def("snow", 350.0f, 0.2f, 0.2f, INF, 0, 0, std::nullopt, {11, 11, 11, 11, 11, 11}, Material::Granular, true, true),
    def("ice", 917.0f, 0.05f, 0.5f, 20000.0f, 0, 0, std::nullopt, {12, 12, 12, 12, 12, 12}, Material::Ice, true, false),
    def("clay", 1800.0f, 0.6f, 0.6f, 400000.0f, 0, 0, std::nullopt, {13, 13, 13, 13, 13, 13}, Material::Masonry, true, false),
    def("mud", 1700.0f, 0.6f, 0.5f, INF, 0, 0, std::nullopt, {14, 14, 14, 14, 14, 14}, Material::Soil, true, true),
    def("stone_bricks", 2400.0f, 0.6f, 6.0f, 400000.0f, 0, 0, std::nullopt, {15, 15, 15, 15, 15, 15}, Material::Masonry, true, false),
    def("deepslate", 2800.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {16, 16, 16, 16, 16, 16}, Material::Rock, true, false),
    def("sandstone", 2300.0f, 0.6f, 0.8f, 400000.0f, 0, 0, std::nullopt, {17, 17, 17, 17, 17, 17}, Material::Masonry, true, false),
    def("polished_stone", 2500.0f, 0.4f, 6.0f, INF, 0, 0, std::nullopt, {18, 18, 18, 18, 18, 18}, Material::Rock, true, false),
    def("concrete", 2400.0f, 0.6f, 1.8f, 400000.0f, 0, 0, std::nullopt, {19, 19, 19, 19, 19, 19}, Material::Concrete, true, false),
    def("moss", 500.0f, 0.6f, 0.1f, INF, 0, 0, std::nullopt, {20, 20, 20, 20, 20, 20}, Material::Soil, true, false),
    def("rubble", 1700.0f, 0.6f, 0.6f, INF, 0, 0, std::nullopt, {7, 7, 7, 7, 7, 7}, Material::Granular, true, true),
    def("spring", 2400.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {24, 24, 23, 24, 24, 24}, Material::Rock, true, false),
    def("drain", 2400.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {26, 26, 25, 26, 26, 26}, Material::Rock, true, false),
    def("tnt", 1600.0f, 0.5f, 0.0f, 20000.0f, 15, 100, std::nullopt, {21, 21, 22, 22, 21, 21}, Material::Wood, true, false),
    def("tnt_lit", 1600.0f, 0.5f, 0.0f, INF, 0, 0, std::nullopt, {21, 21, 22, 22, 21, 21}, Material::Wood, true, false),
    def("fire", 0.0f, 0.0f, 0.0f, INF, 0, 0, BlockLight{13, 9, 3, true}, {0, 0, 0, 0, 0, 0}, Material::None, false, false),
    def("lantern", 1200.0f, 0.5f, 1.0f, 20000.0f, 0, 0, BlockLight{15, 12, 9, false}, {27, 27, 27, 27, 27, 27}, Material::Wood, true, false),
    def("glow_crystal", 2600.0f, 0.4f, 1.5f, 20000.0f, 0, 0, BlockLight{6, 11, 13, false}, {28, 28, 28, 28, 28, 28}, Material::Ice, true, false),
    def("magma", 3100.0f, 0.6f, 6.0f, INF, 0, 0, BlockLight{15, 8, 2, false}, {29, 29, 29, 29, 29, 29}, Material::Rock, true, false),
    def("torch", 500.0f, 0.0f, 0.0f, 2000.0f, 0, 0, BlockLight{14, 10, 5, true}, {8, 8, 9, 9, 8, 8}, Material::Wood, false, false),
    def("granite", 2700.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {30, 30, 30, 30, 30, 30}, Material::Rock, true, false),
    def("tuff", 2000.0f, 0.6f, 3.0f, INF, 0, 0, std::nullopt, {31, 31, 31, 31, 31, 31}, Material::Rock, true, false),
    def("dripstone", 2600.0f, 0.6f, 3.0f, INF, 0, 0, std::nullopt, {32, 32, 32, 32, 32, 32}, Material::Rock, true, false),
    def("coal_ore", 2300.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {33, 33, 33, 33, 33, 33}, Material::Rock, true, false),
    def("copper_ore", 3000.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {34, 34, 34, 34, 34, 34}, Material::Rock, true, false),
    def("iron_ore", 3000.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {35, 35, 35, 35, 35, 35}, Material::Rock, true, false),
    def("gold_ore", 3000.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {36, 36, 36, 36, 36, 36}, Material::Rock, true, false),
    def("diamond_ore", 2950.0f, 0.6f, 6.0f, INF, 0, 0, std::nullopt, {37, 37, 37, 37, 37, 37}, Material::Rock, true, false),
    def("red_sand", 1600.0f, 0.6f, 0.5f, INF, 0, 0, std::nullopt, {38, 38, 38, 38, 38, 38}, Material::Granular, true, true),
    def("red_sandstone", 2300.0f, 0.6f, 4.0f, INF, 0, 0, std::nullopt, {39, 39, 39, 39, 39, 39}, Material::Rock, true, false),
    def("salt_crust", 2100.0f, 0.7f, 1.5f, INF, 0, 0, std::nullopt, {40, 40, 40, 40, 40, 40}, Material::Granular, true, false),
    def("grass_lush", 1500.0f, 0.6f, 0.6f, INF, 0, 0, std::nullopt, {1, 1, 41, 1, 1, 1}, Material::Soil, true, false),
    def("grass_dry", 1500.0f, 0.6f, 0.6f, INF, 0, 0, std::nullopt, {45, 45, 42, 45, 45, 45}, Material::Soil, true, false),
    def("leaves_dry", 150.0f, 0.4f, 0.2f, 2000.0f, 30, 60, std::nullopt, {43, 43, 43, 43, 43, 43}, Material::Foliage, true, false),
    def("red_earth", 1500.0f, 0.6f, 0.5f, INF, 0, 0, std::nullopt, {44, 44, 44, 44, 44, 44}, Material::Soil, true, false),
    def("pale_dirt", 1500.0f, 0.6f, 0.5f, INF, 0, 0, std::nullopt, {45, 45, 45, 45, 45, 45}, Material::Soil, true, false),
    def("birch_log", 700.0f, 0.5f, 2.0f, 40000.0f, 5, 20, std::nullopt, {46, 46, 9, 9, 46, 46}, Material::Wood, true, false),
};

// BIRCH_LOG is 47, the last index. If a row is lost, the array ends in a default row with an empty
// name and the build stops here.
static_assert(TABLE[blocks::BIRCH_LOG].name == "birch_log");

// block_is_solid reads a bit mask in the header, not the table, so each row is compared with it.
// Torch, for example, has solid set to false here and bit 30 set in the mask; changing one without
// the other fails the build.
constexpr bool solid_bits_agree() {
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        if (TABLE[i].solid != block_is_solid(static_cast<BlockId>(i))) {
            return false;
        }
    }
    return true;
}
static_assert(solid_bits_agree());

// Writes the float's bit pattern lowest byte first on every machine, so the fingerprint does not
// depend on the host's byte order. 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void put_f32(std::vector<std::uint8_t>& out, float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}

}  // namespace

std::span<const BlockDef, BLOCK_KIND_COUNT> block_table() { return TABLE; }

// The table lives as long as the program, so the pointer stays valid and the caller must not free
// it.
const BlockDef* block_def(BlockId id) {
    if (id >= BLOCK_KIND_COUNT) {
        return nullptr;
    }
    return &TABLE[id];
}

// Scans in id order and compares exactly, including case. Empty text finds nothing, because every
// row has a name.
std::optional<BlockId> block_id_by_name(std::string_view name) {
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        if (TABLE[i].name == name) {
            return static_cast<BlockId>(i);
        }
    }
    return std::nullopt;
}

// Tries the text as a name first and then as a number that must use up the whole text. "bricks"
// and "7" both give id 7, while "7x", "+7", "-1" and "48" give nothing.
std::optional<BlockId> block_by_name_or_id(std::string_view text) {
    if (auto by_name = block_id_by_name(text)) {
        return by_name;
    }
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The error code also covers numbers too large for unsigned. The range test has to come before
    // the cast to 16 bits, which would turn 65543 into 7.
    if (text.empty() || ec != std::errc{} || ptr != end || value >= BLOCK_KIND_COUNT) {
        return std::nullopt;
    }
    return static_cast<BlockId>(value);
}

// Each row takes 33 bytes plus its name, so "air" takes 36. The order of the writes is part of the
// format: moving, adding or dropping one changes every fingerprint. Material is not written, so a
// change to it alone leaves the fingerprint as it was.
std::vector<std::uint8_t> block_table_fingerprint_bytes(std::span<const BlockDef> table) {
    std::vector<std::uint8_t> out;
    // Only an estimate, with 7 bytes per name beside the 33 fixed ones; the vector grows if the
    // names are longer.
    out.reserve(table.size() * 40 + 1);
    for (const BlockDef& d : table) {
        // The length in front marks where the name ends and the fixed fields begin. Only its low 8
        // bits are kept.
        out.push_back(static_cast<std::uint8_t>(d.name.size() & 0xFF));
        out.insert(out.end(), d.name.begin(), d.name.end());
        out.push_back(d.solid ? 1 : 0);
        out.insert(out.end(), d.faces.begin(), d.faces.end());
        put_f32(out, d.density);
        out.push_back(d.loose ? 1 : 0);
        put_f32(out, d.friction);
        put_f32(out, d.hardness);
        put_f32(out, d.load_limit);
        out.push_back(d.catch_);
        out.push_back(d.burn);
        out.push_back(static_cast<std::uint8_t>(d.spare & 0xFF));
        out.push_back(static_cast<std::uint8_t>(d.spare >> 8));
        if (d.light) {
            out.push_back(d.light->r);
            out.push_back(d.light->g);
            out.push_back(d.light->b);
            out.push_back(d.light->flame ? 1 : 0);
        } else {
            // Keeps the row size the same without a light. A real light ends in 0 or 1, so four
            // bytes of 255 cannot be mistaken for one.
            out.insert(out.end(), 4, 255);
        }
    }
    // Written once after all rows, so even an empty table gives one byte to hash.
    out.push_back(2);
    return out;
}

std::uint64_t block_table_fingerprint(std::span<const BlockDef> table) {
    return base::fnv1a64(block_table_fingerprint_bytes(table));
}

std::uint64_t block_table_fingerprint() {
    // Initialised by the first call, with other threads waiting until it is done. The table is
    // constant, so the value never goes stale.
    static const std::uint64_t value = block_table_fingerprint(TABLE);
    return value;
}

}  // namespace voxel_core
