#pragma once
// The compiled-in block-kind table that both programs share.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace voxel_core {

using BlockId = std::uint16_t;

inline constexpr std::size_t BLOCK_KIND_COUNT = 48;

// Ids with this bit set are never stored in a chunk.
inline constexpr BlockId BLOCK_RESERVED_BIT = 0x8000;

enum class Material : std::uint8_t {
    Rock = 0,
    Masonry = 1,
    Concrete = 2,
    Wood = 3,
    Soil = 4,
    Granular = 5,
    Ice = 6,
    Foliage = 7,
    None = 255,
};

struct BlockLight {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool flame = false;

    friend constexpr bool operator==(const BlockLight&, const BlockLight&) = default;
};

// Face order of `faces`: +x, -x, +y (top), -y (bottom), +z, -z.
enum Face : std::uint8_t { FACE_POS_X = 0, FACE_NEG_X, FACE_POS_Y, FACE_NEG_Y, FACE_POS_Z, FACE_NEG_Z };

struct BlockDef {
    std::string_view name;
    float density = 0.0f;     // kg per cubic metre
    float friction = 0.0f;
    float hardness = 0.0f;
    float load_limit = 0.0f;  // +inf: never breaks by load
    std::uint8_t catch_ = 0;  // fire catch odds; 0 = never
    std::uint8_t burn = 0;    // burn odds; 0 = never
    std::uint16_t spare = 0;
    std::optional<BlockLight> light;
    std::array<std::uint8_t, 6> faces{};
    Material material = Material::None;
    bool solid = false;
    bool loose = false;
};

// Block ids by name, for code that places or tests specific kinds.
namespace blocks {
inline constexpr BlockId AIR = 0;
inline constexpr BlockId STONE = 1;
inline constexpr BlockId DIRT = 2;
inline constexpr BlockId GRASS = 3;
inline constexpr BlockId SAND = 4;
inline constexpr BlockId GRAVEL = 5;
inline constexpr BlockId PLANKS = 6;
inline constexpr BlockId BRICKS = 7;
inline constexpr BlockId COBBLESTONE = 8;
inline constexpr BlockId LOG = 9;
inline constexpr BlockId LEAVES = 10;
inline constexpr BlockId SNOW = 11;
inline constexpr BlockId ICE = 12;
inline constexpr BlockId CLAY = 13;
inline constexpr BlockId MUD = 14;
inline constexpr BlockId STONE_BRICKS = 15;
inline constexpr BlockId DEEPSLATE = 16;
inline constexpr BlockId SANDSTONE = 17;
inline constexpr BlockId POLISHED_STONE = 18;
inline constexpr BlockId CONCRETE = 19;
inline constexpr BlockId MOSS = 20;
inline constexpr BlockId RUBBLE = 21;
inline constexpr BlockId SPRING = 22;
inline constexpr BlockId DRAIN = 23;
inline constexpr BlockId TNT = 24;
inline constexpr BlockId TNT_LIT = 25;
inline constexpr BlockId FIRE = 26;
inline constexpr BlockId LANTERN = 27;
inline constexpr BlockId GLOW_CRYSTAL = 28;
inline constexpr BlockId MAGMA = 29;
inline constexpr BlockId TORCH = 30;
inline constexpr BlockId GRANITE = 31;
inline constexpr BlockId TUFF = 32;
inline constexpr BlockId DRIPSTONE = 33;
inline constexpr BlockId COAL_ORE = 34;
inline constexpr BlockId COPPER_ORE = 35;
inline constexpr BlockId IRON_ORE = 36;
inline constexpr BlockId GOLD_ORE = 37;
inline constexpr BlockId DIAMOND_ORE = 38;
inline constexpr BlockId RED_SAND = 39;
inline constexpr BlockId RED_SANDSTONE = 40;
inline constexpr BlockId SALT_CRUST = 41;
inline constexpr BlockId GRASS_LUSH = 42;
inline constexpr BlockId GRASS_DRY = 43;
inline constexpr BlockId LEAVES_DRY = 44;
inline constexpr BlockId RED_EARTH = 45;
inline constexpr BlockId PALE_DIRT = 46;
inline constexpr BlockId BIRCH_LOG = 47;
}  // namespace blocks

// The whole table in id order.
std::span<const BlockDef, BLOCK_KIND_COUNT> block_table();

// The kind of a known id; null for an id of 48 or more.
const BlockDef* block_def(BlockId id);

// Solid per the table; unknown ids (48 and above) count as solid.
constexpr bool block_is_solid(BlockId id) {
    // Only air (0), fire (26) and torch (30) are not solid.
    constexpr std::uint64_t NON_SOLID = (1ULL << 0) | (1ULL << 26) | (1ULL << 30);
    return id >= BLOCK_KIND_COUNT || ((NON_SOLID >> id) & 1ULL) == 0;
}

// Whole-name match over the 48 names.
std::optional<BlockId> block_id_by_name(std::string_view name);

// A block given as a kind name or as a decimal id below 48.
std::optional<BlockId> block_by_name_or_id(std::string_view text);

// The byte string the fingerprint hashes (1926 bytes for the built-in table).
std::vector<std::uint8_t> block_table_fingerprint_bytes(std::span<const BlockDef> table);

// FNV-1a 64 of the fingerprint string; the no-argument form is the built-in table's, computed once.
std::uint64_t block_table_fingerprint(std::span<const BlockDef> table);
std::uint64_t block_table_fingerprint();

}  // namespace voxel_core
