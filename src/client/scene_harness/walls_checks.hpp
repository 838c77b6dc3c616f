#pragma once
// The walls scene's check (label E318): every pixel's ray finds the wall panel and the texture
// cell it shows; per panel the spread of the cells' mean brightness must stay sensible against
// the --disable blockvar arm's, and the mortar lines (the row profile) must run where the arm
// has them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/scene_harness/look_checks.hpp"
#include "client/scene_harness/look_report.hpp"

namespace client::scene_harness {

struct BlockBox {
    glm::ivec3 min{0}, max{0};  // both corners inside
    bool contains(glm::ivec3 c) const { return glm::all(glm::greaterThanEqual(c, min)) && glm::all(glm::lessThanEqual(c, max)); }
};

struct WallPanel {
    std::string_view block;  // also the panel's name and its material layer's
    BlockBox placed;         // filled with the block
    BlockBox sampled;        // the cells the check reads
    glm::ivec3 normal{0};    // the faces it reads
};

// In the order the check reports them.
inline constexpr std::array<WallPanel, 4> WALL_PANELS{{
    {"bricks", {{0, 65, -9}, {7, 68, -9}}, {{0, 66, -9}, {7, 68, -9}}, {0, 0, 1}},
    {"stone_bricks", {{8, 65, -9}, {15, 68, -9}}, {{8, 66, -9}, {15, 68, -9}}, {0, 0, 1}},
    {"cobblestone", {{-8, 65, -9}, {-1, 68, -9}}, {{-8, 66, -9}, {-1, 68, -9}}, {0, 0, 1}},
    {"planks", {{0, 64, -8}, {7, 64, -1}}, {{1, 64, -8}, {6, 64, -1}}, {0, 1, 0}},
}};

inline constexpr float WALL_RAY_BLOCKS = 16.0f;
inline constexpr double MORTAR_CORR_MIN = 0.9;
inline constexpr std::size_t MORTAR_MIN_ROWS = 32;
inline constexpr double CELL_TINT_MIN = 0.015, CELL_TINT_ARM_FACTOR = 1.2;
inline constexpr std::size_t TINT_MIN_CELLS = 12, TINT_MIN_CELL_PX = 16, ROW_MIN_PX = 32;

// One pixel of a texture cell: the cell is one pattern cell of one block face (the hit cell,
// then the pattern column and row).
struct CellSample {
    std::uint64_t pixel = 0;
    std::array<std::int32_t, 5> key{};
};

// The coefficient of variation of the cells' mean linear luminance over the cells with at
// least 16 samples; none with fewer than 12 such cells or a mean of means not above 0.
std::optional<double> cell_tint_variation(std::span<const std::uint8_t> pixels, std::span<const CellSample> samples);

// Per image row: the mean linear luminance of the samples in it, where it has at least 32.
std::vector<std::optional<double>> row_luma_means(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                  std::span<const std::uint64_t> sample_pixels);

// The Pearson correlation of the rows both profiles hold; none under 32 such rows or when
// either side is flat.
std::optional<double> mortar_correlation(std::span<const std::optional<double>> a, std::span<const std::optional<double>> b);

// Each panel's samples, in the table's order.
std::array<std::vector<CellSample>, WALL_PANELS.size()> wall_samples(const SceneView& view,
                                                                     const game::mirror::ClientWorld& world);

// The arm capture of the view, when there is one to compare with.
struct WallsArm {
    bool arm_run = false;               // this capture is the arm
    std::filesystem::path path;         // where the arm lies (empty outside a scene run)
    std::optional<std::vector<std::uint8_t>> pixels;
    std::optional<std::string> error;   // it exists but cannot be used
};
WallsArm walls_arm(const SceneView& view);

// Nothing when passed, else "E318 walls: ..." with the failures in panel order.
std::optional<std::string> walls_checks(std::span<const std::uint8_t> pixels, const SceneView& view,
                                        const game::mirror::ClientWorld& world, LookReport& report);

}  // namespace client::scene_harness
